// test_winkernel.cpp: the kernel functions the module calls, held to their
// Win32 behaviour. The first section uses only the Win32 signatures, so it
// builds against the real kernel32 as well as against the stand-in. The
// sections under WINKERNEL_FAULT_SEAM run on the stand-in only: where it is
// stricter than Win32 asks, and its fault seam (winkernel/testing.h).
#ifdef _WIN32
#include <windows.h>
#else
#include "winkernel.h"
#endif

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

#ifdef WINKERNEL_FAULT_SEAM
#include "winkernel/testing.h"
#endif

namespace {

using dib::test::TempDir;

constexpr auto kReadError = static_cast<std::uint32_t>(HFILE_ERROR);

std::vector<std::uint8_t> Pattern(std::size_t size) {
  std::vector<std::uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i) {
    bytes[i] = static_cast<std::uint8_t>((i * 7 + i / 251 + 3) & 0xFF);
  }
  return bytes;
}

// Closes the handle it holds at the end of the test, whatever happened.
class Opened {
 public:
  Opened(const std::string& path, std::int32_t mode)
      : file_(_lopen(path.c_str(), mode)) {}
  Opened(const Opened&) = delete;
  Opened& operator=(const Opened&) = delete;
  ~Opened() { Close(); }
  HFILE get() const { return file_; }
  bool ok() const { return file_ != HFILE_ERROR; }
  std::int32_t Close() {
    if (file_ == HFILE_ERROR)
      return 0;
    const std::int32_t result = _lclose(file_);
    file_ = HFILE_ERROR;
    return result;
  }

 private:
  HFILE file_;
};

class WinKernelFiles : public ::testing::Test {
 protected:
  TempDir dir_;
  std::vector<std::uint8_t> bytes_ = Pattern(100);
  std::string path_ = dir_.Write("hundred.bin", bytes_);
};

// ---------------------------------------------------------------- _lopen

TEST_F(WinKernelFiles, OpenStartsAtZeroAndClosesWithZero) {
  Opened file(path_, OF_READ);
  ASSERT_TRUE(file.ok());
  EXPECT_EQ(_llseek(file.get(), 0, FILE_CURRENT), 0);
  EXPECT_EQ(file.Close(), 0);
}

TEST_F(WinKernelFiles, OpenFailsOnMissingFileAndDirectory) {
  const struct {
    const char* name;
    std::string path;
  } cases[] = {
      {"missing file", (dir_.path() / "absent.bin").string()},
      {"directory", dir_.path().string()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const std::int32_t mode : {OF_READ, OF_READ | OF_SHARE_EXCLUSIVE,
                                    OF_READWRITE | OF_SHARE_DENY_NONE}) {
      SCOPED_TRACE(mode);
      Opened file(c.path, mode);
      EXPECT_EQ(file.get(), HFILE_ERROR);
    }
  }
}

