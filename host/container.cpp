// container.cpp: reading an input whole and telling a PE file from an icon
// or cursor file by its first bytes (container.h).
#include "host/container.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace dibtool {

// Reads a whole file into memory through one descriptor and, apart from that, sorts bytes into a
// PE file, an icon or cursor file, or neither. ReadWholeFile sets ok and the file's device and
// inode last, so a refusal carries a reason and empty bytes.
WholeFile ReadWholeFile(const std::string& path) {
  WholeFile w;
  // O_NONBLOCK keeps the open of a FIFO that has no writer from hanging before the check below can
  // refuse it.
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    w.reason = std::string("cannot open: ") + std::strerror(errno);
    return w;
  }
  struct stat before {};
  if (fstat(fd, &before) != 0 || !S_ISREG(before.st_mode)) {
    w.reason = "not a regular file; nothing read";
    close(fd);
    return w;
  }
  if (static_cast<std::uint64_t>(before.st_size) > dibload::kMaxInputBytes) {
    w.reason = "a file of " + std::to_string(before.st_size) +
               " bytes, more than the 4 GiB read";
    close(fd);
    return w;
  }
  w.bytes.resize(static_cast<std::size_t>(before.st_size));
  std::size_t done = 0;
  while (done < w.bytes.size()) {
    const ssize_t got = read(fd, w.bytes.data() + done, w.bytes.size() - done);
    if (got < 0 && errno == EINTR)
      continue;
    // An early end or an error leaves done short of the size, which is refused below.
    if (got <= 0)
      break;
    done += static_cast<std::size_t>(got);
  }
  struct stat after {};
  const bool same = fstat(fd, &after) == 0 && after.st_size == before.st_size;
  close(fd);
  if (done != w.bytes.size() || !same) {
    w.reason = "the file changed while it was read";
    w.bytes.clear();
    return w;
  }
  w.ok = true;
  w.id = {true, before.st_dev, before.st_ino};
  return w;
}

// The bytes 00 00 01 00 03 00 are an icon file of 3 images; with a count of 0 they give kNone.
Container ContainerOf(std::span<const std::uint8_t> b) {
  if (b.size() >= 2 && b[0] == 'M' && b[1] == 'Z')
    return Container::kPe;
  // An ICONDIR: reserved 0, type 1 (icons) or 2 (cursors), a count.
  if (b.size() >= 6 && b[0] == 0 && b[1] == 0 && (b[2] == 1 || b[2] == 2) &&
      b[3] == 0 && (b[4] != 0 || b[5] != 0))
    return Container::kIcons;
  return Container::kNone;
}

}  // namespace dibtool
