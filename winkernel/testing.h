// testing.h: the stand-in's test seam, compiled only into winkernel_testing
// (WINKERNEL_FAULT_SEAM). The shipped libwinkernel.so has none of it, so no
// host can reach it. Tests use it to make a chosen kernel call fail the way
// the real kernel reports failure, and to count what is left behind.
#pragma once

#include <cstddef>
#include <cstdint>

#include "winkernel.h"

namespace winkernel::testing {

enum class Call {
  kLopen,
  kLlseek,
  kLread,
  kLclose,
  kGlobalAlloc,
  kGlobalLock,
  kGlobalUnlock,
  kGlobalFree,
  kLocalAlloc,
  kLocalFree,
  kGlobalSize,
};
inline constexpr int kCallKinds = 11;

// The nth call of that function from now (1 = the next) fails: _lopen,
// _llseek and _lread return HFILE_ERROR without side effects, _lclose returns
// HFILE_ERROR and leaves the file open, GlobalAlloc, LocalAlloc and
// GlobalLock return null, GlobalFree and LocalFree return the handle and
// free nothing, GlobalUnlock leaves the lock count as it was, GlobalSize
// returns 0.
void FailCall(Call call, int nth = 1);

// Drops every pending failure and sets the call counters to zero.
void ResetFaults();

// How many times the function was called since the last ResetFaults.
int CallCount(Call call);

// What is alive now, for leak checks: blocks of GlobalAlloc, blocks of
// LocalAlloc, and files opened through _lopen and not yet closed. The two
// allocators share one heap, so either free releases either's blocks; a
// block counts for the function that allocated it until it is freed.
std::size_t LiveGlobalBlocks();
std::size_t LiveLocalBlocks();
std::size_t OpenFiles();

// The lock count of a movable block (0 for an unknown handle).
std::uint32_t LockCount(HGLOBAL block);

}  // namespace winkernel::testing
