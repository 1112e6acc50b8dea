// block.h: movable global memory blocks whose first 4 bytes hold the number
// of data bytes behind them. BlockLock yields the data, never the prefix.
#pragma once

#include <cstddef>
#include <cstdint>

#include "hostio/kernel.h"

namespace dib::hostio {

HGLOBAL BlockAlloc(std::int32_t n);      // null for n < 0 or a refusal
std::uint8_t* BlockLock(HGLOBAL block);  // null when the lock is refused
bool BlockUnlock(HGLOBAL block);   // the platform's answer; nobody uses it
HGLOBAL BlockFree(HGLOBAL block);  // the platform's answer; nobody uses it

// The data bytes the block holds by the kernel's count (GlobalSize), past
// the prefix; 0 when the kernel knows no such block or it is shorter than
// its prefix. The prefix itself is not consulted.
std::size_t BlockDataBytes(HGLOBAL block);

// Owns a block made by BlockAlloc and releases it on every path: unlocks it
// if this guard locked it, then frees it.
class ScopedBlock {
 public:
  explicit ScopedBlock(std::int32_t n) : block_(BlockAlloc(n)) {}
  ScopedBlock(const ScopedBlock&) = delete;
  ScopedBlock& operator=(const ScopedBlock&) = delete;
  ~ScopedBlock() {
    if (block_ == nullptr)
      return;
    if (data_ != nullptr)
      static_cast<void>(BlockUnlock(block_));
    static_cast<void>(BlockFree(block_));
  }

  bool made() const { return block_ != nullptr; }
  // Locks once; later calls return the same pointer.
  std::uint8_t* Lock() {
    if (data_ == nullptr && block_ != nullptr)
      data_ = BlockLock(block_);
    return data_;
  }

 private:
  HGLOBAL block_;
  std::uint8_t* data_ = nullptr;
};

}  // namespace dib::hostio