// A second open of a held file, by another handle of the same process. The
// Win32 rule: it succeeds only when each open allows what the other does.
TEST_F(WinKernelFiles, ShareModesDecideTheSecondOpen) {
  constexpr std::int32_t R = OF_READ, W = OF_WRITE, RW = OF_READWRITE;
  constexpr std::int32_t kExcl = OF_SHARE_EXCLUSIVE;
  constexpr std::int32_t kNone = OF_SHARE_DENY_NONE;
  constexpr std::int32_t kDenyW = OF_SHARE_DENY_WRITE;
  constexpr std::int32_t kDenyR = OF_SHARE_DENY_READ;
  const struct {
    const char* name;
    std::int32_t first, second;
    bool opens;
  } cases[] = {
      {"exclusive refuses a shared read", R | kExcl, R | kNone, false},
      {"exclusive refuses a compat read", R | kExcl, R, false},
      {"exclusive refuses another exclusive", R | kExcl, R | kExcl, false},
      {"exclusive refuses a deny-write read", R | kExcl, R | kDenyW, false},
      {"exclusive write refuses a read", W | kExcl, R | kNone, false},
      {"exclusive read refuses a write", R | kExcl, W | kNone, false},
      {"a shared read refuses exclusive", R | kNone, R | kExcl, false},
      {"a compat read refuses exclusive", R, R | kExcl, false},
      {"a shared write refuses exclusive", W | kNone, W | kExcl, false},
      {"shared reads coexist", R | kNone, R | kNone, true},
      {"compat opens coexist", R, RW, true},
      {"deny-write reads coexist", R | kDenyW, R | kDenyW, true},
      {"deny-write refuses a write", R | kDenyW, W | kNone, false},
      {"a write refuses deny-write", RW | kNone, R | kDenyW, false},
      {"deny-read refuses a read", W | kDenyR, R | kNone, false},
      {"deny-read writes coexist", W | kDenyR, W | kDenyR, true},
      {"deny-read reader allows a writer", R | kDenyR, W | kNone, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Opened first(path_, c.first);
    ASSERT_TRUE(first.ok());
    {
      Opened second(path_, c.second);
      EXPECT_EQ(second.ok(), c.opens)
          << "have second open " << second.ok() << ", want " << c.opens;
    }
    ASSERT_EQ(first.Close(), 0);
    Opened after(path_, c.second);
    EXPECT_TRUE(after.ok()) << "the close must release the share mode";
  }
}

// ----------------------------------------------------------------- _lread

TEST_F(WinKernelFiles, ReadsAreFullThenShortThenEndOfFile) {
  Opened file(path_, OF_READ | OF_SHARE_DENY_NONE);
  ASSERT_TRUE(file.ok());
  std::vector<std::uint8_t> buffer(200, 0xEE);
  EXPECT_EQ(_lread(file.get(), buffer.data(), 0), 0u);
  EXPECT_EQ(_llseek(file.get(), 0, FILE_CURRENT), 0);

  ASSERT_EQ(_lread(file.get(), buffer.data(), 40), 40u);
  EXPECT_EQ(0, std::memcmp(buffer.data(), bytes_.data(), 40));
  EXPECT_EQ(buffer[40], 0xEE) << "a read wrote past its count";

  // 60 bytes are left: a count of 100 delivers them and no more.
  std::fill(buffer.begin(), buffer.end(), 0xEE);
  ASSERT_EQ(_lread(file.get(), buffer.data(), 100), 60u);
  EXPECT_EQ(0, std::memcmp(buffer.data(), bytes_.data() + 40, 60));
  EXPECT_EQ(buffer[60], 0xEE);

  EXPECT_EQ(_lread(file.get(), buffer.data(), 10), 0u);
  EXPECT_EQ(_lread(file.get(), buffer.data(), 0), 0u);
  EXPECT_EQ(_llseek(file.get(), 0, FILE_CURRENT), 100);
}

TEST_F(WinKernelFiles, ReadsOfEmptyFileDeliverNothing) {
  const std::string empty = dir_.Write("empty.bin", {});
  Opened file(empty, OF_READ);
  ASSERT_TRUE(file.ok());
  std::uint8_t byte = 0;
  EXPECT_EQ(_lread(file.get(), &byte, 1), 0u);
}

TEST_F(WinKernelFiles, LargeReadDeliversTheWholeFile) {
  const std::vector<std::uint8_t> big = Pattern((std::size_t{3} << 20) + 17);
  const std::string path = dir_.Write("big.bin", big);
  Opened file(path, OF_READ);
  ASSERT_TRUE(file.ok());
  std::vector<std::uint8_t> buffer(big.size() + 1000);
  const std::uint32_t count = static_cast<std::uint32_t>(buffer.size());
  ASSERT_EQ(_lread(file.get(), buffer.data(), count), big.size());
  EXPECT_EQ(0, std::memcmp(buffer.data(), big.data(), big.size()));
}

TEST_F(WinKernelFiles, ReadNeedsReadAccess) {
  std::uint8_t byte = 0;
  {
    Opened file(path_, OF_WRITE | OF_SHARE_DENY_NONE);
    ASSERT_TRUE(file.ok());
    EXPECT_EQ(_lread(file.get(), &byte, 1), kReadError);
  }
  Opened file(path_, OF_READWRITE | OF_SHARE_DENY_NONE);
  ASSERT_TRUE(file.ok());
  EXPECT_EQ(_lread(file.get(), &byte, 1), 1u);
  EXPECT_EQ(byte, bytes_[0]);
}

// ---------------------------------------------------------------- _llseek

TEST_F(WinKernelFiles, SeeksFromEachOrigin) {
  const struct {
    const char* name;
    std::int32_t from;  // the position before the seek
    std::int32_t offset, origin;
    std::int32_t want;  // the new position, or HFILE_ERROR
  } cases[] = {
      {"begin", 50, 10, FILE_BEGIN, 10},
      {"begin at 0", 50, 0, FILE_BEGIN, 0},
      {"begin past the end", 0, 150, FILE_BEGIN, 150},
      {"current forward", 10, 5, FILE_CURRENT, 15},
      {"current back to 0", 15, -15, FILE_CURRENT, 0},
      {"current 0 reports", 42, 0, FILE_CURRENT, 42},
      {"end", 0, 0, FILE_END, 100},
      {"end back", 0, -1, FILE_END, 99},
      {"end back to 0", 30, -100, FILE_END, 0},
      {"end past the end", 0, 10, FILE_END, 110},
      {"begin before the start", 50, -1, FILE_BEGIN, HFILE_ERROR},
      {"current before the start", 10, -11, FILE_CURRENT, HFILE_ERROR},
      {"end before the start", 10, -101, FILE_END, HFILE_ERROR},
      {"origin 3", 10, 0, 3, HFILE_ERROR},
      {"origin -1", 10, 0, -1, HFILE_ERROR},
  };
  Opened file(path_, OF_READ);
  ASSERT_TRUE(file.ok());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(_llseek(file.get(), c.from, FILE_BEGIN), c.from);
    EXPECT_EQ(_llseek(file.get(), c.offset, c.origin), c.want);
    const std::int32_t now = c.want == HFILE_ERROR ? c.from : c.want;
    EXPECT_EQ(_llseek(file.get(), 0, FILE_CURRENT), now)
        << "a failed seek must leave the position alone";
    // The next read starts at the position reported.
    std::uint8_t byte = 0;
    const std::uint32_t got = _lread(file.get(), &byte, 1);
    if (now < 100) {
      ASSERT_EQ(got, 1u);
      EXPECT_EQ(byte, bytes_[static_cast<std::size_t>(now)]);
    } else {
      EXPECT_EQ(got, 0u) << "past the end reads as end of file";
    }
  }
}

