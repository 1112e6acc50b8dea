// lfile.cpp: the file functions _lopen, _llseek, _lread and _lclose, over
// the table of open files (file_table.h), the share modes (share_modes.h)
// and the read-ahead of a handle that reads only and denies writing
// (read_ahead.h). Each function holds the table's mutex for the whole call.
//
// Two differences from Win32 are kept on purpose. Share modes bind only
// opens made through _lopen: an exclusive open neither sees nor refuses the
// file opened otherwise (fopen, an ifstream), which the stand-in cannot
// observe. And _lread at the end of the file answers 0 even for a count of
// 2^31 or more, where Win32 first checks that the caller's buffer can take
// count bytes and fails when it cannot; the stand-in cannot check that, and
// the module never asks for 2^31 bytes or more, nor for more than the
// buffer it reads into holds.
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <limits>
#include <mutex>
#include <new>

#include "faults.h"
#include "file_table.h"
#include "handles.h"
#include "read_ahead.h"
#include "share_modes.h"
#include "winkernel.h"

using winkernel::Call;
using winkernel::Files;
using winkernel::Inject;
using winkernel::OpenFile;

// _lopen: opens an existing regular file with the access and share mode of
// mode, at position 0. Returns its HFILE, or HFILE_ERROR. The descriptor is
// close-on-exec, so no child process inherits the file or its share locks.
// A directory fails, as with CreateFile.
// Choice: only regular files open. Positions and the "no short read" rule
// mean nothing on a device or a pipe, and opening a FIFO could block; the
// open is non-blocking until the type is known for that reason.
// Choice: OF_WRITE and OF_READWRITE open the descriptor for reading and
// writing, since the share locks need a readable descriptor; a file we may
// write but not read therefore fails to open. No write function exists, and
// _lread refuses a handle opened with OF_WRITE alone.
extern "C" HFILE _lopen(const char* path, int32_t mode) {
  if (Inject(Call::kLopen))
    return HFILE_ERROR;
  if (path == nullptr)
    return HFILE_ERROR;
  const unsigned properties = winkernel::DecodeMode(mode);
  const bool writes = (properties & winkernel::kWrites) != 0;
  const int flags =
      (writes ? O_RDWR : O_RDONLY) | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  int descriptor;
  do {
    descriptor = open(path, flags);
  } while (descriptor < 0 && errno == EINTR);
  if (descriptor < 0)
    return HFILE_ERROR;
  // Choice: no HFILE has 0xFFFF in its low 16 bits. A FileRecord's readers
  // take those bits alone to mean "closed", so a host that holds such a
  // handle in its record would have it taken for none. The descriptor moves
  // to the next free one above it (whose low bits are 0); on Win32 a handle
  // is a multiple of 4 and never ends in 0xFFFF either.
  if ((static_cast<unsigned>(descriptor) & 0xFFFFu) == 0xFFFFu) {
    const int moved = fcntl(descriptor, F_DUPFD_CLOEXEC, descriptor + 1);
    winkernel::CloseDescriptor(descriptor);
    if (moved < 0)
      return HFILE_ERROR;
    descriptor = moved;
  }

  // F_SETFL changes only O_APPEND, O_ASYNC, O_DIRECT, O_NOATIME and
  // O_NONBLOCK, and of those the open set O_NONBLOCK alone: handing it the
  // open's flags without O_NONBLOCK clears that bit and keeps the rest, with
  // no F_GETFL to learn them first.
  struct stat info {};
  if (fstat(descriptor, &info) != 0 || !S_ISREG(info.st_mode) ||
      fcntl(descriptor, F_SETFL, flags & ~O_NONBLOCK) != 0 ||
      !winkernel::TakeShareLocks(descriptor, properties)) {
    winkernel::CloseDescriptor(descriptor);
    return HFILE_ERROR;
  }

  const bool reads = (properties & winkernel::kReads) != 0;
  const bool deniesWrite = (properties & winkernel::kDeniesWrite) != 0;
  auto* file = new (std::nothrow) OpenFile{
      descriptor, reads, reads && !writes && deniesWrite, 0, {}, nullptr};
  if (file == nullptr) {
    winkernel::CloseDescriptor(descriptor);
    return HFILE_ERROR;
  }
  auto& table = Files();
  const std::lock_guard<std::mutex> hold(table.mutex);
  file->next = table.first;
  table.first = file;
  ++table.count;
  return winkernel::FileHandle(descriptor);
}

