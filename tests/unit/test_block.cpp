// test_block.cpp: movable blocks with a 4-byte length prefix, and the guard
// that releases one on every path. The prefix and the data address are
// checked against the platform's own GlobalLock; refused allocations and
// locks come from the stand-in's test seam, and every case ends with the
// global heap as it began.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "hostio/block.h"
#include "tests/support/record_checks.h"

#ifdef WINKERNEL_FAULT_SEAM
#include "winkernel/testing.h"
#endif

namespace dib::hostio {
namespace {

using test::KernelSnapshot;

#ifdef WINKERNEL_FAULT_SEAM
using winkernel::testing::Call;
using winkernel::testing::CallCount;
using winkernel::testing::FailCall;
using winkernel::testing::LockCount;
using winkernel::testing::ResetFaults;
#endif

class BlockTest : public test::KernelCheckedTest {};

TEST_F(BlockTest, NegativeSizeMakesNoBlock) {
  for (const std::int32_t n : {-1, -4, INT32_MIN}) {
    SCOPED_TRACE("n = " + std::to_string(n));
    EXPECT_EQ(BlockAlloc(n), nullptr);
#ifdef WINKERNEL_FAULT_SEAM
    EXPECT_EQ(CallCount(Call::kGlobalAlloc), 0) << "asked the platform";
#endif
  }
}

// The prefix holds n, BlockLock yields the address 4 bytes past the
// block's first byte, and the n data bytes are the caller's to use.
TEST_F(BlockTest, PrefixAndDataAddress) {
  for (const std::int32_t n : {0, 1, 3, 4, 4096, 70000}) {
    SCOPED_TRACE("n = " + std::to_string(n));
    HGLOBAL block = BlockAlloc(n);
    ASSERT_NE(block, nullptr);
#ifdef WINKERNEL_FAULT_SEAM
    EXPECT_EQ(LockCount(block), 0u) << "BlockAlloc left the block locked";
#endif
    auto* start = static_cast<std::uint8_t*>(GlobalLock(block));
    ASSERT_NE(start, nullptr);
    std::int32_t prefix;
    std::memcpy(&prefix, start, sizeof prefix);
    EXPECT_EQ(prefix, n);

    std::uint8_t* data = BlockLock(block);
    EXPECT_EQ(data, start + 4);
    if (n > 0) {
      // Every data byte is usable and none of them is the prefix.
      std::memset(data, 0xA5, static_cast<std::size_t>(n));
      std::memcpy(&prefix, start, sizeof prefix);
      EXPECT_EQ(prefix, n);
    }
    static_cast<void>(BlockUnlock(block));
    GlobalUnlock(block);
#ifdef WINKERNEL_FAULT_SEAM
    EXPECT_EQ(LockCount(block), 0u);
#endif
    EXPECT_EQ(BlockFree(block), nullptr);
  }
}

#ifdef WINKERNEL_FAULT_SEAM

TEST_F(BlockTest, RefusalsLeaveNoBlock) {
  struct Case {
    const char* name;
    Call refused;
  };
  const Case cases[] = {
      {"allocation refused", Call::kGlobalAlloc},
      // Choice (block.cpp): a block whose prefix cannot be written is freed
      // and reported as refused.
      {"lock for the prefix refused", Call::kGlobalLock},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetFaults();
    FailCall(c.refused);
    EXPECT_EQ(BlockAlloc(16), nullptr);
    test::ExpectNothingLeft(before_);
  }
  // The seam's failure was spent: the next allocation succeeds.
  HGLOBAL block = BlockAlloc(16);
  EXPECT_NE(block, nullptr);
  EXPECT_EQ(BlockFree(block), nullptr);
}

TEST_F(BlockTest, RefusedLockYieldsNull) {
  HGLOBAL block = BlockAlloc(8);
  ASSERT_NE(block, nullptr);
  FailCall(Call::kGlobalLock);
  EXPECT_EQ(BlockLock(block), nullptr);
  EXPECT_EQ(LockCount(block), 0u);
  EXPECT_EQ(BlockFree(block), nullptr);
}

// ScopedBlock releases its block on every path: never locked, locked (and
// locked again: one lock only), and when the allocation or the lock is
// refused.
TEST_F(BlockTest, ScopedBlockReleasesOnEveryPath) {
  struct Case {
    const char* name;
    int locks;  // how often Lock() is called
    bool refuseAlloc;
    bool refuseLock;
  };
  const Case cases[] = {
      {"never locked", 0, false, false},
      {"locked once", 1, false, false},
      {"locked three times", 3, false, false},
      {"allocation refused", 1, true, false},
      {"lock refused", 1, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetFaults();
    if (c.refuseAlloc)
      FailCall(Call::kGlobalAlloc);
    {
      ScopedBlock scoped(32);
      EXPECT_EQ(scoped.made(), !c.refuseAlloc);
      // The lock inside BlockAlloc is the first; the guard's is the second.
      if (c.refuseLock)
        FailCall(Call::kGlobalLock);
      std::uint8_t* first = nullptr;
      for (int i = 0; i < c.locks; ++i) {
        std::uint8_t* data = scoped.Lock();
        if (i == 0)
          first = data;
        EXPECT_EQ(data, first) << "Lock moved the data";
      }
      if (c.locks > 0 && !c.refuseAlloc && !c.refuseLock) {
        ASSERT_NE(first, nullptr);
        std::memset(first, 0x3C, 32);
      }
      if (c.refuseAlloc || c.refuseLock) {
        EXPECT_EQ(first, nullptr);
      }
    }
    test::ExpectNothingLeft(before_);
    EXPECT_EQ(CallCount(Call::kGlobalLock) - CallCount(Call::kGlobalUnlock),
              c.refuseAlloc ? 0 : (c.refuseLock ? 1 : 0))
        << "locks and unlocks do not pair up";
  }
}

#endif  // WINKERNEL_FAULT_SEAM

}  // namespace
}  // namespace dib::hostio
