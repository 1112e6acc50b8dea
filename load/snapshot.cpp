// snapshot.cpp: reading an input once into a private file: a sealed memory
// file, or, when large, an unnamed file on disk.
//
// Choice: a file over a plain buffer. It serves the module, which reads a
// path (/proc/self/fd/N), and the normaliser reads the same pages through a
// read-only map, so the bytes are held once. A memfd's seals make it a file
// nobody can change, not even a process that finds it in /proc; but it
// costs the input's size in memory until the module has read the pixels,
// beside the pixel buffer. So a copy of kDiskCopyBytes or more goes to an
// O_TMPFILE on disk instead: page cache, which the kernel writes out and
// reclaims as it needs. It never has a name (O_EXCL: it cannot be linked
// into a folder), and once written its mode is 0400 and the writable
// descriptor is closed, the file held through a read-only reopen of it:
// nothing holds it writable and no other process but root can open it
// for writing (its owner would have to set its mode back first). Where the
// folder takes no O_TMPFILE, or the disk refuses the bytes, the copy goes
// to a memfd as the small ones do. bench/dibtool_memory.sh measures both.
#include "load/snapshot.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <utility>

#include "dibload.h"
#include "format/header.h"
#include "load/copy.h"
#include "load/head.h"
#include "load/private_file.h"
#include "load/words.h"

