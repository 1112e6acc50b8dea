// test_read_ahead.cpp: the stand-in's read-ahead. A handle opened for
// reading only, exclusively, reads ahead; one that lets others write does
// not. The same random run of reads and seeks (and injected failures) on
// both must give the same results and the same bytes. Only Win32 calls are
// made, so the test builds against the real kernel32 as well: there neither
// handle reads ahead, and the run shows that the real kernel gives the two
// handles the answers the stand-in's read-ahead is held to.
#ifdef _WIN32
#include <windows.h>
#else
#include "winkernel.h"
#endif

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <random>
#include <string>
#include <utility>

#include "tests/support/bytes.h"
#include "tests/support/record_checks.h"
#include "tests/support/temp_dir.h"

#ifdef WINKERNEL_FAULT_SEAM
#include "winkernel/testing.h"
#endif

namespace dib::test {
namespace {

class ReadAheadTest : public KernelCheckedTest {
 protected:
  TempDir dir_;
};

// A handle of _lopen, closed on every way out.
struct Handle {
  Handle(const std::string& path, std::int32_t mode)
      : h(_lopen(path.c_str(), mode)) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() {
    if (h != HFILE_ERROR) {
      EXPECT_EQ(_lclose(h), 0);
    }
  }
  HFILE h;
};

TEST_F(ReadAheadTest, DeliversWhatPlainReadsDeliver) {
  const Bytes file = RandomBytes(200000, 21);
  const std::string buffered = dir_.Write("buffered.bin", file);
  const std::string plain = dir_.Write("plain.bin", file);
  // Counts around the stand-in's page, refill and straight-read sizes.
  const std::uint32_t counts[] = {0,     1,     3,     40,    1024,  2048,
                                  4095,  4096,  4097,  16383, 16384, 16385,
                                  65535, 65536, 70000, 300000};
  // From the start: a byte, a read of each count, a seek of a byte or two
  // either way (or from the end), and another read.
  for (const std::uint32_t count : counts) {
    for (const std::int32_t step : {-2, -1, 0, 1, 2}) {
      for (const std::int32_t origin : {FILE_CURRENT, FILE_END}) {
        SCOPED_TRACE("read " + std::to_string(count) + ", seek " +
                     std::to_string(step) + " from " + std::to_string(origin));
        const Handle a(buffered, OF_READ | OF_SHARE_EXCLUSIVE);
        const Handle b(plain, OF_READ | OF_SHARE_DENY_NONE);
        Bytes ba(count + kGuard, kPrior);
        Bytes bb(count + kGuard, kPrior);
        ASSERT_EQ(_lread(a.h, ba.data(), 1), _lread(b.h, bb.data(), 1));
        ASSERT_EQ(_lread(a.h, ba.data(), count), _lread(b.h, bb.data(), count));
        ASSERT_EQ(_llseek(a.h, step, origin), _llseek(b.h, step, origin));
        ASSERT_EQ(_lread(a.h, ba.data(), 8), _lread(b.h, bb.data(), 8));
        ASSERT_TRUE(ba == bb) << Describe(ba, bb);
      }
    }
  }
  // Random runs of reads and seeks, with injected failures.
  for (std::uint32_t seed = 1; seed <= 12; ++seed) {
    SCOPED_TRACE("run " + std::to_string(seed));
    const Handle a(buffered, OF_READ | OF_SHARE_EXCLUSIVE);
    const Handle b(plain, OF_READ | OF_SHARE_DENY_NONE);
    ASSERT_NE(a.h, HFILE_ERROR);
    ASSERT_NE(b.h, HFILE_ERROR);
    std::mt19937 gen(seed);
    for (int step = 0; step < 1500; ++step) {
      const auto what = static_cast<unsigned>(gen() % 10);
      SCOPED_TRACE("step " + std::to_string(step) + ", op " +
                   std::to_string(what));
#ifdef WINKERNEL_FAULT_SEAM
      const bool fail = gen() % 25 == 0;
#endif
      const auto onBoth = [&](auto op) {
#ifdef WINKERNEL_FAULT_SEAM
        if (fail)
          winkernel::testing::FailCall(what < 6
                                           ? winkernel::testing::Call::kLread
                                           : winkernel::testing::Call::kLlseek);
#endif
        const auto ra = op(a.h);
#ifdef WINKERNEL_FAULT_SEAM
        if (fail)
          winkernel::testing::FailCall(what < 6
                                           ? winkernel::testing::Call::kLread
                                           : winkernel::testing::Call::kLlseek);
#endif
        const auto rb = op(b.h);
        return std::make_pair(ra, rb);
      };
      if (what < 6) {
        const std::uint32_t count =
            what < 2 ? static_cast<std::uint32_t>(gen() % 300)
                     : counts[gen() % std::size(counts)];
        Bytes ba(count + kGuard, kPrior);
        Bytes bb(count + kGuard, kPrior);
        const auto [ra, rb] = onBoth([&](HFILE h) {
          return _lread(h, (h == a.h ? ba : bb).data(), count);
        });
        ASSERT_EQ(ra, rb);
        ASSERT_TRUE(ba == bb) << Describe(ba, bb);
      } else {
        std::int32_t offset = 0;
        std::int32_t origin = FILE_BEGIN;
        switch (what) {
          case 6:  // anywhere, past the end too
            offset = static_cast<std::int32_t>(gen() % (file.size() + 100));
            break;
          case 7:  // back or forth, before the start too, or a byte or two
            origin = FILE_CURRENT;
            offset = gen() % 2 == 0
                         ? static_cast<std::int32_t>(gen() % 9000) - 4500
                         : static_cast<std::int32_t>(gen() % 7) - 3;
            break;
          case 8:  // from the end
            origin = FILE_END;
            offset = -static_cast<std::int32_t>(gen() % 5000);
            break;
          default:  // where is it
            origin = FILE_CURRENT;
            break;
        }
        const auto [ra, rb] =
            onBoth([&](HFILE h) { return _llseek(h, offset, origin); });
        ASSERT_EQ(ra, rb);
      }
    }
  }
}

}  // namespace
}  // namespace dib::test