// --------------------------------------------------------- bad handles

// HFILE -1 is the real kernel's pseudo handle of the current process: no
// file, so seeking and reading fail, while closing it has no effect and
// succeeds (Win32 CloseHandle on a pseudo handle).
TEST_F(WinKernelFiles, MinusOneHandleIsNoFile) {
  for (const std::int32_t origin : {FILE_BEGIN, FILE_CURRENT, FILE_END}) {
    SCOPED_TRACE(origin);
    EXPECT_EQ(_llseek(HFILE_ERROR, 0, origin), HFILE_ERROR);
  }
  std::uint8_t byte = 0x77;
  EXPECT_EQ(_lread(HFILE_ERROR, &byte, 1), kReadError);
  EXPECT_EQ(_lread(HFILE_ERROR, &byte, 0), kReadError)
      << "the handle is judged before the count";
  EXPECT_EQ(byte, 0x77);
  EXPECT_EQ(_lclose(HFILE_ERROR), 0);

  // Closing -1 closed nothing of ours.
  Opened file(path_, OF_READ | OF_SHARE_EXCLUSIVE);
  ASSERT_TRUE(file.ok());
  EXPECT_EQ(_lclose(HFILE_ERROR), 0);
  EXPECT_EQ(_llseek(file.get(), 5, FILE_BEGIN), 5);
  Opened second(path_, OF_READ);
  EXPECT_FALSE(second.ok()) << "the file must still be held";
}

// ------------------------------------------------------------ global heap

TEST(WinKernelGlobal, MovableHandleIsNotItsDataAndLocksCount) {
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, 64);
  ASSERT_NE(block, nullptr);
  auto* data = static_cast<std::uint8_t*>(GlobalLock(block));
  ASSERT_NE(data, nullptr);
  EXPECT_NE(static_cast<void*>(data), block);
  for (int i = 0; i < 64; ++i)
    data[i] = static_cast<std::uint8_t>(i);

  // A locked block stays where it is.
  EXPECT_EQ(GlobalLock(block), data);
  EXPECT_NE(GlobalUnlock(block), 0) << "one lock is still held";
  EXPECT_EQ(GlobalUnlock(block), 0) << "the count is back to 0";
  EXPECT_EQ(GlobalUnlock(block), 0) << "the block was not locked";

  // The contents survive an unlock and a new lock, wherever the data is.
  auto* again = static_cast<std::uint8_t*>(GlobalLock(block));
  ASSERT_NE(again, nullptr);
  for (int i = 0; i < 64; ++i)
    ASSERT_EQ(again[i], i);
  EXPECT_EQ(GlobalUnlock(block), 0);
  EXPECT_EQ(GlobalFree(block), nullptr);
}

