// local.cpp: the local heap, LocalAlloc and LocalFree, on a BlockTable of
// its own, so that a global handle is no local one and the leak counts of
// the two heaps stay apart.
#include "block_table.h"
#include "faults.h"
#include "winkernel.h"

namespace winkernel {
namespace {

BlockTable& LocalHeap() {
  static BlockTable heap;
  return heap;
}

}  // namespace
}  // namespace winkernel

using winkernel::Call;
using winkernel::Inject;
using winkernel::LocalHeap;

// LocalAlloc: LMEM_FIXED memory (the handle is the pointer), zeroed with
// LMEM_ZEROINIT. Null when memory is refused.
// Choice: LMEM_MOVEABLE and every other flag bit are refused (null): the
// stand-in has no LocalLock, so a movable local block could never be used.
extern "C" HLOCAL LocalAlloc(uint32_t flags, size_t bytes) {
  if (Inject(Call::kLocalAlloc))
    return nullptr;
  if ((flags & ~LMEM_ZEROINIT) != 0)
    return nullptr;
  return LocalHeap().Alloc(false, (flags & LMEM_ZEROINIT) != 0, bytes);
}

// LocalFree: null on success; the handle itself when it is freed already or
// unknown.
extern "C" HLOCAL LocalFree(HLOCAL block) {
  if (Inject(Call::kLocalFree))
    return block;
  return LocalHeap().Free(block);
}

#ifdef WINKERNEL_FAULT_SEAM
namespace winkernel::testing {

std::size_t LiveLocalBlocks() {
  return LocalHeap().Live();
}

}  // namespace winkernel::testing
#endif
