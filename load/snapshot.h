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
#include "format/result.h"
#include "load/head.h"

namespace dibload {

// The private copy. On Linux a sealed memory file, mapped read-only,
// which nobody can change; closing it frees its memory once no handle of
// the module's is open on it. On Windows the bytes in memory and a private
// temporary file of them for the module, which the FileRecord holds with
// an exclusive handle (and reads back) while the module reads it; closing
// it deletes the file. Move-only.
class SealedFile {
 public:
  SealedFile() = default;
  ~SealedFile();
  SealedFile(SealedFile&& other) noexcept;
  SealedFile& operator=(SealedFile&& other) noexcept;
  SealedFile(const SealedFile&) = delete;
  SealedFile& operator=(const SealedFile&) = delete;

#ifdef _WIN32
  bool open() const {
    return !path_.empty();
  }
  std::size_t size() const {
    return bytes_.size();
  }
  const std::uint8_t* data() const {
    return bytes_.empty() ? nullptr : bytes_.data();
  }
  // The temporary file holds the input from its first byte.
  std::size_t prefix() const {
    return 0;
  }
  void DropPrefix() {}
  // The temporary file the module opens.
  std::string path() const {
    return path_;
  }
  void Close();

  // Keeps bytes and writes them to a new temporary file.
  bool Take(std::vector<std::uint8_t> bytes, std::string* reason);

 private:
  std::vector<std::uint8_t> bytes_;
  std::string path_;
#else
  bool open() const {
    return fd_ >= 0;
  }
  // The input as read: prefix() bytes kept in memory in front of the
  // memory file's, in one read-only view.
  std::size_t size() const {
    return size_;
  }
  // The bytes; null for an empty file.
  const std::uint8_t* data() const {
    return data_;
  }
  // How many bytes in front of the file's own the view shows (the 14 of a
  // BMP file header, whose DIB the file holds from its first byte).
  std::size_t prefix() const {
    return prefix_;
  }
  // The view shows the file's own bytes only, from then on.
  void DropPrefix();
  // The name the module opens it by: /proc/self/fd/N.
  std::string path() const;
  void Close();

  // Takes a filled memory file of size bytes: seals it and maps it behind
  // the `prefixBytes` at prefix (at most a page of them).
  friend bool SealAndMap(int fd,
                         std::size_t size,
                         const std::uint8_t* prefix,
                         std::size_t prefixBytes,
                         SealedFile* file,
                         std::string* reason);

 private:
  int fd_ = -1;
  std::size_t size_ = 0;
  const std::uint8_t* data_ = nullptr;
  std::size_t prefix_ = 0;
  void* map_ = nullptr;  // the mapping: a page for the prefix, then the file
  std::size_t mapBytes_ = 0;
#endif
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

// How much of an input a snapshot holds: all its picture may use, or, for
// a probe, where the headers tell all (Head::headersTellAll), only the
// first bytes, the rest of the same size a hole that reads as zeros.
enum class Extent { kPicture, kHeaders };

// Reads path once into a sealed copy; "-" reads standard input. Anything
// but a regular file (a FIFO, a device, a directory, a socket) is refused
// before a byte is read, and nothing here waits on an input: the open does
// not block, and only standard input, which the user chose to pipe in, is
// read until it ends. A file that changes while it is read (its size or
// change time differ before and after) is read again, a few times, then
// refused.
Snapshot TakeSnapshot(const std::string& path,
                      Extent extent = Extent::kPicture);

#ifndef _WIN32
// fd from its current position to its end, as standard input is read
// for "-": a regular file as TakeSnapshot copies it, a pipe or a socket to
// its end; a terminal, a device or a directory refused. fd stays open.
Snapshot SnapshotOfDescriptor(int fd);
#endif

// A sealed copy of size bytes at data.
Snapshot SnapshotOfBytes(const std::uint8_t* data,
                         std::size_t size,
                         Extent extent = Extent::kPicture);

// A sealed copy of size bytes at data (the normaliser's packed DIB), or
// why none could be made.
dib::format::Result<SealedFile> SealBytes(const std::uint8_t* data,
                                          std::size_t size);

// The device and inode of path, following symbolic links; unknown when it
// does not exist.
FileId IdOfPath(const std::string& path);

}  // namespace dibload
