// block.cpp: movable blocks with a 4-byte length prefix. The module makes
// its own temporary blocks with these and frees only what it made.
#include "hostio/block.h"

#include <cstring>

namespace dib::hostio {

constexpr std::size_t kPrefix = 4;

HGLOBAL BlockAlloc(std::int32_t n) {
  if (n < 0)
    return nullptr;
  HGLOBAL block =
      GlobalAlloc(GMEM_MOVEABLE, static_cast<std::size_t>(n) + kPrefix);
  if (block == nullptr)
    return nullptr;
  auto* start = static_cast<std::uint8_t*>(GlobalLock(block));
  if (start == nullptr) {
    // Choice: a block whose prefix cannot be written is no block: free it
    // and report the refusal.
    static_cast<void>(GlobalFree(block));
    return nullptr;
  }
  std::memcpy(start, &n, sizeof n);
  static_cast<void>(GlobalUnlock(block));
  return block;
}

std::uint8_t* BlockLock(HGLOBAL block) {
  auto* start = static_cast<std::uint8_t*>(GlobalLock(block));
  return start == nullptr ? nullptr : start + kPrefix;
}

bool BlockUnlock(HGLOBAL block) {
  return GlobalUnlock(block) != 0;
}

HGLOBAL BlockFree(HGLOBAL block) {
  return GlobalFree(block);
}

std::size_t BlockDataBytes(HGLOBAL block) {
  const std::size_t bytes = GlobalSize(block);
  return bytes > kPrefix ? bytes - kPrefix : 0;
}

}  // namespace dib::hostio
