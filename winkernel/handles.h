// handles.h: the one place where the stand-in turns its handles into what
// they name and back. Nothing else in winkernel/ casts a handle.
//
// HFILE is the descriptor number itself; a number that _lopen did not hand
// out is refused by the file table, not here.
//
// A fixed block's handle is its data pointer, as Win32 defines it. A movable
// block's handle is a serial number shaped so that it can never equal a
// pointer that malloc returns: its low three bits are 110, and malloc aligns
// to 8 bytes at least. On 64-bit builds its top byte makes it a
// non-canonical address as well, so a host that dereferences a handle as if
// it were the data faults at once instead of scribbling on the heap.
#pragma once

#include <cstdint>

#include "winkernel.h"

namespace winkernel {

// Files.
inline HFILE FileHandle(int descriptor) {
  return static_cast<HFILE>(descriptor);
}
inline int Descriptor(HFILE file) {
  return static_cast<int>(file);
}

// Blocks (global and local alike).
inline constexpr std::uintptr_t kMovableTagMask = 7;
inline constexpr std::uintptr_t kMovableTag = 6;
inline constexpr std::uintptr_t kMovableHigh =
    sizeof(void*) == 8 ? static_cast<std::uintptr_t>(std::uint64_t{0xA5} << 56)
                       : 0;

inline std::uintptr_t BlockKey(const void* handle) {
  return reinterpret_cast<std::uintptr_t>(handle);
}
inline void* BlockHandle(std::uintptr_t key) {
  // The table keeps handles as integers; this is the one place that turns
  // one back (a fixed block's key is its data pointer, unchanged).
  return reinterpret_cast<void*>(key);  // NOLINT(performance-no-int-to-ptr)
}
inline bool IsMovableKey(std::uintptr_t key) {
  return (key & kMovableTagMask) == kMovableTag;
}
// The key of the movable block with this serial number. On 64-bit builds
// serials stay below 2^53 in practice; on 32-bit builds they wrap after 2^29
// allocations and the table skips keys still in use.
inline std::uintptr_t MovableKey(std::uintptr_t serial) {
  return kMovableHigh | (serial << 3) | kMovableTag;
}
// A fixed block is named by its data.
inline std::uintptr_t FixedKey(void* data) {
  return reinterpret_cast<std::uintptr_t>(data);
}

}  // namespace winkernel
