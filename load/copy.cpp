// copy.cpp: the copies.
#include "load/copy.h"

#include <sys/sendfile.h>

#include <algorithm>
#include <cerrno>

#include "load/head.h"

namespace dibload {
namespace {

// Runs step(most), which moves at most `most` bytes into the copy and
// returns how many (0 at the end, -1 with errno set), to the end or to
// `limit` bytes.
template <typename Step>
bool Pump(Step step, std::uint64_t limit, std::uint64_t* copied) {
  *copied = 0;
  while (*copied < limit) {
    const ssize_t got = step(limit - *copied);
    if (got < 0 && errno == EINTR)
      continue;
    if (got < 0)
      return false;
    if (got == 0)
      break;
    *copied += static_cast<std::uint64_t>(got);
  }
  return true;
}

// One read (read or pread, as `read` does it), written on into `to`. A
// failed write (a file size limit, no memory) sets *writing, so that the
// message blames the private copy and not the input.
template <typename Read>
ssize_t ReadAndWrite(Read read,
                     std::uint64_t most,
                     std::vector<std::uint8_t>* buffer,
                     int to,
                     bool* writing) {
  buffer->resize(std::size_t{1} << 16);
  const ssize_t got = read(
      buffer->data(),
      static_cast<std::size_t>(std::min<std::uint64_t>(buffer->size(), most)));
  if (got > 0 && !WriteAll(to, buffer->data(), static_cast<std::size_t>(got))) {
    *writing = true;
    return -1;
  }
  return got;
}

}  // namespace

bool WriteAll(int fd, const std::uint8_t* p, std::size_t n) {
  while (n > 0) {
    const ssize_t put = write(fd, p, n);
    if (put < 0 && errno == EINTR)
      continue;
    if (put <= 0)
      return false;
    p += put;
    n -= static_cast<std::size_t>(put);
  }
  return true;
}

bool CopyRegular(int from,
                 off_t* offset,
                 std::uint64_t limit,
                 int to,
                 std::uint64_t* copied,
                 bool* writing) {
  constexpr std::size_t kChunk = std::size_t{1} << 30;
  bool kernelCopy = true;
  std::vector<std::uint8_t> buffer;
  auto pread = [from, offset](std::uint8_t* p, std::size_t n) {
    const ssize_t r = ::pread(from, p, n, *offset);
    if (r > 0)
      *offset += r;
    return r;
  };
  return Pump(
      [&](std::uint64_t most) -> ssize_t {
        if (kernelCopy) {
          const ssize_t got = sendfile(
              to, from, offset,
              static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, most)));
          if (got >= 0 || errno == EINTR)
            return got;
          // sendfile does not say which side failed (nor does it move
          // anything when it fails): the same bytes go by read and write,
          // which fail again where the fault is, or get through.
          kernelCopy = false;
        }
        return ReadAndWrite(pread, most, &buffer, to, writing);
      },
      limit, copied);
}

bool CopyStream(int from,
                const std::function<int(std::uint64_t bytes)>& open,
                std::uint64_t* copied,
                std::uint64_t* kept,
                bool* writing) {
  std::vector<std::uint8_t> buffer(std::size_t{1} << 16);
  // What was read until the head is in and the copy is opened.
  std::vector<std::uint8_t> waiting;
  int to = -1;
  std::uint64_t keep = UINT64_MAX;
  auto write = [&](const std::uint8_t* p, std::size_t n) {
    const auto mine =
        static_cast<std::size_t>(std::min<std::uint64_t>(n, keep - *kept));
    if (!WriteAll(to, p, mine)) {
      *writing = true;
      return false;
    }
    *kept += mine;
    return true;
  };
  auto start = [&](std::uint64_t bytes) {
    to = open(bytes);
    if (to < 0) {
      *writing = true;
      return false;
    }
    return write(waiting.data(), waiting.size());
  };
  *copied = 0;
  *kept = 0;
  while (*copied <= kMaxInputBytes) {
    const ssize_t got = ::read(from, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR)
      continue;
    if (got < 0)
      return false;
    if (got == 0)
      break;
    const auto n = static_cast<std::size_t>(got);
    *copied += n;
    if (to >= 0) {
      if (!write(buffer.data(), n))
        return false;
      continue;
    }
    waiting.insert(waiting.end(), buffer.begin(),
                   buffer.begin() + static_cast<std::ptrdiff_t>(n));
    if (waiting.size() >= kHeadBytes) {
      // All read so far is kept, and as much as the head says.
      keep = std::max<std::uint64_t>(
          waiting.size(),
          ReadHead(waiting.data(), kHeadBytes, UINT64_MAX).needed);
      if (!start(keep))
        return false;
      waiting = {};
    }
  }
  return to >= 0 || start(waiting.size());
}

ssize_t ReadAt(int fd,
               off_t offset,
               std::size_t most,
               std::vector<std::uint8_t>* out) {
  out->resize(most);
  std::size_t got = 0;
  while (got < most) {
    const ssize_t r = ::pread(fd, out->data() + got, most - got,
                              offset + static_cast<off_t>(got));
    if (r < 0 && errno == EINTR)
      continue;
    if (r < 0)
      return -1;
    if (r == 0)
      break;
    got += static_cast<std::size_t>(r);
  }
  out->resize(got);
  return static_cast<ssize_t>(got);
}

}  // namespace dibload
