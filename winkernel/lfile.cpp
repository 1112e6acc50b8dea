// lfile.cpp: the file functions _lopen, _llseek, _lread and _lclose. Each
// open file is an OpenFile entry in one table, found by its HFILE (the
// conversion lives in handles.h); a number the table does not hold is a bad
// handle, so a stray descriptor such as 0 is never read through. The table
// mutex is held for the whole of each call, so a close cannot pull a file
// from under a read in another thread.
//
// Share modes hold within the process and between processes that use the
// stand-in; see TakeShareLocks. A handle opened to read only, denying
// writes, reads ahead through a buffer of its own; see ReadAhead.
//
// Each handle keeps its file position itself and reads with pread() at it,
// so _llseek is bookkeeping and costs no system call (FILE_END asks the
// system for the size). The descriptor's own position stays at 0 unused:
// nothing else reads through the descriptor, which no child inherits.
//
// Two differences from Win32 are kept on purpose. Share modes bind only
// opens made through _lopen: an exclusive open neither sees nor refuses the
// file opened otherwise (fopen, an ifstream), which the stand-in cannot
// observe. And _lread at the end of the file answers 0 even for a count of
// 2^31 or more, where Win32 first checks that the caller's buffer can take
// count bytes and fails when it cannot; the stand-in cannot check that, and
// the module never asks for more than 0xFFFF bytes.

// Positions and sizes in 64 bits on 32-bit builds too: a large file still
// opens, and the 2^31-1 limit of _llseek is enforced here, not by the system.
#ifndef _FILE_OFFSET_BITS
#define _FILE_OFFSET_BITS 64
#endif

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>

#include "faults.h"
#include "handles.h"
#include "winkernel.h"

namespace winkernel {
namespace {

// What an open may do and what it denies to the others.
enum Property : unsigned {
  kReads = 1u << 0,
  kWrites = 1u << 1,
  kDeniesRead = 1u << 2,
  kDeniesWrite = 1u << 3,
};
inline constexpr int kPropertyCount = 4;

// Read-ahead, for a handle that reads, does not write, and denies writing
// to every other open (the readers' exclusive read-only open): no user of
// the stand-in can change the file under the buffer, so a small read is
// served from one larger read() of the system, and a read costs a copy
// instead of a system call.
// Choice: writers that bypass the stand-in are not seen, as its share locks
// never stopped them either.
//
// Each refill lands at the same offset within a page of the buffer as the
// file position has within its page: the system copies from the page cache
// about twice as fast when the two agree. A handle's first read goes
// straight to the caller, so one that reads a header and closes (a probe)
// costs what it did; refills start at one page and double up to kAheadMax.
// A read of kDirectBytes or more takes what the buffer holds and reads the
// rest straight into the caller's memory: one copy beats two.
inline constexpr std::size_t kPage = 4096;
inline constexpr std::size_t kAheadMax = std::size_t{64} * 1024;
inline constexpr std::uint32_t kDirectBytes = 16 * 1024;

struct ReadAhead {
  unsigned char* data = nullptr;  // kAheadMax + kPage bytes, page-aligned
  std::int64_t base = 0;          // the file position of data[0]
  // data[low, end) hold the file's bytes from base + low; data[next, end)
  // are those not yet delivered. The next read of the system starts at
  // base + end (OpenFile::position).
  std::size_t low = 0;
  std::size_t next = 0;
  std::size_t end = 0;
  std::size_t window = kPage;  // the next refill's size
  bool readBefore = false;     // the handle has been read from

