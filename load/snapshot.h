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
#include "load/private_file.h"

namespace dibload {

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

// The device and inode of path, following symbolic links; unknown when it
// does not exist.
FileId IdOfPath(const std::string& path);

}  // namespace dibload
