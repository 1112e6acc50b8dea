// snapshot.h: the input as a private copy that nothing can change. Each
// input is read once, into a sealed memory file (memfd_create, sealed
// against writing, growing and shrinking), and everything after that
// (normalising, the module's three calls) reads the copy. A file renamed
// over or rewritten while it is read cannot reach the buffers sized from
// the module's first answer; a descriptor and a caller's bytes are copied
// the same way.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "dibload.h"

namespace dibload {

// A sealed memory file, mapped read-only. Move-only; closing it frees its
// memory once no handle of the module's is open on it.
class SealedFile {
 public:
  SealedFile() = default;
  ~SealedFile();
  SealedFile(SealedFile&& other) noexcept;
  SealedFile& operator=(SealedFile&& other) noexcept;
  SealedFile(const SealedFile&) = delete;
  SealedFile& operator=(const SealedFile&) = delete;

  bool open() const { return fd_ >= 0; }
  std::size_t size() const { return size_; }
  // The bytes; null for an empty file.
  const std::uint8_t* data() const { return data_; }
  // The name the module opens it by: /proc/self/fd/N.
  std::string path() const;
  void Close();

  // Takes a filled memory file of size bytes: seals and maps it.
  friend bool SealAndMap(int fd,
                         std::size_t size,
                         SealedFile* file,
                         std::string* reason);

 private:
  int fd_ = -1;
  std::size_t size_ = 0;
  const std::uint8_t* data_ = nullptr;
};

// Where an input lives (device and inode), to refuse an output that would
// replace it.
struct FileId {
  bool known = false;
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const FileId& o) const {
    return known && o.known && device == o.device && inode == o.inode;
  }
};

struct Snapshot {
  bool ok = false;
  int code = DIB_LOAD_UNREADABLE;  // the dib_code of why not, when !ok
  std::string reason;              // why not, in words
  SealedFile file;
  FileId id;  // the regular file read; unknown for a pipe
};

// The largest input read: a BMP file's own sizes and offsets are 32-bit.
inline constexpr std::uint64_t kMaxInputBytes = 0xFFFFFFFFu;

// Reads path once into a sealed copy; "-" reads standard input. Anything
// but a regular file (a FIFO, a device, a directory, a socket) is refused
// before a byte is read, and nothing here waits on an input: the open does
// not block, and only standard input, which the user chose to pipe in, is
// read until it ends. A file that changes while it is read (its size or
// change time differ before and after) is read again, a few times, then
// refused.
Snapshot TakeSnapshot(const std::string& path);

// fd from its current position to its end, as standard input is read
// for "-": a regular file as TakeSnapshot copies it, a pipe or a socket to
// its end; a terminal, a device or a directory refused. fd stays open.
Snapshot SnapshotOfDescriptor(int fd);

// A sealed copy of size bytes at data.
Snapshot SnapshotOfBytes(const std::uint8_t* data, std::size_t size);

// A sealed copy of bytes (the normaliser's packed DIB).
bool SealBytes(const std::vector<std::uint8_t>& bytes,
               SealedFile* file,
               std::string* reason);

// The device and inode of path, following symbolic links; unknown when it
// does not exist.
FileId IdOfPath(const std::string& path);

}  // namespace dibload