  void Drop() { low = next = end = 0; }
  bool Allocate() {
    if (data == nullptr) {
      data = static_cast<unsigned char*>(::operator new (
          kAheadMax + kPage, std::align_val_t{kPage}, std::nothrow));
    }
    return data != nullptr;
  }
  void Release() {
    if (data != nullptr)
      ::operator delete (data, std::align_val_t{kPage});
    data = nullptr;
  }
};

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

FileTable& Files() {
  static FileTable table;
  return table;
}

// The mode of _lopen, taken apart as Win32 maps it to CreateFile's access
// and share mode; no mode is refused. Access: OF_READ, OF_WRITE,
// OF_READWRITE, or 3, which grants neither reading nor writing. Share:
// OF_SHARE_EXCLUSIVE denies reading and writing, OF_SHARE_DENY_WRITE
// writing, OF_SHARE_DENY_READ reading, and OF_SHARE_DENY_NONE,
// OF_SHARE_COMPAT and the undefined values 0x50, 0x60 and 0x70 nothing. An
// open without access is left out of sharing: whatever its share bits
// say, it denies nothing and nothing is denied to it. Every bit outside
// 0x73 is ignored; OF_CREATE (0x1000) among them, so a missing file is
// never created.
unsigned DecodeMode(std::int32_t mode) {
  unsigned properties = 0;
  switch (mode & 0x03) {
    case OF_READ:
      properties = kReads;
      break;
    case OF_WRITE:
      properties = kWrites;
      break;
    case OF_READWRITE:
      properties = kReads | kWrites;
      break;
    default:
      return 0;
  }
  switch (mode & 0x70) {
    case OF_SHARE_EXCLUSIVE:
      properties |= kDeniesRead | kDeniesWrite;
      break;
    case OF_SHARE_DENY_WRITE:
      properties |= kDeniesWrite;
      break;
    case OF_SHARE_DENY_READ:
      properties |= kDeniesRead;
      break;
    default:
      break;
  }
  return properties;
}

// Share modes ride on open file description locks (F_OFD_*): they belong
// to one open, not to the process, so two opens in one process clash just
// as two processes do, and they vanish when the descriptor is closed or
// its process dies. Each of the four properties has a one-byte range far
// past any real data. An open takes a shared lock on the byte of each
// property it has, then looks for another open's lock on the byte that
// would clash with it: reading with "denies reading", writing with "denies
// writing", and the other way round. That gives the Win32 rule: a second
// open succeeds only when each open allows what the other does. Because
// every open takes its locks before it looks, two racing opens may both
// fail but never both succeed.
//
// The bytes run writes, reads, denies reading, denies writing, so that a
// property and the one it clashes with sit mirrored (byte b and 3 - b), and
// the exclusive reader's three locks (bytes 1 to 3) and the three bytes it
// looks at (0 to 2) are each one range: one fcntl() for each.
// Choice: where the system refuses the locks (a file system without them),
// the open fails; exclusion is never silently dropped.
static_assert(sizeof(off_t) == 8, "lfile.cpp needs 64-bit file offsets");
constexpr off_t kShareLockBase = off_t{1} << 62;

// The lock byte of each property (by its bit in Property), as an offset
// from kShareLockBase.
constexpr int kLockByte[kPropertyCount] = {1, 0, 2, 3};

off_t LockByte(int byte) {
  return kShareLockBase + byte;
}

// The lock bytes of a set of properties, one bit per byte.
unsigned LockBytes(unsigned properties) {
  unsigned bytes = 0;
  for (int p = 0; p < kPropertyCount; ++p) {
    if ((properties & (1u << p)) != 0)
      bytes |= 1u << kLockByte[p];
  }
  return bytes;
}

// The bytes that clash with `bytes`: reads <-> denies reading, writes <->
// denies writing, which the layout puts at b and 3 - b.
unsigned ClashingBytes(unsigned bytes) {
  unsigned clashes = 0;
  for (int b = 0; b < kPropertyCount; ++b) {
    if ((bytes & (1u << b)) != 0)
      clashes |= 1u << (kPropertyCount - 1 - b);
  }
  return clashes;
}

bool Locked(int descriptor, int command, struct flock* lock) {
  int result;
  do {
    result = fcntl(descriptor, command, lock);
  } while (result != 0 && errno == EINTR);
  return result == 0;
}

// One fcntl() per run of adjacent bytes in `bytes` (one bit per lock byte):
// a lock or a probe of a range is the same as one of each byte in it.
bool EachRun(int descriptor, unsigned bytes, int command, short type) {
  int b = 0;
  while (b < kPropertyCount) {
    if ((bytes & (1u << b)) == 0) {
      ++b;
      continue;
    }
    int end = b + 1;
    while (end < kPropertyCount && (bytes & (1u << end)) != 0)
      ++end;
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = LockByte(b);
    lock.l_len = end - b;
    if (!Locked(descriptor, command, &lock))
      return false;
    // A probe answers F_UNLCK when no other open holds a lock in the range.
    if (command == F_OFD_GETLK && lock.l_type != F_UNLCK)
      return false;
    b = end;
  }
  return true;
}

bool TakeShareLocks(int descriptor, unsigned properties) {
  const unsigned held = LockBytes(properties);
  // The probe's F_WRLCK clashes with any lock another open holds; this
  // open's own locks never clash with it.
  return EachRun(descriptor, held, F_OFD_SETLK, F_RDLCK) &&
         EachRun(descriptor, ClashingBytes(held), F_OFD_GETLK, F_WRLCK);
}

void CloseDescriptor(int descriptor) {
  // Linux releases the descriptor even when close reports an error, and
  // retrying after EINTR could close a descriptor another thread just got.
  (void)close(descriptor);
}

}  // namespace
}  // namespace winkernel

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
  // Any other target empties the buffer. No system call either way: a
  // position from 0 to 2^31-1 is one lseek() could not refuse on a regular
  // file, and the next pread() starts there.
  if (open->readsAhead && ahead.end > ahead.low &&
      target >= ahead.base + static_cast<std::int64_t>(ahead.low) &&
      target <= ahead.base + static_cast<std::int64_t>(ahead.end)) {
    ahead.next = static_cast<std::size_t>(target - ahead.base);
    return static_cast<int32_t>(target);
  }
  ahead.Drop();
  open->position = target;
  return static_cast<int32_t>(target);
}

