// callback.cpp: the saved host progress function and user value, and the
// forwarding function that takes the host function's place in its
// CallbackRecord. This pair is all the module keeps between calls; the last
// READBITMAP or WRITEBITMAP wins.
//
// Hosts call from several threads, so the pair is saved and read as one,
// under a lock held only while its two words are copied: a forwarded call
// always gets a function and the user value that were supplied together,
// and the host function is called with the lock released (it may call into
// the module again, or take as long as it likes).
//
// The lock is one atomic flag that a waiter spins on. It is held for a few
// instructions and never across a call, so a waiter spins for about as
// long; and it needs no thread library, where std::mutex would link a
// whole threads run-time into the Windows DLL (its run-time is static).
#include "interface/callback.h"

#include <atomic>

#include "common/narrow.h"

namespace dib {
namespace {

class SpinLock {
 public:
  void Lock() {
    while (held_.exchange(true, std::memory_order_acquire)) {
      while (held_.load(std::memory_order_relaxed))
        Pause();
    }
  }
  void Unlock() { held_.store(false, std::memory_order_release); }

 private:
  static void Pause() {
#if defined(__i386__) || defined(__x86_64__)
    __builtin_ia32_pause();
#endif
  }

  std::atomic<bool> held_{false};
};
static_assert(std::atomic<bool>::is_always_lock_free);

class Hold {
 public:
  explicit Hold(SpinLock& lock) : lock_(lock) { lock_.Lock(); }
  Hold(const Hold&) = delete;
  Hold& operator=(const Hold&) = delete;
  ~Hold() { lock_.Unlock(); }

 private:
  SpinLock& lock_;
};

struct Saved {
  DibProgressProc progress = nullptr;
  std::int32_t userValue = 0;
};

SpinLock savedLock;
Saved saved;

}  // namespace

void SubstituteCallback(CallbackRecord* callbacks) {
  if (callbacks == nullptr)
    return;
  const DibProgressProc supplied = callbacks->progress;
  const std::int32_t userValue = callbacks->userValue;
  {
    const Hold hold(savedLock);
    // A record handed in again already holds the forwarding function;
    // saving that would make every call through the record forward to
    // itself. The host function last supplied is kept instead.
    if (supplied != &ForwardProgress)
      saved.progress = supplied;
    saved.userValue = userValue;
  }
  callbacks->progress = &ForwardProgress;
}

std::int32_t ForwardProgress(std::int32_t /*first*/, std::int32_t progress) {
  Saved now;
  {
    const Hold hold(savedLock);
    now = saved;
  }
  if (now.progress == nullptr)
    return 0;
  return now.progress(now.userValue, SignExtend16(progress));
}

}  // namespace dib
