// private_file.h: the private files a copy lives in: SealedFile, what the
// module reads; on Linux a memory file or, from SetDiskCopyBytes' size on,
// an unnamed file on disk, made and filled by snapshot.cpp and by the
// normaliser's store (CopyStore), then sealed (or made read-only) and
// mapped by SealAndMap. Windows' forms live in snapshot_win.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "format/result.h"
#include "normalise/facts.h"
#ifndef _WIN32
#include "load/copy.h"
#endif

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

  // The one maker of an open SealedFile (declared below).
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

// A new memory file that can be sealed; -1, errno set, when none.
int NewMemoryFile();

// A private file being written: a memory file, or an unnamed one on disk.
struct Blank {
  Descriptor fd{-1};
  bool disk = false;
};

// A private file for a copy of `bytes`: on disk from the threshold on,
// where the folder takes an O_TMPFILE (a file system without them, a missing or
// unwritable folder all refuse it), else in memory. fd is -1, errno set, when
// neither can be made.
void NewPrivateFile(std::uint64_t bytes, Blank* blank);

// A private file for a copy of `bytes`, filled by fill(fd) (false, errno
// set, when it fails). A copy the disk refuses (full, over a quota or a
// size limit) is made again in memory. False, errno set, when none works.
template <typename Fill>
bool MakeCopy(std::uint64_t bytes, Blank* copy, Fill fill) {
  NewPrivateFile(bytes, copy);
  if (copy->fd.get() >= 0 && fill(copy->fd.get()))
    return true;
  if (!copy->disk)
    return false;
  copy->disk = false;
  copy->fd.reset(NewMemoryFile());
  return copy->fd.get() >= 0 && fill(copy->fd.get());
}

// Takes a filled private file of size bytes (a memory file, or one on
// disk when `disk`): seals it, or reopens it read-only, and maps it behind
// the `prefixBytes` at prefix (at most a page of them).
dib::format::Result<SealedFile> SealAndMap(int fd,
                                           bool disk,
                                           std::size_t size,
                                           const std::uint8_t* prefix,
                                           std::size_t prefixBytes);

#endif

}  // namespace dibload