// _llseek: moves to offset from FILE_BEGIN, FILE_CURRENT or FILE_END and
// returns the new position. HFILE_ERROR, with the position unchanged, for a
// bad handle, a bad origin or a position before the start. A position past
// the end is allowed, as in Win32.
// Choice: a position above 2^31-1 fails as well, since the 32-bit result
// could only report it wrapped to a negative number.
extern "C" int32_t _llseek(HFILE file, int32_t offset, int32_t origin) {
  if (Inject(Call::kLlseek))
    return HFILE_ERROR;
  auto& table = Files();
  const std::lock_guard<std::mutex> hold(table.mutex);
  OpenFile* open = table.Find(file);
  if (open == nullptr)
    return HFILE_ERROR;
  winkernel::ReadAhead& ahead = open->ahead;
  std::int64_t base = 0;
  switch (origin) {
    case FILE_BEGIN:
      break;
    case FILE_CURRENT:
      base = open->Logical();
      break;
    case FILE_END: {
      struct stat info {};
      if (fstat(open->descriptor, &info) != 0)
        return HFILE_ERROR;
      base = info.st_size;
      break;
    }
    default:
      return HFILE_ERROR;
  }
  const std::int64_t target = base + offset;
  if (target < 0 || target > std::numeric_limits<std::int32_t>::max()) {
    return HFILE_ERROR;
  }
  // A target among the bytes the buffer holds (a rewind to a header just
  // read, say) moves within it; the next refill still starts behind them.
  // Any other target empties the buffer, and the next refill is one page
  // again: reads that skip ahead (a prefix of each long row) would
  // otherwise each bring in a whole window they never use. No system call
  // either way: a position from 0 to 2^31-1 is one lseek() could not refuse
  // on a regular file, and the next pread() starts there.
  if (open->readsAhead && ahead.end > ahead.low &&
      target >= ahead.base + static_cast<std::int64_t>(ahead.low) &&
      target <= ahead.base + static_cast<std::int64_t>(ahead.end)) {
    ahead.next = static_cast<std::size_t>(target - ahead.base);
    return static_cast<int32_t>(target);
  }
  ahead.Drop();
  ahead.window = winkernel::kPage;
  open->position = target;
  return static_cast<int32_t>(target);
}

// _lread: reads up to count bytes at the file position and returns how many
// it delivered: all of them unless the file ends first, 0 at the end of the
// file or for a count of 0. HFILE_ERROR (0xFFFFFFFF) for a bad handle, a
// handle not opened for reading, or a failed read. Interrupted and partial
// reads of the system are retried.
// Choice: an error after some bytes arrived returns those bytes (the
// position has moved past them); the next call then meets the error.
// Choice: one call delivers at most 0xFFFFFFFE bytes, so that a success can
// never read as HFILE_ERROR.
// A handle that reads ahead (see ReadAhead) delivers the same bytes.
extern "C" uint32_t _lread(HFILE file, void* buffer, uint32_t count) {
  constexpr auto kError = winkernel::kReadError;
  if (Inject(Call::kLread))
    return kError;
  auto& table = Files();
  const std::lock_guard<std::mutex> hold(table.mutex);
  OpenFile* open = table.Find(file);
  if (open == nullptr || !open->readable)
    return kError;
  if (count == 0)
    return 0;
  if (buffer == nullptr)
    return kError;
  const std::uint32_t want = count == kError ? kError - 1 : count;
  auto* out = static_cast<unsigned char*>(buffer);
  return open->readsAhead ? winkernel::ReadBuffered(open, out, want)
                          : winkernel::ReadDirect(open, out, 0, want);
}

// _lclose: closes the file and releases its share locks. 0 on success,
// HFILE_ERROR for a bad handle, but 0 for -1: Win32 turns HFILE -1 into the
// current process's pseudo handle, whose close has no effect and succeeds,
// so the stand-in closes nothing and answers 0 as the real kernel does.
// Choice: once the handle is known the result is 0 even when the system's
// close reports an error: the descriptor is gone either way, and a failure
// would invite a retry on a handle that no longer exists.
extern "C" int32_t _lclose(HFILE file) {
  if (Inject(Call::kLclose))
    return HFILE_ERROR;
  if (file == HFILE_ERROR)
    return 0;
  auto& table = Files();
  const std::lock_guard<std::mutex> hold(table.mutex);
  const int descriptor = winkernel::Descriptor(file);
  if (descriptor < 0)
    return HFILE_ERROR;
  for (OpenFile** link = &table.first; *link != nullptr;
       link = &(*link)->next) {
    OpenFile* open = *link;
    if (open->descriptor != descriptor)
      continue;
    *link = open->next;
    --table.count;
    winkernel::CloseDescriptor(open->descriptor);
    open->ahead.Release();
    delete open;
    return 0;
  }
  return HFILE_ERROR;
}