TEST(WinKernelGlobal, FreedHandleFailsToLockAndToFree) {
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, 16);
  ASSERT_NE(block, nullptr);
  ASSERT_EQ(GlobalFree(block), nullptr);
  EXPECT_EQ(GlobalLock(block), nullptr);
  EXPECT_EQ(GlobalFree(block), block);
}

TEST(WinKernelGlobal, LockedBlockIsFreed) {
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, 16);
  ASSERT_NE(block, nullptr);
  ASSERT_NE(GlobalLock(block), nullptr);
  EXPECT_EQ(GlobalFree(block), nullptr);
}

TEST(WinKernelGlobal, FixedBlockIsItsOwnPointer) {
  HGLOBAL block = GlobalAlloc(GMEM_FIXED, 32);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(GlobalLock(block), block);
  EXPECT_EQ(GlobalLock(block), block);
  std::memset(block, 0x5A, 32);
  EXPECT_NE(GlobalUnlock(block), 0) << "Win32 answers TRUE for fixed memory";
  EXPECT_EQ(GlobalFree(block), nullptr);
}

TEST(WinKernelGlobal, MovableBlockOfZeroBytesLocksToNull) {
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, 0);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(GlobalLock(block), nullptr);
  EXPECT_EQ(GlobalFree(block), nullptr);
}

TEST(WinKernelGlobal, ZeroInitZeroes) {
  const struct {
    const char* name;
    std::uint32_t flags;
  } cases[] = {{"GHND", GHND}, {"GPTR", GPTR}};
  constexpr std::size_t kSize = 4099;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HGLOBAL block = GlobalAlloc(c.flags, kSize);
    ASSERT_NE(block, nullptr);
    const auto* data = static_cast<const std::uint8_t*>(GlobalLock(block));
    ASSERT_NE(data, nullptr);
    std::size_t nonzero = 0;
    for (std::size_t i = 0; i < kSize; ++i)
      nonzero += data[i] != 0;
    EXPECT_EQ(nonzero, 0u);
    GlobalUnlock(block);  // fixed or last lock: the answer says nothing here
    EXPECT_EQ(GlobalFree(block), nullptr);
  }
}

// ------------------------------------------------------------- local heap

TEST(WinKernelLocal, FixedBlocksAllocateAndFree) {
  const struct {
    const char* name;
    std::uint32_t flags;
    bool zeroed;
  } cases[] = {{"LMEM_FIXED", LMEM_FIXED, false}, {"LPTR", LPTR, true}};
  constexpr std::size_t kSize = 333;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HLOCAL block = LocalAlloc(c.flags, kSize);
    ASSERT_NE(block, nullptr);
    auto* data = static_cast<std::uint8_t*>(block);
    if (c.zeroed) {
      std::size_t nonzero = 0;
      for (std::size_t i = 0; i < kSize; ++i)
        nonzero += data[i] != 0;
      EXPECT_EQ(nonzero, 0u);
    }
    std::memset(data, 0xA5, kSize);
    EXPECT_EQ(LocalFree(block), nullptr);
  }
}

#ifdef WINKERNEL_FAULT_SEAM

// ===================================================================
// The stand-in only: where it is stricter than the real kernel.
// ===================================================================

namespace wt = winkernel::testing;

// The real kernel hands a closed handle's number out again at once (Wine
// did so for the console between two checks), so only here is a closed
// handle sure to name nothing.
TEST_F(WinKernelFiles, StandInRefusesClosedHandles) {
  Opened closed(path_, OF_READ);
  ASSERT_TRUE(closed.ok());
  const HFILE stale = closed.get();
  ASSERT_EQ(closed.Close(), 0);
  for (const std::int32_t origin : {FILE_BEGIN, FILE_CURRENT, FILE_END}) {
    EXPECT_EQ(_llseek(stale, 0, origin), HFILE_ERROR);
  }
  std::uint8_t byte = 0x77;
  EXPECT_EQ(_lread(stale, &byte, 1), kReadError);
  EXPECT_EQ(_lread(stale, &byte, 0), kReadError);
  EXPECT_EQ(byte, 0x77);
  EXPECT_EQ(_lclose(stale), HFILE_ERROR);
  EXPECT_EQ(_lclose(0), HFILE_ERROR) << "standard input is no file of ours";
}

