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

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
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

// Every pair of named modes, the second opened while the first is held,
// against the Win32 rule itself: the second open succeeds only when neither
// denies what the other does. OF_SHARE_COMPAT denies nothing, as
// OF_SHARE_DENY_NONE.
TEST_F(WinKernelFiles, EveryPairOfNamedModesFollowsTheShareRule) {
  struct Named {
    std::int32_t mode;
    bool reads, writes, deniesRead, deniesWrite;
  };
  std::vector<Named> named;
  for (const std::int32_t access : {OF_READ, OF_WRITE, OF_READWRITE}) {
    const bool reads = access != OF_WRITE;
    const bool writes = access != OF_READ;
    named.push_back({access | OF_SHARE_COMPAT, reads, writes, false, false});
    named.push_back({access | OF_SHARE_DENY_NONE, reads, writes, false, false});
    named.push_back({access | OF_SHARE_DENY_READ, reads, writes, true, false});
    named.push_back({access | OF_SHARE_DENY_WRITE, reads, writes, false, true});
    named.push_back({access | OF_SHARE_EXCLUSIVE, reads, writes, true, true});
  }
  const auto denies = [](const Named& a, const Named& b) {
    return (a.deniesRead && b.reads) || (a.deniesWrite && b.writes);
  };
  for (const Named& first : named) {
    for (const Named& second : named) {
      SCOPED_TRACE(std::to_string(first.mode) + " held, then " +
                   std::to_string(second.mode));
      Opened held(path_, first.mode);
      ASSERT_TRUE(held.ok());
      Opened other(path_, second.mode);
      EXPECT_EQ(other.ok(), !denies(first, second) && !denies(second, first));
    }
  }
}

// The modes between the named ones open too, as Win32 maps them: access 3
// grants neither reading nor writing and is left out of sharing, whatever
// its share bits; the share values 0x50 to 0x70 share as
// OF_SHARE_DENY_NONE; a bit outside 0x73 changes nothing. Each case names
// the named mode it must act as (or none), against a second open of every
// named mode made after it and before it.
TEST_F(WinKernelFiles, UndefinedModesOpenAsWin32MapsThem) {
  constexpr std::int32_t kNoAccess = -1;
  constexpr std::int32_t kOfCreate = 0x1000;
  constexpr std::int32_t kTopBit = INT32_MIN;
  const struct {
    const char* name;
    std::int32_t mode;
    std::int32_t actsAs;  // a named mode, or kNoAccess
  } cases[] = {
      {"access 3", 3, kNoAccess},
      {"access 3, exclusive", 3 | OF_SHARE_EXCLUSIVE, kNoAccess},
      {"access 3, deny read", 3 | OF_SHARE_DENY_READ, kNoAccess},
      {"access 3, share 0x50", 3 | 0x50, kNoAccess},
      {"read, share 0x50", OF_READ | 0x50, OF_READ | OF_SHARE_DENY_NONE},
      {"write, share 0x60", OF_WRITE | 0x60, OF_WRITE | OF_SHARE_DENY_NONE},
      {"read-write, share 0x70", OF_READWRITE | 0x70,
       OF_READWRITE | OF_SHARE_DENY_NONE},
      {"read, bit 0x80", OF_READ | 0x80, OF_READ},
      {"write, deny write, bit 0x80", OF_WRITE | OF_SHARE_DENY_WRITE | 0x80,
       OF_WRITE | OF_SHARE_DENY_WRITE},
      {"read, OF_CREATE", OF_READ | kOfCreate, OF_READ},
      {"read, exclusive, OF_CREATE", OF_SHARE_EXCLUSIVE | kOfCreate,
       OF_SHARE_EXCLUSIVE},
      {"read, top bit", kTopBit, OF_READ},
      {"write, exclusive, top bit", kTopBit | OF_WRITE | OF_SHARE_EXCLUSIVE,
       OF_WRITE | OF_SHARE_EXCLUSIVE},
  };
  std::vector<std::int32_t> named;
  for (const std::int32_t access : {OF_READ, OF_WRITE, OF_READWRITE}) {
    for (const std::int32_t share :
         {OF_SHARE_COMPAT, OF_SHARE_EXCLUSIVE, OF_SHARE_DENY_WRITE,
          OF_SHARE_DENY_READ, OF_SHARE_DENY_NONE}) {
      named.push_back(access | share);
    }
  }
  // Whether a second open of other succeeds while mode is held, with mode
  // opened first (or second).
  const auto coexists = [this](std::int32_t mode, std::int32_t other,
                               bool modeFirst) {
    Opened first(path_, modeFirst ? mode : other);
    EXPECT_TRUE(first.ok());
    Opened second(path_, modeFirst ? other : mode);
    return second.ok();
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      Opened file(path_, c.mode);
      ASSERT_TRUE(file.ok());
      const bool reads = c.actsAs != kNoAccess && (c.actsAs & 0x03) != OF_WRITE;
      std::uint8_t byte = 0;
      EXPECT_EQ(_lread(file.get(), &byte, 1), reads ? 1u : kReadError);
      if (!reads) {
        EXPECT_EQ(_lread(file.get(), &byte, 0), kReadError)
            << "no read access fails even a read of nothing";
      }
      EXPECT_EQ(_llseek(file.get(), 7, FILE_BEGIN), 7) << "every handle seeks";
      EXPECT_EQ(_llseek(file.get(), 0, FILE_END), 100);
    }
    for (const std::int32_t other : named) {
      SCOPED_TRACE(other);
      for (const bool modeFirst : {true, false}) {
        SCOPED_TRACE(modeFirst ? "held first" : "opened second");
        const bool want =
            c.actsAs == kNoAccess || coexists(c.actsAs, other, modeFirst);
        EXPECT_EQ(coexists(c.mode, other, modeFirst), want);
      }
    }
  }

  // OF_CREATE means nothing to _lopen: a missing file stays missing.
  const auto missing = dir_.path() / "absent.bin";
  Opened created(missing.string(), OF_READWRITE | kOfCreate);
  EXPECT_FALSE(created.ok());
  EXPECT_FALSE(std::filesystem::exists(missing));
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

