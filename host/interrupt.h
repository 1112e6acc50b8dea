// interrupt.h: what an interruption (SIGINT, SIGTERM, SIGHUP) may leave
// behind: nothing. While an output is being written its temporary file is
// registered here (a batch keeps a few at once, written and waiting for
// their sync); the handler removes only those files, then lets the signal
// end the program as it would have.
#pragma once

#include <signal.h>

namespace dibtool {

void InstallInterruptHandlers();

// Blocks the interruptions while it lives, so that a temporary file and its
// registration appear and go together.
class InterruptsHeld {
 public:
  InterruptsHeld();
  ~InterruptsHeld();
  InterruptsHeld(const InterruptsHeld&) = delete;
  InterruptsHeld& operator=(const InterruptsHeld&) = delete;

 private:
  sigset_t saved_;
};

// At most this many temporary files are registered at once.
constexpr int kTemporarySlots = 64;

// Call with the interruptions held. The slot that holds path, or -1 when
// the path is too long to keep or every slot is taken, which the caller
// treats as a failure to write.
int RegisterTemporary(const char* path);
void ForgetTemporary(int slot);

}  // namespace dibtool