// Win32 accepts these modes (and makes something of them); the stand-in
// fails them, so that a mistaken mode shows at once.
TEST_F(WinKernelFiles, StandInRefusesUnknownModeBits) {
  const std::int32_t modes[] = {
      0x0003,            // no such access
      OF_READ | 0x0050,  // no such share mode
      OF_READ | 0x0060,  //
      OF_READ | 0x0070,  //
      OF_READ | 0x0080,  // a bit outside access and share
      OF_READ | 0x1000,  // an OpenFile action, not an _lopen mode
      static_cast<std::int32_t>(0x80000000u),
  };
  for (const std::int32_t mode : modes) {
    SCOPED_TRACE(mode);
    Opened file(path_, mode);
    EXPECT_EQ(file.get(), HFILE_ERROR);
  }
  EXPECT_EQ(wt::OpenFiles(), 0u);
}

// The real kernel moves there and reports the position wrapped negative.
TEST_F(WinKernelFiles, StandInRefusesPositionsPast31Bits) {
  constexpr std::int32_t kMax = INT32_MAX;
  const std::string path = dir_.Write("sparse.bin", {});
  std::filesystem::resize_file(path, std::uintmax_t{kMax} - 9);  // sparse
  Opened file(path, OF_READ);
  ASSERT_TRUE(file.ok());
  EXPECT_EQ(_llseek(file.get(), kMax, FILE_BEGIN), kMax);
  EXPECT_EQ(_llseek(file.get(), 1, FILE_CURRENT), HFILE_ERROR);
  EXPECT_EQ(_llseek(file.get(), 0, FILE_CURRENT), kMax);
  EXPECT_EQ(_llseek(file.get(), 9, FILE_END), kMax);
  EXPECT_EQ(_llseek(file.get(), 10, FILE_END), HFILE_ERROR);
  EXPECT_EQ(_llseek(file.get(), 0, FILE_CURRENT), kMax);
}

// The real kernel accepts the Win16 flags and LMEM_MOVEABLE.
TEST(WinKernelStandIn, RefusesUnknownAllocationFlags) {
  EXPECT_EQ(GlobalAlloc(0x0100, 16), nullptr);  // Win16 GMEM_DISCARDABLE
  EXPECT_EQ(GlobalAlloc(GMEM_MOVEABLE | 0x2000, 16), nullptr);
  EXPECT_EQ(LocalAlloc(LMEM_MOVEABLE, 16), nullptr);  // there is no LocalLock
  EXPECT_EQ(LocalAlloc(0x0100, 16), nullptr);
  EXPECT_EQ(wt::LiveGlobalBlocks(), 0u);
  EXPECT_EQ(wt::LiveLocalBlocks(), 0u);
}

// Handles that the heap never gave out are refused, never dereferenced.
TEST(WinKernelStandIn, RefusesForeignHandles) {
  int onStack = 0;
  void* foreign = &onStack;
  HLOCAL local = LocalAlloc(LMEM_FIXED, 8);
  ASSERT_NE(local, nullptr);
  HGLOBAL global = GlobalAlloc(GMEM_FIXED, 8);
  ASSERT_NE(global, nullptr);

  EXPECT_EQ(GlobalLock(foreign), nullptr);
  EXPECT_EQ(GlobalUnlock(foreign), 0);
  EXPECT_EQ(GlobalFree(foreign), foreign);
  EXPECT_EQ(LocalFree(foreign), foreign);
  // The two heaps are apart: a local block is no global one and back.
  EXPECT_EQ(GlobalFree(local), local);
  EXPECT_EQ(LocalFree(global), global);

  EXPECT_EQ(LocalFree(local), nullptr);
  EXPECT_EQ(LocalFree(local), local) << "freed twice";
  EXPECT_EQ(GlobalFree(global), nullptr);
  EXPECT_EQ(GlobalFree(global), global) << "freed twice";
  EXPECT_EQ(GlobalLock(global), nullptr) << "a freed fixed block";
}