// Counts far beyond 16 bits, as the module's row reads make them: on a
// handle that reads ahead (read only, denying writes) and on one that does
// not, from the start and behind reads the read-ahead buffer serves, a
// count of exactly the bytes left and one beyond them, into a buffer as
// large as the count. Then the end of the file.
TEST_F(WinKernelFiles, LargeReadsDeliverTheRestOfTheFile) {
  const std::vector<std::uint8_t> big = Pattern((std::size_t{3} << 20) + 17);
  const std::string path = dir_.Write("big.bin", big);
  for (const std::int32_t mode :
       {OF_READ, OF_READ | OF_SHARE_EXCLUSIVE, OF_READ | OF_SHARE_DENY_NONE}) {
    for (const std::uint32_t before : {0u, 40u, 40u + 1024u}) {
      for (const std::uint32_t beyond : {0u, 1000u, 5u << 20}) {
        SCOPED_TRACE("mode " + std::to_string(mode) + ", after " +
                     std::to_string(before) + " bytes, " +
                     std::to_string(beyond) + " more asked than left");
        Opened file(path, mode);
        ASSERT_TRUE(file.ok());
        std::vector<std::uint8_t> head(1024);
        if (before >= 40) {
          ASSERT_EQ(_lread(file.get(), head.data(), 40), 40u);
        }
        if (before > 40) {
          ASSERT_EQ(_lread(file.get(), head.data(), 1024), 1024u);
        }
        const std::uint32_t left =
            static_cast<std::uint32_t>(big.size()) - before;
        std::vector<std::uint8_t> buffer(std::size_t{left} + beyond + 16, 0xEE);
        ASSERT_EQ(_lread(file.get(), buffer.data(), left + beyond), left);
        EXPECT_EQ(0, std::memcmp(buffer.data(), big.data() + before, left));
        EXPECT_EQ(buffer[left], 0xEE) << "a read wrote past what it read";
        EXPECT_EQ(_lread(file.get(), buffer.data(), left + beyond), 0u);
      }
    }
  }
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

// Runs of seeks and reads against the file's bytes: every seek reports the
// position the origins give, every read delivers the bytes from there, on a
// handle that reads ahead (read only, denying writes) and on one that does
// not. Counts around the stand-in's page, refill and straight-read sizes;
// seeks back into what was just read, past the end, and before the start.
TEST_F(WinKernelFiles, SeekAndReadRunsDeliverTheFileBytes) {
  const std::vector<std::uint8_t> bytes = Pattern(150000);
  const std::string path = dir_.Write("runs.bin", bytes);
  const auto size = static_cast<std::int64_t>(bytes.size());
  const std::uint32_t counts[] = {1,     2,     40,    1024,  4095,
                                  4096,  4097,  16383, 16384, 16385,
                                  65535, 65536, 70000, 200000};
  for (const std::int32_t mode :
       {OF_READ | OF_SHARE_EXCLUSIVE, OF_READ | OF_SHARE_DENY_WRITE,
        OF_READ | OF_SHARE_DENY_NONE, OF_READWRITE | OF_SHARE_EXCLUSIVE}) {
    for (std::uint32_t seed = 1; seed <= 4; ++seed) {
      SCOPED_TRACE("mode " + std::to_string(mode) + ", run " +
                   std::to_string(seed));
      Opened file(path, mode);
      ASSERT_TRUE(file.ok());
      std::mt19937 gen(seed);
      // A number below n.
      const auto below = [&gen](std::int64_t n) {
        return static_cast<std::int64_t>(gen() % static_cast<std::uint32_t>(n));
      };
      std::int64_t at = 0;  // where the file stands
      for (int step = 0; step < 400; ++step) {
        SCOPED_TRACE("step " + std::to_string(step));
        const std::int64_t what = below(8);
        if (what < 4) {
          const std::uint32_t count =
              what == 0 ? static_cast<std::uint32_t>(1 + below(300))
                        : counts[below(std::size(counts))];
          std::vector<std::uint8_t> buffer(count + 16, 0xEE);
          const std::int64_t left = std::max<std::int64_t>(0, size - at);
          const auto want =
              static_cast<std::uint32_t>(std::min<std::int64_t>(count, left));
          ASSERT_EQ(_lread(file.get(), buffer.data(), count), want);
          ASSERT_TRUE(std::equal(
              buffer.begin(),
              buffer.begin() + static_cast<std::ptrdiff_t>(want),
              bytes.begin() + static_cast<std::ptrdiff_t>(want > 0 ? at : 0)));
          ASSERT_EQ(buffer[want], 0xEE) << "a read wrote past what it read";
          at += want;
          continue;
        }
        std::int32_t offset = 0;
        std::int32_t origin = FILE_BEGIN;
        std::int64_t from = 0;
        switch (what) {
          case 4:  // anywhere, past the end too
            offset = static_cast<std::int32_t>(below(size + 100));
            break;
          case 5:  // a little either way, before the start too
            offset = static_cast<std::int32_t>(below(9000) - 4500);
            origin = FILE_CURRENT;
            from = at;
            break;
          case 6:  // from the end, either way
            offset = static_cast<std::int32_t>(below(300) - 200);
            origin = FILE_END;
            from = size;
            break;
          default:  // report
            origin = FILE_CURRENT;
            from = at;
            break;
        }
        const std::int64_t target = from + offset;
        const std::int32_t want =
            target < 0 ? HFILE_ERROR : static_cast<std::int32_t>(target);
        ASSERT_EQ(_llseek(file.get(), offset, origin), want)
            << "offset " << offset << " from " << origin;
        if (want != HFILE_ERROR)
          at = target;
      }
    }
  }
}

// FILE_END is the size the file has now: a file that grew while open seeks
// to its new end, and reads go on into the new bytes, also after a read
// that met the old end.
TEST_F(WinKernelFiles, EndFollowsTheFileAsItGrows) {
  const std::vector<std::uint8_t> more = Pattern(150);
  std::vector<std::int32_t> modes = {OF_READ | OF_SHARE_DENY_NONE};
#ifndef _WIN32
  // The stand-in's shares bind only its own opens, so a stream may append
  // to a file it holds exclusively: the handle that reads ahead.
  modes.push_back(OF_READ | OF_SHARE_EXCLUSIVE);
#endif
  for (const std::int32_t mode : modes) {
    SCOPED_TRACE(mode);
    const std::string path = dir_.Write("grows.bin", bytes_);
    Opened file(path, mode);
    ASSERT_TRUE(file.ok());
    std::vector<std::uint8_t> buffer(200, 0xEE);
    ASSERT_EQ(_lread(file.get(), buffer.data(), 40), 40u);
    ASSERT_EQ(_lread(file.get(), buffer.data(), 100), 60u);
    ASSERT_EQ(_lread(file.get(), buffer.data(), 10), 0u);
    EXPECT_EQ(_llseek(file.get(), 0, FILE_END), 100);
    {
      std::ofstream out(path, std::ios::binary | std::ios::app);
      out.write(reinterpret_cast<const char*>(more.data() + 100), 50);
    }
    EXPECT_EQ(_llseek(file.get(), 0, FILE_CURRENT), 100);
    EXPECT_EQ(_llseek(file.get(), 0, FILE_END), 150);
    EXPECT_EQ(_llseek(file.get(), -50, FILE_END), 100);
    ASSERT_EQ(_lread(file.get(), buffer.data(), 200), 50u);
    EXPECT_EQ(0, std::memcmp(buffer.data(), more.data() + 100, 50));
    EXPECT_EQ(_lread(file.get(), buffer.data(), 1), 0u);
    EXPECT_EQ(_llseek(file.get(), -1, FILE_END), 149);
    ASSERT_EQ(_lread(file.get(), buffer.data(), 1), 1u);
    EXPECT_EQ(buffer[0], more[149]);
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

// GlobalSize is the bytes asked for, global or local (one heap), movable or
// fixed, locked or not. The 0-byte blocks are Win32's own: a movable one is
// born discarded (0), a fixed global one holds 1 byte, a fixed local one
// none. A handle that is none (null, freed) has 0.
TEST(WinKernelGlobal, SizeIsTheBytesOfTheBlock) {
  const struct {
    const char* name;
    bool local;
    std::uint32_t flags;
    std::size_t bytes;
    std::size_t want;
  } cases[] = {
      {"GMEM_MOVEABLE 1", false, GMEM_MOVEABLE, 1, 1},
      {"GMEM_MOVEABLE 9", false, GMEM_MOVEABLE, 9, 9},
      {"GMEM_MOVEABLE 31", false, GMEM_MOVEABLE, 31, 31},
      {"GHND 100000", false, GHND, 100000, 100000},
      {"GMEM_FIXED 17", false, GMEM_FIXED, 17, 17},
      {"GMEM_MOVEABLE 0", false, GMEM_MOVEABLE, 0, 0},
      {"GMEM_FIXED 0", false, GMEM_FIXED, 0, 1},
      {"LMEM_MOVEABLE 23", true, LMEM_MOVEABLE, 23, 23},
      {"LMEM_FIXED 10", true, LMEM_FIXED, 10, 10},
      {"LMEM_MOVEABLE 0", true, LMEM_MOVEABLE, 0, 0},
      {"LMEM_FIXED 0", true, LMEM_FIXED, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    void* block =
        c.local ? LocalAlloc(c.flags, c.bytes) : GlobalAlloc(c.flags, c.bytes);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(GlobalSize(block), c.want);
    if (GlobalLock(block) != nullptr) {
      EXPECT_EQ(GlobalSize(block), c.want) << "locked";
      GlobalUnlock(block);
    }
    const bool movable = (c.flags & GMEM_MOVEABLE) != 0;
    EXPECT_EQ(c.local ? LocalFree(block) : GlobalFree(block), nullptr);
    if (movable) {
      EXPECT_EQ(GlobalSize(block), 0u) << "freed";
    }
  }
  EXPECT_EQ(GlobalSize(nullptr), 0u);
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

// A movable local block is a handle, not a pointer; GlobalLock locks it (one
// heap, and the module links no LocalLock) and LocalFree frees it.
TEST(WinKernelLocal, MovableBlockIsAHandleThatLocalFreeFrees) {
  HLOCAL block = LocalAlloc(LMEM_MOVEABLE, 48);
  ASSERT_NE(block, nullptr);
  auto* data = static_cast<std::uint8_t*>(GlobalLock(block));
  ASSERT_NE(data, nullptr);
  EXPECT_NE(static_cast<void*>(data), block);
  std::memset(data, 0x3C, 48);
  EXPECT_EQ(GlobalLock(block), data);
  EXPECT_NE(GlobalUnlock(block), 0) << "one lock is still held";
  EXPECT_EQ(GlobalUnlock(block), 0);
  EXPECT_EQ(GlobalUnlock(block), 0) << "the block was not locked";
  const auto* again = static_cast<const std::uint8_t*>(GlobalLock(block));
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again[47], 0x3C);
  EXPECT_EQ(GlobalUnlock(block), 0);
  EXPECT_EQ(LocalFree(block), nullptr);
  EXPECT_EQ(GlobalLock(block), nullptr) << "freed";
  EXPECT_EQ(LocalFree(block), block) << "freed twice";

  HLOCAL empty = LocalAlloc(LMEM_MOVEABLE, 0);
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(GlobalLock(empty), nullptr) << "0 bytes: nothing to lock";
  EXPECT_EQ(LocalFree(empty), nullptr);
}

// ------------------------------------------------------------- both heaps

// Win32's obsolete flags are accepted and change nothing: without
// GMEM_MOVEABLE (LMEM_MOVEABLE) the block is fixed, its handle its pointer;
// only ZEROINIT zeroes.
TEST(WinKernelHeap, ObsoleteFlagsAreAcceptedAndChangeNothing) {
  const struct {
    const char* name;
    bool local;
    std::uint32_t flags;
  } cases[] = {
      {"GMEM_DISCARDABLE", false, GMEM_DISCARDABLE},
      {"GMEM_MOVEABLE | GMEM_DDESHARE", false, GMEM_MOVEABLE | GMEM_DDESHARE},
      {"GHND | GMEM_DISCARDABLE", false, GHND | GMEM_DISCARDABLE},
      {"GPTR and every other obsolete flag", false,
       GPTR | GMEM_NOCOMPACT | GMEM_NODISCARD | GMEM_NOT_BANKED | GMEM_SHARE |
           GMEM_NOTIFY},
      {"GHND and every obsolete flag", false,
       GHND | GMEM_NOCOMPACT | GMEM_NODISCARD | GMEM_DISCARDABLE | GMEM_LOWER |
           GMEM_DDESHARE | GMEM_NOTIFY},
      {"LMEM_MOVEABLE", true, LMEM_MOVEABLE},
      {"LHND", true, LHND},
      {"0x0100", true, 0x0100},
      {"LMEM_MOVEABLE | LMEM_DISCARDABLE", true,
       LMEM_MOVEABLE | LMEM_DISCARDABLE},
      {"LPTR and every obsolete flag", true,
       LPTR | LMEM_NOCOMPACT | LMEM_NODISCARD | LMEM_DISCARDABLE},
  };
  constexpr std::size_t kSize = 777;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    void* block =
        c.local ? LocalAlloc(c.flags, kSize) : GlobalAlloc(c.flags, kSize);
    ASSERT_NE(block, nullptr);
    auto* data = static_cast<std::uint8_t*>(GlobalLock(block));
    ASSERT_NE(data, nullptr);
    const bool movable = (c.flags & GMEM_MOVEABLE) != 0;
    EXPECT_EQ(static_cast<void*>(data) == block, !movable)
        << "a fixed block's handle is its pointer, a movable one's is not";
    if ((c.flags & GMEM_ZEROINIT) != 0) {
      std::size_t nonzero = 0;
      for (std::size_t i = 0; i < kSize; ++i)
        nonzero += data[i] != 0;
      EXPECT_EQ(nonzero, 0u);
    }
    std::memset(data, 0x6B, kSize);
    GlobalUnlock(block);  // fixed or last lock: the answer says nothing here
    EXPECT_EQ(c.local ? LocalFree(block) : GlobalFree(block), nullptr);
  }
}

// Global and local blocks are one heap: each free releases the other's
// blocks, locked or not, and the block is gone after it. (A second free of a
// fixed block is the stand-in's test alone: the real heap need not notice.)
TEST(WinKernelHeap, EachFreeReleasesTheOtherFamilysBlocks) {
  const struct {
    const char* name;
    bool localAlloc;
    bool movable;
    bool locked;
  } cases[] = {
      {"GlobalFree of a fixed local block", true, false, false},
      {"GlobalFree of a movable local block", true, true, false},
      {"GlobalFree of a locked movable local block", true, true, true},
      {"LocalFree of a fixed global block", false, false, false},
      {"LocalFree of a movable global block", false, true, false},
      {"LocalFree of a locked movable global block", false, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::uint32_t flags = c.movable ? GMEM_MOVEABLE : GMEM_FIXED;
    void* block = c.localAlloc ? LocalAlloc(flags, 24) : GlobalAlloc(flags, 24);
    ASSERT_NE(block, nullptr);
    if (c.locked) {
      ASSERT_NE(GlobalLock(block), nullptr);
    }
    // Freed by the other family's function.
    EXPECT_EQ(c.localAlloc ? GlobalFree(block) : LocalFree(block), nullptr);
    if (c.movable) {
      EXPECT_EQ(GlobalLock(block), nullptr) << "the block must be gone";
      EXPECT_EQ(GlobalFree(block), block) << "freed twice";
      EXPECT_EQ(LocalFree(block), block) << "freed twice";
    }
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

// Choice: a flag bit outside GMEM_VALID_FLAGS (LMEM_VALID_FLAGS) fails the
// allocation. Wine ignores such bits; the masks are the Windows headers'.
TEST(WinKernelStandIn, RefusesFlagsOutsideTheValidMasks) {
  const struct {
    const char* name;
    bool local;
    std::uint32_t flags;
  } cases[] = {
      {"GMEM_MODIFY", false, 0x0080},  // a GlobalReAlloc flag
      {"GMEM_MOVEABLE | 0x8000", false, GMEM_MOVEABLE | 0x8000},
      {"bit 16", false, 0x10000},
      {"top bit", false, 0x80000000u},
      {"LMEM_MODIFY", true, 0x0080},
      {"GMEM_DDESHARE", true, GMEM_DDESHARE},  // no local flag
      {"LMEM_MOVEABLE | GMEM_NOT_BANKED", true, LMEM_MOVEABLE | 0x1000},
      {"top bit", true, 0x80000000u},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.local ? "LocalAlloc" : "GlobalAlloc");
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.local ? LocalAlloc(c.flags, 16) : GlobalAlloc(c.flags, 16),
              nullptr);
  }
  EXPECT_EQ(wt::LiveGlobalBlocks(), 0u);
  EXPECT_EQ(wt::LiveLocalBlocks(), 0u);
  // The masks themselves are accepted.
  HGLOBAL global = GlobalAlloc(GMEM_VALID_FLAGS, 16);
  EXPECT_NE(global, nullptr);
  EXPECT_EQ(GlobalFree(global), nullptr);
  HLOCAL local = LocalAlloc(LMEM_VALID_FLAGS, 16);
  EXPECT_NE(local, nullptr);
  EXPECT_EQ(LocalFree(local), nullptr);
}

// Handles that the heap never gave out are refused, never dereferenced, and
// so is a fixed block freed already, by either free.
TEST(WinKernelStandIn, RefusesForeignHandles) {
  int onStack = 0;
  void* foreign = &onStack;
  EXPECT_EQ(GlobalLock(foreign), nullptr);
  EXPECT_EQ(GlobalUnlock(foreign), 0);
  EXPECT_EQ(GlobalFree(foreign), foreign);
  EXPECT_EQ(LocalFree(foreign), foreign);
  EXPECT_EQ(GlobalSize(foreign), 0u);

  // Choice: a movable block's data is no handle of it; Wine's GlobalSize
  // answers for the data pointer of a movable block as for its handle.
  HGLOBAL movable = GlobalAlloc(GMEM_MOVEABLE, 12);
  ASSERT_NE(movable, nullptr);
  void* data = GlobalLock(movable);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(GlobalSize(data), 0u);
  EXPECT_EQ(GlobalSize(movable), 12u);
  GlobalUnlock(movable);
  EXPECT_EQ(GlobalFree(movable), nullptr);

  const struct {
    const char* name;
    bool localAlloc;
    bool localFree;
  } cases[] = {
      {"local, LocalFree", true, true},
      {"local, GlobalFree", true, false},
      {"global, GlobalFree", false, false},
      {"global, LocalFree", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    void* block =
        c.localAlloc ? LocalAlloc(LMEM_FIXED, 8) : GlobalAlloc(GMEM_FIXED, 8);
    ASSERT_NE(block, nullptr);
    ASSERT_EQ(c.localFree ? LocalFree(block) : GlobalFree(block), nullptr);
    EXPECT_EQ(LocalFree(block), block) << "freed twice";
    EXPECT_EQ(GlobalFree(block), block) << "freed twice";
    // Choice: a freed fixed block fails to lock. Win32 hands the stale
    // pointer back (the handle is the pointer); here a freed handle fails
    // everywhere.
    EXPECT_EQ(GlobalLock(block), nullptr) << "a freed fixed block";
    EXPECT_EQ(GlobalSize(block), 0u) << "a freed fixed block";
  }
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

  // Blocks count by the function that allocated them, whichever free
  // releases them.
  const struct {
    const char* name;
    bool localAlloc;
    std::uint32_t flags;
    bool localFree;
  } cases[] = {
      {"global, GlobalFree", false, GMEM_MOVEABLE, false},
      {"global, LocalFree", false, GMEM_FIXED, true},
      {"local, LocalFree", true, LMEM_FIXED, true},
      {"movable local, GlobalFree", true, LMEM_MOVEABLE, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    void* block =
        c.localAlloc ? LocalAlloc(c.flags, 8) : GlobalAlloc(c.flags, 8);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(wt::LiveGlobalBlocks(), c.localAlloc ? 0u : 1u);
    EXPECT_EQ(wt::LiveLocalBlocks(), c.localAlloc ? 1u : 0u);
    ASSERT_EQ(c.localFree ? LocalFree(block) : GlobalFree(block), nullptr);
    EXPECT_EQ(wt::LiveGlobalBlocks(), 0u);
    EXPECT_EQ(wt::LiveLocalBlocks(), 0u);
    EXPECT_EQ(c.localFree ? GlobalFree(block) : LocalFree(block), block)
        << "a refused free counts nothing";
    EXPECT_EQ(wt::LiveGlobalBlocks(), 0u);
    EXPECT_EQ(wt::LiveLocalBlocks(), 0u);
  }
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
      {"GlobalSize", wt::Call::kGlobalSize,
       [](const std::string&) {
         HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, 8);
         ASSERT_NE(block, nullptr);
         wt::FailCall(wt::Call::kGlobalSize);
         EXPECT_EQ(GlobalSize(block), 0u);
         EXPECT_EQ(GlobalSize(block), 8u);
         GlobalFree(block);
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