namespace winkernel {
namespace {

constexpr auto kReadError = static_cast<std::uint32_t>(HFILE_ERROR);

// pread() of up to count bytes at the handle's position, retried when
// interrupted: the bytes read, 0 at the end of the file, -1 on failure. The
// position moves past what was read.
ssize_t ReadOnce(OpenFile* open, void* into, std::size_t count) {
  ssize_t got;
  do {
    got = pread(open->descriptor, into, count,
                static_cast<off_t>(open->position));
  } while (got < 0 && errno == EINTR);
  if (got > 0)
    open->position += got;
  return got;
}

// Reads want - done more bytes straight into out + done. An error after
// some bytes arrived returns those bytes; the next call meets the error.
std::uint32_t ReadDirect(OpenFile* open,
                         unsigned char* out,
                         std::uint32_t done,
                         std::uint32_t want) {
  constexpr std::uint32_t kChunk = std::uint32_t{1} << 30;
  while (done < want) {
    const std::uint32_t ask = want - done < kChunk ? want - done : kChunk;
    const ssize_t got = ReadOnce(open, out + done, ask);
    if (got < 0)
      return done > 0 ? done : kReadError;
    if (got == 0)
      break;  // end of file
    done += static_cast<std::uint32_t>(got);
  }
  return done;
}

// The same through the read-ahead buffer: what it holds first, then
// refills, or for a long read the rest straight into out.
std::uint32_t ReadBuffered(OpenFile* open,
                           unsigned char* out,
                           std::uint32_t want) {
  winkernel::ReadAhead& ahead = open->ahead;
  std::uint32_t done = 0;
  const auto take = [&] {
    const std::size_t n =
        std::min<std::size_t>(want - done, ahead.end - ahead.next);
    if (n > 0)
      std::memcpy(out + done, ahead.data + ahead.next, n);
    ahead.next += n;
    done += static_cast<std::uint32_t>(n);
  };
  take();
  if (done == want)
    return done;
  // Choice: a buffer the heap refuses means reading without one, not a
  // failed read.
  const bool first = !ahead.readBefore;
  ahead.readBefore = true;
  if (first || want >= kDirectBytes || !ahead.Allocate()) {
    ahead.Drop();
    return ReadDirect(open, out, done, want);
  }
  while (done < want) {
    const auto offset = static_cast<std::size_t>(
        open->position % static_cast<std::int64_t>(kPage));
    const std::int64_t from = open->position;
    const ssize_t got = ReadOnce(open, ahead.data + offset, ahead.window);
    if (got <= 0) {
      // Nothing buffered is left; the end of the file or an error, which
      // the next call meets again.
      ahead.Drop();
      if (got < 0)
        return done > 0 ? done : kReadError;
      break;
    }
    ahead.base = from - static_cast<std::int64_t>(offset);
    ahead.low = ahead.next = offset;
    ahead.end = offset + static_cast<std::size_t>(got);
    ahead.window = std::min(2 * ahead.window, kAheadMax);
    take();
  }
  return done;
}

}  // namespace
}  // namespace winkernel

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

#ifdef WINKERNEL_FAULT_SEAM
namespace winkernel::testing {

std::size_t OpenFiles() {
  auto& table = Files();
  const std::lock_guard<std::mutex> hold(table.mutex);
  return table.count;
}

}  // namespace winkernel::testing
#endif