// Many blocks alive at once, freed in an order unlike their allocation:
// every handle keeps finding its own data.
TEST(WinKernelStandIn, ManyBlocksKeepTheirOwnData) {
  constexpr int kCount = 3000;
  std::vector<HGLOBAL> blocks;
  for (int i = 0; i < kCount; ++i) {
    HGLOBAL block = GlobalAlloc(i % 3 == 0 ? GMEM_FIXED : GMEM_MOVEABLE, 8);
    ASSERT_NE(block, nullptr);
    auto* data = static_cast<std::int32_t*>(GlobalLock(block));
    ASSERT_NE(data, nullptr);
    *data = i;
    GlobalUnlock(block);
    blocks.push_back(block);
  }
  EXPECT_EQ(wt::LiveGlobalBlocks(), std::size_t{kCount});
  for (int pass = 0; pass < 2; ++pass) {
    for (int i = pass; i < kCount; i += 2) {
      HGLOBAL block = blocks[static_cast<std::size_t>(i)];
      const auto* data = static_cast<const std::int32_t*>(GlobalLock(block));
      ASSERT_NE(data, nullptr) << "block " << i;
      EXPECT_EQ(*data, i);
      GlobalUnlock(block);
      ASSERT_EQ(GlobalFree(block), nullptr) << "block " << i;
    }
  }
  EXPECT_EQ(wt::LiveGlobalBlocks(), 0u);

  // Churn: a few blocks stay alive while many come and go, so the table
  // fills with freed entries and must clean them out without losing any.
  constexpr int kKept = 5;
  HGLOBAL kept[kKept];
  for (int i = 0; i < kKept; ++i) {
    kept[i] = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, 4);
    ASSERT_NE(kept[i], nullptr);
    *static_cast<std::int32_t*>(GlobalLock(kept[i])) = 1000 + i;
    GlobalUnlock(kept[i]);
  }
  for (int round = 0; round < 20000; ++round) {
    HGLOBAL passing = GlobalAlloc(round % 2 ? GMEM_FIXED : GMEM_MOVEABLE, 4);
    ASSERT_NE(passing, nullptr);
    ASSERT_EQ(GlobalFree(passing), nullptr) << "round " << round;
  }
  for (int i = 0; i < kKept; ++i) {
    const auto* data = static_cast<const std::int32_t*>(GlobalLock(kept[i]));
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(*data, 1000 + i);
    GlobalUnlock(kept[i]);
    EXPECT_EQ(GlobalFree(kept[i]), nullptr);
  }
  EXPECT_EQ(wt::LiveGlobalBlocks(), 0u);
}

TEST(WinKernelStandIn, LockCountFollowsLocks) {
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, 8);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(wt::LockCount(block), 0u);
  ASSERT_NE(GlobalLock(block), nullptr);
  ASSERT_NE(GlobalLock(block), nullptr);
  ASSERT_NE(GlobalLock(block), nullptr);
  EXPECT_EQ(wt::LockCount(block), 3u);
  EXPECT_NE(GlobalUnlock(block), 0);
  EXPECT_EQ(wt::LockCount(block), 2u);
  EXPECT_NE(GlobalUnlock(block), 0);
  EXPECT_EQ(GlobalUnlock(block), 0);
  EXPECT_EQ(wt::LockCount(block), 0u);
  EXPECT_EQ(GlobalUnlock(block), 0);
  EXPECT_EQ(wt::LockCount(block), 0u) << "an extra unlock must not wrap";

  HGLOBAL fixed = GlobalAlloc(GMEM_FIXED, 8);
  ASSERT_NE(fixed, nullptr);
  ASSERT_NE(GlobalLock(fixed), nullptr);
  EXPECT_EQ(wt::LockCount(fixed), 0u) << "fixed memory has no lock count";
  EXPECT_EQ(GlobalFree(fixed), nullptr);
  EXPECT_EQ(GlobalFree(block), nullptr);
  EXPECT_EQ(wt::LockCount(block), 0u);
}

TEST_F(WinKernelFiles, LiveCountsTrackOpensAndBlocks) {
  ASSERT_EQ(wt::OpenFiles(), 0u);
  ASSERT_EQ(wt::LiveGlobalBlocks(), 0u);
  ASSERT_EQ(wt::LiveLocalBlocks(), 0u);
  {
    Opened held(path_, OF_READ | OF_SHARE_EXCLUSIVE);
    ASSERT_TRUE(held.ok());
    EXPECT_EQ(wt::OpenFiles(), 1u);
    Opened refused(path_, OF_READ);
    EXPECT_FALSE(refused.ok());
    Opened directory(dir_.path().string(), OF_READ);
    EXPECT_FALSE(directory.ok());
    EXPECT_EQ(wt::OpenFiles(), 1u) << "a refused open holds nothing";
  }
  EXPECT_EQ(wt::OpenFiles(), 0u);

  HGLOBAL global = GlobalAlloc(GMEM_MOVEABLE, 8);
  HLOCAL local = LocalAlloc(LMEM_FIXED, 8);
  EXPECT_EQ(wt::LiveGlobalBlocks(), 1u);
  EXPECT_EQ(wt::LiveLocalBlocks(), 1u);
  GlobalFree(global);
  LocalFree(local);
  EXPECT_EQ(wt::LiveGlobalBlocks(), 0u);
  EXPECT_EQ(wt::LiveLocalBlocks(), 0u);
}

