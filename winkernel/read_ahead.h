// read_ahead.h: the read-ahead buffer of a handle that reads only and
// denies writing to every other open (the readers' exclusive read-only
// open). No user of the stand-in can change the file under the buffer, so a
// small read is served from one larger read() of the system, and a read
// costs a copy instead of a system call.
// Choice: writers that bypass the stand-in are not seen, as its share locks
// never stopped them either.
//
// Each refill lands at the same offset within a page of the buffer as the
// file position has within its page: the system copies from the page cache
// about twice as fast when the two agree. A handle's first read goes
// straight to the caller, so one that reads a header and closes (a probe)
// costs what it did; refills start at one page and double up to kAheadMax,
// and start at one page again after a seek away from what the buffer holds.
// A read of kDirectBytes or more takes what the buffer holds and reads the
// rest straight into the caller's memory: one copy beats two.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>

namespace winkernel {

inline constexpr std::size_t kPage = 4096;
inline constexpr std::size_t kAheadMax = std::size_t{64} * 1024;
inline constexpr std::uint32_t kDirectBytes = 16 * 1024;

struct ReadAhead {
  unsigned char* data = nullptr;  // kAheadMax + kPage bytes, page-aligned
  std::int64_t base = 0;          // the file position of data[0]
  // data[low, end) hold the file's bytes from base + low; data[next, end)
  // are those not yet delivered. The next read of the system starts at
  // base + end (OpenFile::position).
  std::size_t low = 0;
  std::size_t next = 0;
  std::size_t end = 0;
  std::size_t window = kPage;  // the next refill's size
  bool readBefore = false;     // the handle has been read from

  void Drop() { low = next = end = 0; }
  bool Allocate() {
    if (data == nullptr) {
      data = static_cast<unsigned char*>(::operator new (
          kAheadMax + kPage, std::align_val_t{kPage}, std::nothrow));
    }
    return data != nullptr;
  }
  void Release() {
    if (data != nullptr)
      ::operator delete (data, std::align_val_t{kPage});
    data = nullptr;
  }
};

struct OpenFile;

// Reads want bytes into out through the handle's read-ahead buffer: what it
// holds first, then refills, or for a long read the rest straight into
// out. Delivers what a plain read of the handle would: the bytes read, or
// kReadError when nothing arrived before a failure.
std::uint32_t ReadBuffered(OpenFile* open,
                           unsigned char* out,
                           std::uint32_t want);

}  // namespace winkernel
