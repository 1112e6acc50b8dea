// harness.h: what the fuzz targets share. A failed invariant prints what it
// found and aborts, which libFuzzer records as a crash and a replay under
// CTest reports as a failed test. Host buffers are guarded on both sides:
// under AddressSanitizer the guards are poisoned, so a stray write stops at
// once; in a plain build (the gcc replay) their pattern is checked after
// every call. Each target also records the statuses it saw, in order, so
// that tests/regress/ can pin what an input must return.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#if defined(__SANITIZE_ADDRESS__)
#define DIB_FUZZ_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define DIB_FUZZ_ASAN 1
#endif
#endif

#ifdef DIB_FUZZ_ASAN
#include <sanitizer/asan_interface.h>
#endif

#define DIB_FUZZ_CHECK(condition, ...)                                  \
  do {                                                                  \
    if (!(condition)) {                                                 \
      std::fprintf(stderr, "%s:%d: invariant failed: %s\n  ", __FILE__, \
                   __LINE__, #condition);                               \
      std::fprintf(stderr, __VA_ARGS__);                                \
      std::fprintf(stderr, "\n");                                       \
      std::abort();                                                     \
    }                                                                   \
  } while (false)

namespace dib::fuzz {

// Little-endian fields of an input; bytes past its end read as 0.
inline std::uint32_t Le(const std::uint8_t* data,
                        std::size_t size,
                        std::size_t offset,
                        int bytes) {
  std::uint32_t v = 0;
  for (int i = 0; i < bytes; ++i) {
    const std::size_t at = offset + static_cast<std::size_t>(i);
    const std::uint32_t b = at < size ? data[at] : 0u;
    v |= b << (8 * i);
  }
  return v;
}

// Fills n bytes with the m-byte pattern repeated (m >= 1), at memcpy speed.
inline void FillPattern(std::uint8_t* p,
                        std::size_t n,
                        const std::uint8_t* pattern,
                        std::size_t m) {
  if (n == 0)
    return;
  const std::size_t first = m < n ? m : n;
  std::memcpy(p, pattern, first);
  for (std::size_t done = first; done < n;) {
    const std::size_t chunk = done < n - done ? done : n - done;
    std::memcpy(p + done, p, chunk);
    done += chunk;
  }
}

// Aborts at the first byte where have and want differ.
inline void ExpectSame(const char* what,
                       const std::uint8_t* have,
                       const std::uint8_t* want,
                       std::size_t n) {
  if (n == 0 || std::memcmp(have, want, n) == 0)
    return;
  std::size_t i = 0;
  while (have[i] == want[i])
    ++i;
  DIB_FUZZ_CHECK(have[i] == want[i],
                 "%s byte %zu of %zu: have 0x%02X, want 0x%02X", what, i, n,
                 have[i], want[i]);
}

// A host buffer of exactly `size` bytes with a guard zone on each side.
class GuardedBuffer {
 public:
  static constexpr std::size_t kGuard = 64;
  static constexpr std::uint8_t kGuardByte = 0xD7;

  explicit GuardedBuffer(std::size_t size) : size_(size) {
    block_ = static_cast<std::uint8_t*>(std::malloc(size + 2 * kGuard));
    if (block_ == nullptr) {
      std::fprintf(stderr, "out of memory for a %zu-byte buffer\n", size);
      std::abort();
    }
    std::memset(block_, kGuardByte, kGuard);
    std::memset(block_ + kGuard + size, kGuardByte, kGuard);
    Poison(true);
  }
  GuardedBuffer(const GuardedBuffer&) = delete;
  GuardedBuffer& operator=(const GuardedBuffer&) = delete;
  ~GuardedBuffer() {
    Poison(false);
    std::free(block_);
  }

  std::uint8_t* data() { return block_ + kGuard; }
  const std::uint8_t* data() const { return block_ + kGuard; }
  std::size_t size() const { return size_; }

  // Aborts when a byte of either guard changed; `what` names the buffer.
  void CheckGuards(const char* what) {
    Poison(false);
    for (std::size_t i = 0; i < kGuard; ++i) {
      DIB_FUZZ_CHECK(block_[i] == kGuardByte,
                     "%s: byte %zu before the buffer was written", what,
                     kGuard - i);
      DIB_FUZZ_CHECK(block_[kGuard + size_ + i] == kGuardByte,
                     "%s: byte %zu after the buffer's %zu bytes was written",
                     what, i, size_);
    }
    Poison(true);
  }

 private:
  void Poison([[maybe_unused]] bool on) {
#ifdef DIB_FUZZ_ASAN
    if (on) {
      ASAN_POISON_MEMORY_REGION(block_, kGuard);
      ASAN_POISON_MEMORY_REGION(block_ + kGuard + size_, kGuard);
    } else {
      ASAN_UNPOISON_MEMORY_REGION(block_, size_ + 2 * kGuard);
    }
#endif
  }

  std::size_t size_;
  std::uint8_t* block_;
};

// The statuses the last input returned, in call order: "NAME=value ...".
// Fixed storage, so recording costs nothing in the fuzzing loop.
class Outcome {
 public:
  void Clear() { count_ = 0; }
  void Record(const char* name, std::int64_t value) {
    if (count_ < kMax)
      entries_[count_++] = {name, value, true};
  }
  void RecordSkipped(const char* name) {
    if (count_ < kMax)
      entries_[count_++] = {name, 0, false};
  }
  std::string Text() const {
    std::string out;
    for (int i = 0; i < count_; ++i) {
      if (i > 0)
        out += ' ';
      out += entries_[i].name;
      out += '=';
      out += entries_[i].known ? std::to_string(entries_[i].value) : "skipped";
    }
    return out;
  }

 private:
  static constexpr int kMax = 8;
  struct Entry {
    const char* name;
    std::int64_t value;
    bool known;
  };
  Entry entries_[kMax] = {};
  int count_ = 0;
};

// The outcome of the last input, which the regression runner compares with
// the status an input must return. One per program: each target is its own.
inline Outcome& LastOutcome() {
  static Outcome outcome;
  return outcome;
}

}  // namespace dib::fuzz
