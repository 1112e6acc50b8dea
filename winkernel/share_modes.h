// share_modes.h: the share modes of _lopen. An open's mode says what it may
// do and what it denies to every other open of the same file; the modes
// hold between the opens of one process and between processes that use the
// stand-in, through locks on the open file description (share_modes.cpp).
#pragma once

#include <cstdint>

namespace winkernel {

// What an open may do and what it denies to the others.
enum Property : unsigned {
  kReads = 1u << 0,
  kWrites = 1u << 1,
  kDeniesRead = 1u << 2,
  kDeniesWrite = 1u << 3,
};
inline constexpr int kPropertyCount = 4;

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
unsigned DecodeMode(std::int32_t mode);

// Takes the share locks of an open with these properties on its
// descriptor; false when another open's mode clashes with them, or when the
// system refuses the locks.
bool TakeShareLocks(int descriptor, unsigned properties);

}  // namespace winkernel