// ===================================================================
// The fault seam.
// ===================================================================

class WinKernelSeam : public WinKernelFiles {
 protected:
  void SetUp() override { wt::ResetFaults(); }
  void TearDown() override { wt::ResetFaults(); }
};

// For each call kind: the chosen call fails the way testing.h promises and
// without side effects, and the next call of the same kind succeeds.
TEST_F(WinKernelSeam, EachCallKindFailsOnRequest) {
  using Check = void (*)(const std::string& path);
  const struct {
    const char* name;
    wt::Call call;
    Check check;
  } cases[] = {
      {"_lopen", wt::Call::kLopen,
       [](const std::string& path) {
         wt::FailCall(wt::Call::kLopen);
         EXPECT_EQ(_lopen(path.c_str(), OF_READ), HFILE_ERROR);
         EXPECT_EQ(wt::OpenFiles(), 0u);
         const HFILE file = _lopen(path.c_str(), OF_READ | OF_SHARE_EXCLUSIVE);
         ASSERT_NE(file, HFILE_ERROR) << "the failed open must hold nothing";
         EXPECT_EQ(_lclose(file), 0);
       }},
      {"_llseek", wt::Call::kLlseek,
       [](const std::string& path) {
         Opened file(path, OF_READ);
         ASSERT_TRUE(file.ok());
         ASSERT_EQ(_llseek(file.get(), 7, FILE_BEGIN), 7);
         wt::FailCall(wt::Call::kLlseek);
         EXPECT_EQ(_llseek(file.get(), 20, FILE_BEGIN), HFILE_ERROR);
         EXPECT_EQ(_llseek(file.get(), 0, FILE_CURRENT), 7);
       }},
      {"_lread", wt::Call::kLread,
       [](const std::string& path) {
         Opened file(path, OF_READ);
         ASSERT_TRUE(file.ok());
         std::uint8_t buffer[10] = {};
         wt::FailCall(wt::Call::kLread);
         EXPECT_EQ(_lread(file.get(), buffer, 10), kReadError);
         EXPECT_EQ(_llseek(file.get(), 0, FILE_CURRENT), 0);
         EXPECT_EQ(_lread(file.get(), buffer, 10), 10u);
       }},
      {"_lclose", wt::Call::kLclose,
       [](const std::string& path) {
         const HFILE file = _lopen(path.c_str(), OF_READ | OF_SHARE_EXCLUSIVE);
         ASSERT_NE(file, HFILE_ERROR);
         wt::FailCall(wt::Call::kLclose);
         EXPECT_EQ(_lclose(file), HFILE_ERROR);
         EXPECT_EQ(wt::OpenFiles(), 1u);
         EXPECT_EQ(_llseek(file, 3, FILE_BEGIN), 3) << "still open";
         Opened other(path, OF_READ);
         EXPECT_FALSE(other.ok()) << "still held exclusively";
         EXPECT_EQ(_lclose(file), 0);
       }},
      {"GlobalAlloc", wt::Call::kGlobalAlloc,
       [](const std::string&) {
         wt::FailCall(wt::Call::kGlobalAlloc);
         EXPECT_EQ(GlobalAlloc(GMEM_MOVEABLE, 8), nullptr);
         EXPECT_EQ(wt::LiveGlobalBlocks(), 0u);
         HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, 8);
         EXPECT_NE(block, nullptr);
         GlobalFree(block);
       }},
      {"GlobalLock", wt::Call::kGlobalLock,
       [](const std::string&) {
         HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, 8);
         ASSERT_NE(block, nullptr);
         wt::FailCall(wt::Call::kGlobalLock);
         EXPECT_EQ(GlobalLock(block), nullptr);
         EXPECT_EQ(wt::LockCount(block), 0u);
         EXPECT_NE(GlobalLock(block), nullptr);
         EXPECT_EQ(wt::LockCount(block), 1u);
         GlobalFree(block);
       }},
      {"GlobalUnlock", wt::Call::kGlobalUnlock,
       [](const std::string&) {
         HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, 8);
         ASSERT_NE(block, nullptr);
         ASSERT_NE(GlobalLock(block), nullptr);
         ASSERT_NE(GlobalLock(block), nullptr);
         wt::FailCall(wt::Call::kGlobalUnlock);
         EXPECT_EQ(GlobalUnlock(block), 0);
         EXPECT_EQ(wt::LockCount(block), 2u);
         EXPECT_NE(GlobalUnlock(block), 0);
         EXPECT_EQ(wt::LockCount(block), 1u);
         GlobalFree(block);
       }},
      {"GlobalFree", wt::Call::kGlobalFree,
       [](const std::string&) {
         HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, 8);
         ASSERT_NE(block, nullptr);
         wt::FailCall(wt::Call::kGlobalFree);
         EXPECT_EQ(GlobalFree(block), block);
         EXPECT_EQ(wt::LiveGlobalBlocks(), 1u);
         EXPECT_NE(GlobalLock(block), nullptr) << "still allocated";
         EXPECT_EQ(GlobalFree(block), nullptr);
       }},
      {"LocalAlloc", wt::Call::kLocalAlloc,
       [](const std::string&) {
         wt::FailCall(wt::Call::kLocalAlloc);
         EXPECT_EQ(LocalAlloc(LMEM_FIXED, 8), nullptr);
         EXPECT_EQ(wt::LiveLocalBlocks(), 0u);
         HLOCAL block = LocalAlloc(LMEM_FIXED, 8);
         EXPECT_NE(block, nullptr);
         LocalFree(block);
       }},
      {"LocalFree", wt::Call::kLocalFree,
       [](const std::string&) {
         HLOCAL block = LocalAlloc(LMEM_FIXED, 8);
         ASSERT_NE(block, nullptr);
         wt::FailCall(wt::Call::kLocalFree);
         EXPECT_EQ(LocalFree(block), block);
         EXPECT_EQ(wt::LiveLocalBlocks(), 1u);
         EXPECT_EQ(LocalFree(block), nullptr);
       }},
  };
  static_assert(std::size(cases) == wt::kCallKinds);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    wt::ResetFaults();
    c.check(path_);
    EXPECT_GE(wt::CallCount(c.call), 2) << "every call is counted";
    EXPECT_EQ(wt::OpenFiles(), 0u);
    EXPECT_EQ(wt::LiveGlobalBlocks(), 0u);
    EXPECT_EQ(wt::LiveLocalBlocks(), 0u);
  }
}

