// block_table.cpp: the handle table of the heap that global.cpp and
// local.cpp share. An open addressing hash table (linear probing,
// tombstones) keyed by the handle value, grown with calloc so that running
// out of memory fails the allocation instead of throwing. Every operation
// holds the table's mutex.
#include "block_table.h"

#include <cstdlib>
#include <cstring>

#include "handles.h"

namespace winkernel {

bool MoveBlocksSetting() {
  static const bool on = [] {
    const char* value = std::getenv("WINKERNEL_MOVE_BLOCKS");
    return value != nullptr && std::strcmp(value, "1") == 0;
  }();
  return on;
}

BlockTable& ProcessHeap() {
  static BlockTable heap;
  return heap;
}

namespace {

std::size_t FamilyIndex(Family family) {
  return static_cast<std::size_t>(family);
}

}  // namespace

std::size_t BlockTable::Home(std::uintptr_t key) const {
  // Fibonacci hashing over the key without its always-equal low bits.
  constexpr int kWidth = static_cast<int>(sizeof(std::uintptr_t) * 8);
  constexpr std::uintptr_t kGolden =
      sizeof(std::uintptr_t) == 8
          ? static_cast<std::uintptr_t>(std::uint64_t{0x9E3779B97F4A7C15})
          : static_cast<std::uintptr_t>(0x9E3779B9u);
  const std::uintptr_t mixed = (key >> 3) * kGolden;
  return static_cast<std::size_t>(mixed >> (kWidth - capacityBits_));
}

BlockTable::Slot* BlockTable::Find(std::uintptr_t key) {
  if (capacity_ == 0 || key == kEmpty || key == kRemoved)
    return nullptr;
  const std::size_t mask = capacity_ - 1;
  for (std::size_t i = Home(key), probes = 0; probes < capacity_;
       i = (i + 1) & mask, ++probes) {
    if (slots_[i].key == key)
      return &slots_[i];
    if (slots_[i].key == kEmpty)
      return nullptr;
  }
  return nullptr;
}

void BlockTable::Place(const Slot& slot) {
  const std::size_t mask = capacity_ - 1;
  std::size_t i = Home(slot.key);
  while (slots_[i].key != kEmpty && slots_[i].key != kRemoved)
    i = (i + 1) & mask;
  if (slots_[i].key == kRemoved)
    --removed_;
  slots_[i] = slot;
  ++live_;
}

// Makes sure one more slot fits with the table at most three quarters full
// (tombstones counted). False when the memory for that is refused.
bool BlockTable::MakeRoom() {
  if ((live_ + removed_ + 1) * 4 <= capacity_ * 3)
    return true;
  int bits = capacityBits_;
  if (capacity_ == 0) {
    bits = 4;
  } else if ((live_ + 1) * 2 > capacity_) {
    ++bits;  // otherwise mostly tombstones: rehash at the same size
  }
  if (bits >= static_cast<int>(sizeof(std::size_t) * 8) - 2)
    return false;
  const std::size_t capacity = std::size_t{1} << bits;
  auto* fresh = static_cast<Slot*>(std::calloc(capacity, sizeof(Slot)));
  if (fresh == nullptr)
    return false;
  Slot* old = slots_;
  const std::size_t oldCapacity = capacity_;
  slots_ = fresh;
  capacity_ = capacity;
  capacityBits_ = bits;
  live_ = 0;
  removed_ = 0;
  for (std::size_t i = 0; i < oldCapacity; ++i) {
    if (old[i].key != kEmpty && old[i].key != kRemoved)
      Place(old[i]);
  }
  std::free(old);
  return true;
}

void* BlockTable::Alloc(Family family,
                        bool movable,
                        bool zero,
                        std::size_t bytes) {
  void* data = nullptr;
  if (bytes > 0 || !movable) {
    const std::size_t size = bytes > 0 ? bytes : 1;
    data = zero ? std::calloc(1, size) : std::malloc(size);
    if (data == nullptr)
      return nullptr;
    if (!zero && MoveBlocksSetting())
      std::memset(data, kFreshBlockFill, size);
  }
  const std::lock_guard<std::mutex> hold(mutex_);
  if (!MakeRoom()) {
    std::free(data);
    return nullptr;
  }
  std::uintptr_t key = FixedKey(data);
  if (movable) {
    do {
      key = MovableKey(++serial_);
    } while (Find(key) != nullptr);
  }
  Place(Slot{key, data, bytes, 0, family});
  ++familyLive_[FamilyIndex(family)];
  return BlockHandle(key);
}

void* BlockTable::Lock(void* handle, bool move) {
  const std::uintptr_t key = BlockKey(handle);
  const std::lock_guard<std::mutex> hold(mutex_);
  Slot* slot = Find(key);
  if (slot == nullptr)
    return nullptr;
  if (!IsMovableKey(key))
    return slot->data;  // fixed: no lock count
  if (slot->data == nullptr)
    return nullptr;  // 0 bytes: nothing to lock
  if (slot->locks == UINT32_MAX)
    return nullptr;
  if (move && slot->locks == 0) {
    // A failed move is no failure: the block stays where it is.
    if (void* fresh = std::malloc(slot->bytes); fresh != nullptr) {
      std::memcpy(fresh, slot->data, slot->bytes);
      std::free(slot->data);
      slot->data = fresh;
    }
  }
  ++slot->locks;
  return slot->data;
}

std::int32_t BlockTable::Unlock(void* handle) {
  const std::uintptr_t key = BlockKey(handle);
  const std::lock_guard<std::mutex> hold(mutex_);
  Slot* slot = Find(key);
  if (slot == nullptr)
    return 0;
  if (!IsMovableKey(key))
    return 1;
  if (slot->locks == 0)
    return 0;
  --slot->locks;
  return slot->locks != 0 ? 1 : 0;
}

std::size_t BlockTable::Size(void* handle) {
  const std::lock_guard<std::mutex> hold(mutex_);
  const Slot* slot = Find(BlockKey(handle));
  return slot != nullptr ? slot->bytes : 0;
}

void* BlockTable::Free(void* handle) {
  if (handle == nullptr)
    return nullptr;
  const std::uintptr_t key = BlockKey(handle);
  const std::lock_guard<std::mutex> hold(mutex_);
  Slot* slot = Find(key);
  if (slot == nullptr)
    return handle;
  std::free(slot->data);
  --familyLive_[FamilyIndex(slot->family)];
  *slot = Slot{kRemoved, nullptr, 0, 0, Family::kGlobal};
  --live_;
  ++removed_;
  return nullptr;
}

std::size_t BlockTable::Live(Family family) {
  const std::lock_guard<std::mutex> hold(mutex_);
  return familyLive_[FamilyIndex(family)];
}

std::uint32_t BlockTable::LockCount(void* handle) {
  const std::lock_guard<std::mutex> hold(mutex_);
  const Slot* slot = Find(BlockKey(handle));
  return slot != nullptr ? slot->locks : 0;
}

}  // namespace winkernel
