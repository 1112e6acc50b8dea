// copy.h: the moves of bytes a snapshot is made of on Linux: a regular
// file into the private copy (inside the kernel where it can), a stream to
// its end, a read at an offset, and a descriptor closed on every path.
// snapshot.cpp decides what is copied and whether the copy counts.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

namespace dibload {

// A descriptor closed on every path out.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0)
      close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  // Closes the one held and holds fd.
  void reset(int fd) {
    if (fd_ >= 0)
      close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

// Writes all n bytes; false with errno set.
bool WriteAll(int fd, const std::uint8_t* p, std::size_t n);

// Copies `limit` bytes of a regular file (fewer where it ends) from
// *offset (its own file position is left alone) into `to`: inside the
// kernel with sendfile, by reads where it cannot. Returns false with errno
// set, and *writing set when the copy, not the input, failed.
bool CopyRegular(int from,
                 off_t* offset,
                 std::uint64_t limit,
                 int to,
                 std::uint64_t* copied,
                 bool* writing);

// Reads a stream (a pipe, a socket) to its end, or to one byte past
// kMaxInputBytes, and keeps the bytes its head says the picture may use
// (*kept of the *copied read) in the file open(bytes) gives once the head
// is in (-1, errno set, when it cannot), `bytes` what will be kept at
// most; the rest is read and dropped, so the writer sees its data taken
// as before. As CopyRegular otherwise.
bool CopyStream(int from,
                const std::function<int(std::uint64_t bytes)>& open,
                std::uint64_t* copied,
                std::uint64_t* kept,
                bool* writing);

// Reads up to `most` bytes at `offset` into *out; how many, or -1.
ssize_t ReadAt(int fd,
               off_t offset,
               std::size_t most,
               std::vector<std::uint8_t>* out);

}  // namespace dibload
