// global.cpp: GlobalAlloc, GlobalLock, GlobalUnlock, GlobalSize and
// GlobalFree, on the heap they share with LocalAlloc and LocalFree
// (block_table.h). Movable blocks are real: their handles are table entries,
// never pointers; lock counts are kept; a freed handle is refused; and with
// WINKERNEL_MOVE_BLOCKS=1 an unlocked block moves at its next lock.
#include "block_table.h"
#include "faults.h"
#include "winkernel.h"

using winkernel::Call;
using winkernel::Family;
using winkernel::Inject;
using winkernel::ProcessHeap;

// GlobalAlloc: GMEM_FIXED (the handle is the pointer) or GMEM_MOVEABLE,
// either with GMEM_ZEROINIT. A fixed block asked for with 0 bytes holds 1,
// as on Win32 (a fixed local block of 0 bytes holds none). The obsolete
// flags of GMEM_VALID_FLAGS (GMEM_DISCARDABLE, GMEM_DDESHARE and the rest)
// are accepted and change nothing, as on Win32: a discardable block is never
// discarded. Null when memory is refused.
// Choice: a bit outside GMEM_VALID_FLAGS (GMEM_MODIFY among them) fails the
// call, so that a mistaken flag shows at once. Wine ignores such bits; the
// mask is the one the Windows headers give for the valid flags.
extern "C" HGLOBAL GlobalAlloc(uint32_t flags, size_t bytes) {
  if (Inject(Call::kGlobalAlloc))
    return nullptr;
  if ((flags & ~GMEM_VALID_FLAGS) != 0)
    return nullptr;
  const bool movable = (flags & GMEM_MOVEABLE) != 0;
  return ProcessHeap().Alloc(Family::kGlobal, movable,
                             (flags & GMEM_ZEROINIT) != 0,
                             !movable && bytes == 0 ? 1 : bytes);
}

// GlobalLock: the block's first byte; a movable block's lock count goes up.
// Local blocks lock here too, as on Win32. Null for a freed or unknown
// handle and for a movable block of 0 bytes.
// Choice: a freed fixed block fails to lock, where Win32 hands its stale
// pointer back (a fixed handle is its pointer, and the real kernel does not
// look it up): a freed handle is to fail everywhere here.
extern "C" void* GlobalLock(HGLOBAL block) {
  if (Inject(Call::kGlobalLock))
    return nullptr;
  return ProcessHeap().Lock(block, winkernel::MoveBlocksSetting());
}

// GlobalUnlock: nonzero while the block stays locked, 0 once its count is
// back to 0 and 0 when it was not locked (or is unknown); TRUE for a fixed
// block.
extern "C" int32_t GlobalUnlock(HGLOBAL block) {
  if (Inject(Call::kGlobalUnlock))
    return 0;
  return ProcessHeap().Unlock(block);
}

// GlobalSize: the bytes of the block as allocated, locked or not, global or
// local (one heap); 0 for a movable block of 0 bytes and for a handle that
// is none (null, freed, or never given out), as Win32 answers for them.
extern "C" size_t GlobalSize(HGLOBAL block) {
  if (Inject(Call::kGlobalSize))
    return 0;
  return ProcessHeap().Size(block);
}

// GlobalFree: null on success, also for a locked block (Win32 frees it) and
// for a block of LocalAlloc (one heap); the handle itself when it is freed
// already or unknown.
extern "C" HGLOBAL GlobalFree(HGLOBAL block) {
  if (Inject(Call::kGlobalFree))
    return block;
  return ProcessHeap().Free(block);
}

#ifdef WINKERNEL_FAULT_SEAM
namespace winkernel::testing {

std::size_t LiveGlobalBlocks() {
  return ProcessHeap().Live(Family::kGlobal);
}

std::uint32_t LockCount(HGLOBAL block) {
  return ProcessHeap().LockCount(block);
}

}  // namespace winkernel::testing
#endif
