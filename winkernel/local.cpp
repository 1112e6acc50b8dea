// local.cpp: LocalAlloc and LocalFree, on the heap they share with the
// global functions (block_table.h): as on Win32, LocalFree frees a global
// block, GlobalFree a local one, and GlobalLock locks a movable local block.
#include "block_table.h"
#include "faults.h"
#include "winkernel.h"

using winkernel::Call;
using winkernel::Family;
using winkernel::Inject;
using winkernel::ProcessHeap;

// LocalAlloc: LMEM_FIXED (the handle is the pointer) or LMEM_MOVEABLE (a
// handle that is no pointer, locked through GlobalLock since the module
// links no LocalLock), either with LMEM_ZEROINIT. The obsolete flags of
// LMEM_VALID_FLAGS (LMEM_DISCARDABLE, LMEM_NOCOMPACT, LMEM_NODISCARD) are
// accepted and change nothing. Null when memory is refused.
// Choice: a bit outside LMEM_VALID_FLAGS (LMEM_MODIFY among them) fails the
// call, so that a mistaken flag shows at once. Wine ignores such bits; the
// mask is the one the Windows headers give for the valid flags.
extern "C" HLOCAL LocalAlloc(uint32_t flags, size_t bytes) {
  if (Inject(Call::kLocalAlloc))
    return nullptr;
  if ((flags & ~LMEM_VALID_FLAGS) != 0)
    return nullptr;
  return ProcessHeap().Alloc(Family::kLocal, (flags & LMEM_MOVEABLE) != 0,
                             (flags & LMEM_ZEROINIT) != 0, bytes);
}

// LocalFree: null on success, also for a locked block and for a block of
// GlobalAlloc (one heap); the handle itself when it is freed already or
// unknown.
extern "C" HLOCAL LocalFree(HLOCAL block) {
  if (Inject(Call::kLocalFree))
    return block;
  return ProcessHeap().Free(block);
}

#ifdef WINKERNEL_FAULT_SEAM
namespace winkernel::testing {

std::size_t LiveLocalBlocks() {
  return ProcessHeap().Live(Family::kLocal);
}

}  // namespace winkernel::testing
#endif
