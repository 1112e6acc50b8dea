// block_table.h: the memory blocks behind GlobalAlloc and LocalAlloc. As on
// Win32, the two families share one heap: one table (ProcessHeap) records
// every live block by its handle, so GlobalFree frees a local block and
// LocalFree a global one, while a handle the table does not hold (freed, or
// never allocated here) is refused instead of being dereferenced. Each block
// remembers which family allocated it, for the fault seam's leak counts.
// Handles come from handles.h; the table never casts one itself.
//
// The table takes no exceptions and aborts on nothing: when memory for the
// block or for the table's own growth is refused, the allocation fails.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>

namespace winkernel {

// The debug setting WINKERNEL_MOVE_BLOCKS=1, read from the environment
// once, at the first block operation of the process. While it is on, an
// unlocked movable block moves to fresh memory at its next lock (the old
// memory is freed, so a pointer kept past GlobalUnlock is a use after free
// that the sanitizers report), and a block allocated without ZEROINIT is
// filled with 0xCD so that code relying on its first contents shows it.
// Choice: with the setting off, such a block is left as malloc gives it
// (no fill), so that the memory sanitizer can see reads of it.
bool MoveBlocksSetting();

inline constexpr unsigned char kFreshBlockFill = 0xCD;

// The function that allocated a block.
enum class Family : std::uint8_t { kGlobal, kLocal };
inline constexpr int kFamilies = 2;

class BlockTable {
 public:
  constexpr BlockTable() = default;
  BlockTable(const BlockTable&) = delete;
  BlockTable& operator=(const BlockTable&) = delete;

  // A new block of bytes bytes for family, zeroed when zero is set. Returns
  // its handle, or null when memory is refused. A movable block of 0 bytes has
  // no memory at all (it locks to null, as a discarded block does); a fixed
  // block of 0 bytes still gets a unique pointer.
  void* Alloc(Family family, bool movable, bool zero, std::size_t bytes);

  // The block's data, or null for an unknown handle or a movable block of
  // 0 bytes. A movable block's lock count goes up by one; when move is set
  // and the block was unlocked, it moves to fresh memory first.
  void* Lock(void* handle, bool move);

  // Win32 GlobalUnlock: nonzero while a movable block stays locked, 0 when
  // its count reaches 0, 0 when it was not locked or is unknown; nonzero
  // (TRUE) for a fixed block, which has no lock count.
  std::int32_t Unlock(void* handle);

  // The bytes of the block as allocated, locked or not; 0 for an unknown
  // handle and for a movable block of 0 bytes.
  std::size_t Size(void* handle);

  // Frees the block, locked or not, whichever family allocated it. Null on
  // success (also for a null handle), the handle itself when the table does
  // not hold it.
  void* Free(void* handle);

  // For the fault seam's leak checks: the live blocks that family allocated,
  // whichever free is to release them.
  std::size_t Live(Family family);
  std::uint32_t LockCount(void* handle);

 private:
  struct Slot {
    std::uintptr_t key;  // kEmpty, kRemoved, or the block's handle
    void* data;
    std::size_t bytes;
    std::uint32_t locks;
    Family family;
  };
  static constexpr std::uintptr_t kEmpty = 0;
  static constexpr std::uintptr_t kRemoved = 1;  // no handle is ever 1

  Slot* Find(std::uintptr_t key);
  bool MakeRoom();
  void Place(const Slot& slot);
  std::size_t Home(std::uintptr_t key) const;

  std::mutex mutex_;
  Slot* slots_ = nullptr;
  std::size_t capacity_ = 0;  // 0 or a power of two
  int capacityBits_ = 0;
  std::size_t live_ = 0;  // all families: the table's load
  std::size_t removed_ = 0;
  std::size_t familyLive_[kFamilies] = {};
  std::uintptr_t serial_ = 0;
};

// The process's one heap, behind both GlobalAlloc and LocalAlloc.
BlockTable& ProcessHeap();

}  // namespace winkernel
