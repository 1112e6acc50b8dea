// file_table.h: the stand-in's open files. Each open file is an OpenFile
// entry in one table, found by its HFILE (the conversion lives in
// handles.h); a number the table does not hold is a bad handle, so a stray
// descriptor such as 0 is never read through. The file functions
// (lfile.cpp) hold the table's mutex for the whole of each call, so a close
// cannot pull a file from under a read in another thread.
//
// Each handle keeps its file position itself and reads with pread() at it,
// so _llseek is bookkeeping and costs no system call (FILE_END asks the
// system for the size). The descriptor's own position stays at 0 unused:
// nothing else reads through the descriptor, which no child inherits.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <mutex>

#include "handles.h"
#include "read_ahead.h"
#include "winkernel.h"

namespace winkernel {

inline constexpr auto kReadError = static_cast<std::uint32_t>(HFILE_ERROR);

// The per-handle state.
struct OpenFile {
  int descriptor;
  bool readable;
  bool readsAhead;
  // Where the next read of the system starts: the caller's position, or
  // with read-ahead the byte behind what the buffer holds.
  std::int64_t position;
  ReadAhead ahead;
  OpenFile* next;

  // The caller's position: the first byte not yet delivered.
  std::int64_t Logical() const {
    return position - static_cast<std::int64_t>(ahead.end - ahead.next);
  }
};

struct FileTable {
  std::mutex mutex;
  OpenFile* first = nullptr;
  std::size_t count = 0;

  OpenFile* Find(HFILE file) {
    const int descriptor = Descriptor(file);
    if (descriptor < 0)
      return nullptr;
    for (OpenFile* f = first; f != nullptr; f = f->next) {
      if (f->descriptor == descriptor)
        return f;
    }
    return nullptr;
  }
};

// The process's one table.
FileTable& Files();

// pread() of up to count bytes at the handle's position, retried when
// interrupted: the bytes read, 0 at the end of the file, -1 on failure. The
// position moves past what was read.
ssize_t ReadOnce(OpenFile* open, void* into, std::size_t count);

// Reads want - done more bytes straight into out + done. An error after
// some bytes arrived returns those bytes; the next call meets the error.
std::uint32_t ReadDirect(OpenFile* open,
                         unsigned char* out,
                         std::uint32_t done,
                         std::uint32_t want);

// Closes a descriptor once, whatever close() reports.
void CloseDescriptor(int descriptor);

}  // namespace winkernel