namespace dibload {

namespace {

constexpr int kTries = 3;
// Longer than a tick of the clock that stamps file times.
constexpr useconds_t kRetryPauseMicroseconds = 20000;

std::string NotRegular(mode_t mode) {
  std::string reason =
      "not a regular file (" + FileKind(mode) + "); nothing read";
  if (S_ISFIFO(mode) || S_ISSOCK(mode))
    reason += " (give - to read a pipe on standard input)";
  return reason;
}

std::string TooLarge() {
  return "larger than 4 GiB, more than any DIB or BMP file can hold";
}

// The bytes of a BMP file header in front of more: 14, else 0.
std::size_t FileHeaderInFront(const std::uint8_t* head, std::size_t size) {
  return size > dib::format::kFileHeaderBytes && head[0] == 'B' &&
                 head[1] == 'M'
             ? dib::format::kFileHeaderBytes
             : 0;
}

// Why a copy failed, errno still set.
std::string CopyFailure(bool writing) {
  return Errno(writing ? "cannot make the private copy" : "cannot read");
}

bool SameState(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino &&
         a.st_size == b.st_size && a.st_mtim.tv_sec == b.st_mtim.tv_sec &&
         a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
         a.st_ctim.tv_sec == b.st_ctim.tv_sec &&
         a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

Snapshot Fail(std::string reason, int code = DIB_LOAD_UNREADABLE) {
  Snapshot s;
  s.code = code;
  s.reason = std::move(reason);
  return s;
}

bool NotBefore(const timespec& a, const timespec& b) {
  return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec >= b.tv_nsec;
}

// The kernel stamps a file's change time from a clock that advances in
// ticks of a few milliseconds, so a write during the copy can leave the
// times exactly as fstat saw them before it, when it falls in the tick the
// copy began in. A change time from the copy's first tick on (and not past
// the end of the copy, which only a skewed clock of another machine gives)
// may be such a write: the copy is made again, after the tick is over.
bool ChangedDuringCopy(const struct stat& after,
                       const timespec& began,
                       const timespec& ended) {
  return NotBefore(after.st_ctim, began) && NotBefore(ended, after.st_ctim);
}

timespec Now(clockid_t clock) {
  timespec t{};
  clock_gettime(clock, &t);
  return t;
}

// Writes the `have` bytes at data into the private file `to` and makes it
// `size` bytes long, the rest a hole; false with errno set.
bool HeadAndHole(int to,
                 const std::uint8_t* data,
                 std::size_t have,
                 std::uint64_t size) {
  return WriteAll(to, data, have) &&
         (have == size || ftruncate(to, static_cast<off_t>(size)) == 0);
}

// A regular file, open in fd: copied from `start` as far as its head says
// the picture may reach (never past its end), and taken only when nothing
// changed it meanwhile.
Snapshot CopyOfRegular(int fd, off_t start, Extent extent) {
  for (int attempt = 0; attempt < kTries; ++attempt) {
    if (attempt > 0)
      usleep(kRetryPauseMicroseconds);
    // The coarse clock is the one file times come from.
    const timespec began = Now(CLOCK_REALTIME_COARSE);
    struct stat before {};
    if (fstat(fd, &before) != 0)
      return Fail(Errno("cannot read"));
    if (!S_ISREG(before.st_mode))
      return Fail(NotRegular(before.st_mode));
    if (static_cast<std::uint64_t>(before.st_size) >
        kMaxInputBytes + static_cast<std::uint64_t>(start))
      return Fail(TooLarge(), DIB_LOAD_TOO_LARGE);
    const auto size = static_cast<std::uint64_t>(before.st_size);
    const std::uint64_t available =
        size > static_cast<std::uint64_t>(start)
            ? size - static_cast<std::uint64_t>(start)
            : 0;
    std::vector<std::uint8_t> head;
    if (ReadAt(fd, start, kHeadBytes, &head) < 0)
      return Fail(Errno("cannot read"));
    if (head.size() > available) {
      // More than its size says: a file of the system (in /proc, /sys)
      // that makes its content as it is read, refused once that shows
      // and before it is read to the 4 GiB limit.
      std::vector<std::uint8_t> more;
      const ssize_t next = ReadAt(fd, start + static_cast<off_t>(head.size()),
                                  kHeadBytes, &more);
      const std::uint64_t seen = head.size() + (next > 0 ? more.size() : 0);
      return Fail("holds " +
                  std::string(more.size() == kHeadBytes ? "more than " : "") +
                  std::to_string(seen) + " bytes though its size says " +
                  std::to_string(size) + "; not a file dibtool reads");
    }
    const Head said = ReadHead(head.data(), head.size(), available);
    const std::uint64_t limit = said.needed;
    // The file header stays in memory and the file is copied from its DIB
    // on, so that the copy can be handed to the module as it is.
    const std::size_t prefix = FileHeaderInFront(head.data(), head.size());
    std::uint64_t copied = 0;
    Blank copy;
    bool writing = true;
    if (extent == Extent::kHeaders && said.headersTellAll) {
      // Only the headers are written, the rest a hole: one the normaliser
      // reads through (rows to reorder) gets its pages, so a large one is
      // made on disk too.
      const auto have =
          static_cast<std::size_t>(std::min<std::uint64_t>(head.size(), limit));
      if (!MakeCopy(limit - prefix, &copy, [&](int to) {
            return HeadAndHole(to, head.data() + prefix, have - prefix,
                               limit - prefix);
          }))
        return Fail(CopyFailure(true));
      copied = limit - prefix;
    } else if (!MakeCopy(limit - prefix, &copy, [&](int to) {
                 off_t offset = start + static_cast<off_t>(prefix);
                 writing = false;
                 return CopyRegular(fd, &offset, limit - prefix, to, &copied,
                                    &writing);
               })) {
      return Fail(CopyFailure(writing || copy.fd.get() < 0));
    }
    copied += prefix;
    struct stat after {};
    if (fstat(fd, &after) != 0)
      return Fail(Errno("cannot read"));
    if (!SameState(before, after) ||
        ChangedDuringCopy(after, began, Now(CLOCK_REALTIME)))
      continue;
    if (copied != limit) {
      // Unchanged, yet shorter than its size says: a file of the system
      // (in /proc, /sys) that makes its content as it is read.
      return Fail("holds " + std::to_string(copied) +
                  " bytes though its size says " + std::to_string(size) +
                  "; not a file dibtool reads");
    }
    auto sealed = SealAndMap(copy.fd.release(), copy.disk,
                             static_cast<std::size_t>(copied - prefix),
                             head.data(), prefix);
    if (!sealed)
      return Fail(sealed.reason());
    Snapshot s;
    s.file = std::move(sealed).value();
    s.ok = true;
    s.id = FileId{true, after.st_dev, after.st_ino};
    return s;
  }
  return Fail("changed while it was being read (" + std::to_string(kTries) +
                  " tries); convert it again when nothing writes to it",
              DIB_LOAD_CHANGED);
}

Snapshot CopyOfDescriptor(int fd) {
  // A closed standard input is /dev/null open for writing in dibtool.
  const int flags = fcntl(fd, F_GETFL);
  if (flags == -1 || (flags & O_ACCMODE) == O_WRONLY)
    return Fail("not open for reading; pipe a file in or name one");
  struct stat st {};
  if (fstat(fd, &st) != 0)
    return Fail(Errno("cannot read"));
  if (S_ISREG(st.st_mode)) {
    const off_t at = lseek(fd, 0, SEEK_CUR);
    return CopyOfRegular(fd, at < 0 ? 0 : at, Extent::kPicture);
  }
  if (isatty(fd) == 1)
    return Fail("a terminal; pipe a file in or name one");
  // A device would be read to the 4 GiB limit (/dev/zero) or wait for
  // ever (a serial line): only pipes and sockets are read to their end.
  if (S_ISDIR(st.st_mode) || S_ISBLK(st.st_mode) || S_ISCHR(st.st_mode))
    return Fail(NotRegular(st.st_mode));
  // A stream is read once: a copy the disk refuses on the way is not made
  // again in memory.
  Blank copy;
  std::uint64_t copied = 0;
  std::uint64_t kept = 0;
  bool writing = false;
  if (!CopyStream(
          fd,
          [&copy](std::uint64_t bytes) {
            NewPrivateFile(bytes, &copy);
            return copy.fd.get();
          },
          &copied, &kept, &writing))
    return Fail(CopyFailure(writing));
  if (copied > kMaxInputBytes)
    return Fail(TooLarge(), DIB_LOAD_TOO_LARGE);
  auto sealed = SealAndMap(copy.fd.release(), copy.disk,
                           static_cast<std::size_t>(kept), nullptr, 0);
  if (!sealed)
    return Fail(sealed.reason());
  Snapshot s;
  s.file = std::move(sealed).value();
  s.ok = true;
  return s;
}

}  // namespace

Snapshot TakeSnapshot(const std::string& path, Extent extent) {
  if (path == "-")
    return CopyOfDescriptor(STDIN_FILENO);
  // The type first, by name: a FIFO or a device is never opened at all.
  struct stat st {};
  if (stat(path.c_str(), &st) != 0)
    return Fail(Errno("cannot open"));
  if (!S_ISREG(st.st_mode))
    return Fail(NotRegular(st.st_mode));
  // Should the name turn into a FIFO meanwhile, the open does not wait for
  // a writer, and CopyOfRegular refuses what fstat then shows.
  Descriptor fd(
      open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (fd.get() < 0)
    return Fail(Errno("cannot open"));
  return CopyOfRegular(fd.get(), 0, extent);
}

Snapshot SnapshotOfDescriptor(int fd) {
  return CopyOfDescriptor(fd);
}

Snapshot SnapshotOfBytes(const std::uint8_t* data,
                         std::size_t size,
                         Extent extent) {
  if (size > kMaxInputBytes)
    return Fail(TooLarge(), DIB_LOAD_TOO_LARGE);
  // Only what the picture may use is copied.
  const std::size_t headBytes = std::min(size, kHeadBytes);
  const Head said = ReadHead(data, headBytes, size);
  const auto keep = static_cast<std::size_t>(said.needed);
  const std::size_t prefix = FileHeaderInFront(data, keep);
  const std::size_t write = extent == Extent::kHeaders && said.headersTellAll
                                ? std::min(headBytes, keep)
                                : keep;
  Blank copy;
  if (!MakeCopy(write - prefix, &copy, [&](int to) {
        return HeadAndHole(to, data + prefix, write - prefix, keep - prefix);
      }))
    return Fail(Errno("cannot make the private copy"), DIB_LOAD_NO_MEMORY);
  auto sealed =
      SealAndMap(copy.fd.release(), copy.disk, keep - prefix, data, prefix);
  if (!sealed)
    return Fail(sealed.reason(), DIB_LOAD_NO_MEMORY);
  Snapshot s;
  s.file = std::move(sealed).value();
  s.ok = true;
  return s;
}

FileId IdOfPath(const std::string& path) {
  struct stat st {};
  if (path == "-" || stat(path.c_str(), &st) != 0)
    return {};
  return FileId{true, st.st_dev, st.st_ino};
}

}  // namespace dibload