TEST_F(WinKernelSeam, NthCallFailsAndOnlyThatOne) {
  Opened file(path_, OF_READ);
  ASSERT_TRUE(file.ok());
  wt::ResetFaults();
  wt::FailCall(wt::Call::kLread, 2);
  wt::FailCall(wt::Call::kLread, 4);
  std::uint8_t byte = 0;
  const std::uint32_t want[] = {1, kReadError, 1, kReadError, 1, 1};
  for (std::size_t i = 0; i < std::size(want); ++i) {
    SCOPED_TRACE(i + 1);
    EXPECT_EQ(_lread(file.get(), &byte, 1), want[i]);
  }
  EXPECT_EQ(wt::CallCount(wt::Call::kLread), 6);
  EXPECT_EQ(wt::CallCount(wt::Call::kLlseek), 0) << "counters stay apart";
  EXPECT_EQ(_llseek(file.get(), 0, FILE_CURRENT), 4);
}

TEST_F(WinKernelSeam, ResetDropsPendingFailuresAndCounts) {
  wt::FailCall(wt::Call::kGlobalAlloc, 1);
  wt::FailCall(wt::Call::kGlobalAlloc, 0);   // not "from now": ignored
  wt::FailCall(wt::Call::kGlobalAlloc, -3);  // likewise
  wt::ResetFaults();
  EXPECT_EQ(wt::CallCount(wt::Call::kGlobalAlloc), 0);
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, 8);
  EXPECT_NE(block, nullptr);
  EXPECT_EQ(wt::CallCount(wt::Call::kGlobalAlloc), 1);
  GlobalFree(block);
}

#endif  // WINKERNEL_FAULT_SEAM

}  // namespace
