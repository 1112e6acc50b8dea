// global.cpp: the global heap, GlobalAlloc, GlobalLock, GlobalUnlock and
// GlobalFree, on a BlockTable of its own. Movable blocks are real: their
// handles are table entries, never pointers; lock counts are kept; a freed
// handle is refused; and with WINKERNEL_MOVE_BLOCKS=1 an unlocked block
// moves at its next lock (block_table.h).
#include "block_table.h"
#include "faults.h"
#include "winkernel.h"

namespace winkernel {
namespace {

BlockTable& GlobalHeap() {
  static BlockTable heap;
  return heap;
}

}  // namespace
}  // namespace winkernel

using winkernel::Call;
using winkernel::GlobalHeap;
using winkernel::Inject;

// GlobalAlloc: GMEM_FIXED (the handle is the pointer) or GMEM_MOVEABLE,
// either with GMEM_ZEROINIT. Null when memory is refused.
// Choice: any other flag bit is refused (null). The obsolete Win16 flags
// mean nothing here, and a caller that passes them expects something the
// stand-in does not do.
extern "C" HGLOBAL GlobalAlloc(uint32_t flags, size_t bytes) {
  if (Inject(Call::kGlobalAlloc))
    return nullptr;
  if ((flags & ~(GMEM_MOVEABLE | GMEM_ZEROINIT)) != 0)
    return nullptr;
  return GlobalHeap().Alloc((flags & GMEM_MOVEABLE) != 0,
                            (flags & GMEM_ZEROINIT) != 0, bytes);
}

// GlobalLock: the block's first byte; a movable block's lock count goes up.
// Null for a freed or unknown handle and for a movable block of 0 bytes.
extern "C" void* GlobalLock(HGLOBAL block) {
  if (Inject(Call::kGlobalLock))
    return nullptr;
  return GlobalHeap().Lock(block, winkernel::MoveBlocksSetting());
}

// GlobalUnlock: nonzero while the block stays locked, 0 once its count is
// back to 0 and 0 when it was not locked (or is unknown); TRUE for a fixed
// block.
extern "C" int32_t GlobalUnlock(HGLOBAL block) {
  if (Inject(Call::kGlobalUnlock))
    return 0;
  return GlobalHeap().Unlock(block);
}

// GlobalFree: null on success, also for a locked block (Win32 frees it);
// the handle itself when it is freed already or unknown.
extern "C" HGLOBAL GlobalFree(HGLOBAL block) {
  if (Inject(Call::kGlobalFree))
    return block;
  return GlobalHeap().Free(block);
}

#ifdef WINKERNEL_FAULT_SEAM
namespace winkernel::testing {

std::size_t LiveGlobalBlocks() {
  return GlobalHeap().Live();
}

std::uint32_t LockCount(HGLOBAL block) {
  return GlobalHeap().LockCount(block);
}

}  // namespace winkernel::testing
#endif
