// snapshot.h: the input as a private copy that nothing can change. Each
// input is read once, into a private file nobody else can write: a sealed
// memory file (memfd_create, sealed against writing, growing and
// shrinking), or, above kDiskCopyBytes, an unnamed file on disk (O_TMPFILE,
// never given a name, made read-only and held only through a read-only
// descriptor), so that a large copy is page cache the kernel may reclaim
// rather than memory held. Everything after that (normalising, the
// module's three calls) reads the copy. A file renamed over or rewritten
// while it is read cannot reach the buffers sized from the module's first
// answer; a descriptor and a caller's bytes are copied the same way, and
// the normaliser writes its packed copy straight into such a file
// (CopyStore).
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "dibload.h"
#include "format/result.h"
#include "load/head.h"
#include "normalise/facts.h"

namespace dibload {

// The private copy. On Linux a sealed memory file or a read-only unnamed
// file on disk, mapped read-only, which nobody can change; closing it
// frees it once no handle of the module's is open on it. On Windows the bytes
// in memory and a private temporary file of them for the module, which the
// FileRecord holds with an exclusive handle (and reads back) while the module
// reads it; closing it deletes the file. Move-only.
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
  dib::format::Result<dib::format::Done> Take(std::vector<std::uint8_t> bytes);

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

  // Takes a filled private file of size bytes (a memory file, or one on
  // disk when `disk`): seals it, or reopens it read-only, and maps it
  // behind the `prefixBytes` at prefix (at most a page of them).
  friend dib::format::Result<SealedFile> SealAndMap(int fd,
                                                    bool disk,
                                                    std::size_t size,
                                                    const std::uint8_t* prefix,
                                                    std::size_t prefixBytes);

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

// The normaliser's packed copy, written straight into a private file of
// its own: Buffer() makes the file (on disk or in memory, as a snapshot's
// copy of that size) and maps it writable; Seal() ends the writing and
// hands it over as a SealedFile. A store whose copy is not sealed drops
// it. On Windows the copy is a buffer that Seal() writes to the private
// temporary file.
class CopyStore final : public dibtool::DibStore {
 public:
  CopyStore() = default;
  ~CopyStore();
  CopyStore(const CopyStore&) = delete;
  CopyStore& operator=(const CopyStore&) = delete;

  std::uint8_t* Buffer(std::size_t bytes) override;
  dib::format::Result<SealedFile> Seal();
  // Why Buffer() gave none, in words; empty when it did (or, on Windows,
  // when memory ran out, which the normaliser says itself).
  const std::string& failure() const { return failure_; }

 private:
  void Drop();
  std::string failure_;
#ifdef _WIN32
  std::vector<std::uint8_t> bytes_;
#else
  int fd_ = -1;
  bool disk_ = false;
  void* map_ = nullptr;
  std::size_t bytes_ = 0;
#endif
};

#ifndef _WIN32
// From this size on a private copy goes to an unnamed file on disk (in
// $TMPDIR, else /var/tmp), where the folder takes one; smaller ones, and
// all where it does not, to a memory file. A copy the size of a large
// picture would otherwise be held in memory beside the picture's buffer
// while the module reads it; below this the memory file is quicker and
// the memory it holds is small.
inline constexpr std::uint64_t kDiskCopyBytes = std::uint64_t{64} << 20;

// For tests: the size from which copies go to disk (kDiskCopyBytes unless
// set); gives back the one it replaces.
std::uint64_t SetDiskCopyBytes(std::uint64_t bytes);
#endif

// The device and inode of path, following symbolic links; unknown when it
// does not exist.
FileId IdOfPath(const std::string& path);

}  // namespace dibload
