// share_modes.cpp: the share modes of _lopen (share_modes.h) on open file
// description locks. Touches only the descriptor it is given: no file
// table, no position, no read.

#include "share_modes.h"

#include <fcntl.h>

#include <cerrno>

#include "winkernel.h"

namespace winkernel {
namespace {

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
static_assert(sizeof(off_t) == 8, "share_modes.cpp needs 64-bit file offsets");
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

}  // namespace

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

bool TakeShareLocks(int descriptor, unsigned properties) {
  const unsigned held = LockBytes(properties);
  // The probe's F_WRLCK clashes with any lock another open holds; this
  // open's own locks never clash with it.
  return EachRun(descriptor, held, F_OFD_SETLK, F_RDLCK) &&
         EachRun(descriptor, ClashingBytes(held), F_OFD_GETLK, F_WRLCK);
}

}  // namespace winkernel
