// test_interface.cpp: the entries that do their whole work at the boundary
// (LibMain, GETWRITERCAPABILITY, WRITEBITMAP) and the callback substitution
// with its forwarding function. The saved progress function and user value
// are module-wide, so every test starts from a known state: a substitution
// with a null function.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "dib.h"
#include "tests/support/dib_builder.h"
#include "tests/support/host_file.h"
#include "tests/support/record_checks.h"
#include "tests/support/temp_dir.h"

#ifdef WINKERNEL_FAULT_SEAM
#include "winkernel/testing.h"
#endif

namespace dib {
namespace {

// What the host's progress functions were called with.
struct Seen {
  char function;
  std::int32_t user;
  std::int32_t progress;
};
std::vector<Seen> calls;

std::int32_t HostA(std::int32_t user, std::int32_t progress) {
  calls.push_back({'A', user, progress});
  return 0x0A000000 + progress;
}
std::int32_t HostB(std::int32_t user, std::int32_t progress) {
  calls.push_back({'B', user, progress});
  return -0x0B000000 + progress;
}

class InterfaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CallbackRecord none{nullptr, 0};
    ASSERT_EQ(WRITEBITMAP(0, 0, &none), -1);
    forwarder_ = none.progress;
    ASSERT_NE(forwarder_, nullptr);
    calls.clear();
  }

  // Calls through the record the way a host would, and returns what the
  // host function saw (or nothing when none was called).
  static std::vector<Seen> CallThrough(const CallbackRecord& record,
                                       std::int32_t first,
                                       std::int32_t progress,
                                       std::int32_t* result) {
    calls.clear();
    *result = record.progress(first, progress);
    return calls;
  }

  // The module's forwarding function, as the record holds it after any
  // substitution.
  DibProgressProc forwarder_ = nullptr;
};

bool operator==(const Seen& a, const Seen& b) {
  return a.function == b.function && a.user == b.user &&
         a.progress == b.progress;
}
void PrintTo(const Seen& s, std::ostream* os) {
  *os << s.function << "(" << s.user << ", " << s.progress << ")";
}

TEST_F(InterfaceTest, LibMainReturns1) {
  CallbackRecord record{&HostA, 5};
  ASSERT_EQ(WRITEBITMAP(0, 0, &record), -1);
  // Instance handles that are no pointers, as a host may pass; never
  // dereferenced.
  // NOLINTBEGIN(performance-no-int-to-ptr)
  for (void* instance :
       {static_cast<void*>(nullptr), reinterpret_cast<void*>(std::intptr_t{1}),
        reinterpret_cast<void*>(std::intptr_t{-1})}) {
    // NOLINTEND(performance-no-int-to-ptr)
    EXPECT_EQ(LibMain(instance), 1);
  }
  // It has no effect on what was saved.
  std::int32_t result = 0;
  EXPECT_EQ(CallThrough(record, 0, 3, &result),
            (std::vector<Seen>{{'A', 5, 3}}));
}

TEST_F(InterfaceTest, GetWriterCapabilityIsAlways0) {
  const std::int32_t args[][2] = {
      {0, 0}, {0, 7}, {1, 0}, {-1, -1}, {INT32_MIN, INT32_MAX}, {42, 42}};
  for (const auto& a : args) {
    SCOPED_TRACE(std::to_string(a[0]) + ", " + std::to_string(a[1]));
    EXPECT_EQ(GETWRITERCAPABILITY(a[0], a[1]), 0);
  }
}

// WRITEBITMAP refuses (-1), leaves the record holding the forwarding
// function, and saves the record's former function and user value: a call
// through the record reaches the host function with the user value, the
// first argument ignored, and returns what the host function returned.
TEST_F(InterfaceTest, WriteBitmapSubstitutes) {
#ifdef WINKERNEL_FAULT_SEAM
  winkernel::testing::ResetFaults();
  const test::KernelSnapshot before = test::KernelSnapshot::Take();
#endif
  CallbackRecord record{&HostA, 1234};
  EXPECT_EQ(WRITEBITMAP(7, 8, &record), -1);
  EXPECT_NE(DibProgressProc{record.progress}, &HostA);
  EXPECT_NE(DibProgressProc{record.progress}, nullptr);
  EXPECT_EQ(DibProgressProc{record.progress}, forwarder_);
  EXPECT_EQ(std::int32_t{record.userValue}, 1234)
      << "the user value was written";
#ifdef WINKERNEL_FAULT_SEAM
  // Nothing else happens: no file, no block.
  for (const auto call : {winkernel::testing::Call::kLopen,
                          winkernel::testing::Call::kGlobalAlloc}) {
    EXPECT_EQ(winkernel::testing::CallCount(call), 0);
  }
  test::ExpectNothingLeft(before);
#endif

  for (const std::int32_t first : {0, 1, -1, 0x7FFFFFFF}) {
    SCOPED_TRACE("first argument " + std::to_string(first));
    std::int32_t result = 0;
    EXPECT_EQ(CallThrough(record, first, 9, &result),
              (std::vector<Seen>{{'A', 1234, 9}}));
    EXPECT_EQ(result, 0x0A000009);
  }
}

// The forwarding function takes the low 16 bits of its progress argument
// as signed.
TEST_F(InterfaceTest, ProgressIsNarrowedWithSign) {
  struct Case {
    std::int32_t progress;
    std::int32_t want;
  };
  const Case cases[] = {
      {0x18000, -32768}, {0xFFFF, -1},     {0x7FFF, 32767},
      {0x10000, 0},      {-1, -1},         {0x12345, 0x2345},
      {INT32_MIN, 0},    {-32768, -32768}, {0, 0},
  };
  CallbackRecord record{&HostB, -7};
  ASSERT_EQ(WRITEBITMAP(0, 0, &record), -1);
  for (const Case& c : cases) {
    SCOPED_TRACE("progress " + std::to_string(c.progress));
    std::int32_t result = 0;
    EXPECT_EQ(CallThrough(record, 0, c.progress, &result),
              (std::vector<Seen>{{'B', -7, c.want}}));
    EXPECT_EQ(result, -0x0B000000 + c.want);
  }
}

// With no host function saved, the forwarding function calls nothing and
// returns 0.
TEST_F(InterfaceTest, ForwardingWithoutAHostFunction) {
  CallbackRecord record{nullptr, 99};
  ASSERT_EQ(WRITEBITMAP(0, 0, &record), -1);
  ASSERT_NE(DibProgressProc{record.progress}, nullptr);
  std::int32_t result = -1;
  EXPECT_TRUE(CallThrough(record, 0, 5, &result).empty());
  EXPECT_EQ(result, 0);

  // A null function replaces one saved before it.
  CallbackRecord withHost{&HostA, 1};
  ASSERT_EQ(WRITEBITMAP(0, 0, &withHost), -1);
  CallbackRecord withNull{nullptr, 2};
  ASSERT_EQ(WRITEBITMAP(0, 0, &withNull), -1);
  EXPECT_TRUE(CallThrough(withHost, 0, 5, &result).empty());
  EXPECT_EQ(result, 0);
}

// The saved pair is module-wide and the last substitution wins, whichever
// record a later call goes through.
TEST_F(InterfaceTest, LastCallWins) {
  CallbackRecord first{&HostA, 1};
  CallbackRecord second{&HostB, 2};
  ASSERT_EQ(WRITEBITMAP(0, 0, &first), -1);
  ASSERT_EQ(WRITEBITMAP(0, 0, &second), -1);
  std::int32_t result = 0;
  EXPECT_EQ(CallThrough(first, 0, 4, &result),
            (std::vector<Seen>{{'B', 2, 4}}));
  EXPECT_EQ(CallThrough(second, 0, 4, &result),
            (std::vector<Seen>{{'B', 2, 4}}));
}

// A record handed in again already holds the forwarding function. The call
// through it must reach the host function last supplied, once, with the
// user value the record holds now, and never the forwarding function itself
// (which would call itself without end).
TEST_F(InterfaceTest, RecordHandedInAgain) {
  CallbackRecord record{&HostA, 1};
  ASSERT_EQ(WRITEBITMAP(0, 0, &record), -1);
  std::int32_t result = 0;

  {
    SCOPED_TRACE("same record, twice");
    ASSERT_EQ(WRITEBITMAP(0, 0, &record), -1);
    EXPECT_EQ(DibProgressProc{record.progress}, forwarder_);
    EXPECT_EQ(CallThrough(record, 0, 6, &result),
              (std::vector<Seen>{{'A', 1, 6}}));
  }
  {
    SCOPED_TRACE("the host changed the user value only");
    record.userValue = 77;
    ASSERT_EQ(WRITEBITMAP(0, 0, &record), -1);
    EXPECT_EQ(CallThrough(record, 0, 6, &result),
              (std::vector<Seen>{{'A', 77, 6}}));
  }
  {
    SCOPED_TRACE("another record supplied a function in between");
    CallbackRecord other{&HostB, 2};
    ASSERT_EQ(WRITEBITMAP(0, 0, &other), -1);
    ASSERT_EQ(WRITEBITMAP(0, 0, &record), -1);
    EXPECT_EQ(CallThrough(record, 0, 6, &result),
              (std::vector<Seen>{{'B', 77, 6}}));
  }
  {
    SCOPED_TRACE("a fresh host function replaces it");
    record.progress = &HostA;
    record.userValue = 3;
    ASSERT_EQ(WRITEBITMAP(0, 0, &record), -1);
    EXPECT_EQ(CallThrough(record, 0, 6, &result),
              (std::vector<Seen>{{'A', 3, 6}}));
  }
}

// READBITMAP performs the same substitution before anything else, also
// when the file then fails to open.
TEST_F(InterfaceTest, ReadBitmapSubstitutesFirst) {
  test::TempDir dir;
  const std::string path = (dir.path() / "absent.dib").string();
  test::HostFile file(path);
  ImageRecord image{};
  CallbackRecord record{&HostB, 31};
  EXPECT_EQ(READBITMAP(file.handle(), &image, &record), -43);
  EXPECT_EQ(DibProgressProc{record.progress}, forwarder_);
  EXPECT_EQ(std::int32_t{record.userValue}, 31);
  std::int32_t result = 0;
  EXPECT_EQ(CallThrough(record, 0, 1, &result),
            (std::vector<Seen>{{'B', 31, 1}}));
}

// A null callback record is no substitution: both entries do the rest of
// their work (READBITMAP reads the picture) and the pair saved before
// stays, so a record substituted earlier still reaches its host function.
TEST_F(InterfaceTest, NullCallbackRecordSubstitutesNothing) {
  CallbackRecord earlier{&HostA, 5};
  ASSERT_EQ(WRITEBITMAP(0, 0, &earlier), -1);

  EXPECT_EQ(WRITEBITMAP(7, 8, nullptr), -1);

  test::TempDir dir;
  test::DibBuilder builder(3, 2, 8);
  builder.ClrUsed(2);
  test::HostFile file(dir.Write("null.dib", builder.Bytes()));
  const auto stride = static_cast<std::uint16_t>(builder.rowBytes());
  std::vector<std::uint8_t> pixels(std::size_t{2} * stride, 0);
  std::array<RGBQUAD, 2> colours{};
  ImageRecord image{};
  image.pixels = pixels.data();
  image.stride = stride;
  image.colours = colours.data();
  ASSERT_EQ(READBITMAP(file.handle(), &image, nullptr), 0);
  for (std::int64_t row = 0; row < 2; ++row)
    for (std::int64_t x = 0; x < stride; ++x)
      EXPECT_EQ(pixels[static_cast<std::size_t>(row * stride + x)],
                builder.RowByte(row, x))
          << "pixel byte " << x << " of stored row " << row;

  std::int32_t result = 0;
  EXPECT_EQ(CallThrough(earlier, 0, 3, &result),
            (std::vector<Seen>{{'A', 5, 3}}));
}

// Racers for the saved pair: one host function per thread, each knowing
// its own thread, and user values that name the thread that supplied them.
constexpr int kRacers = 16;
constexpr int kRacerShift = 20;  // user value: racer << 20 | round
std::atomic<int> forwarded{0};
std::atomic<int> torn{0};

template <int N>
std::int32_t Racer(std::int32_t user, std::int32_t /*progress*/) {
  forwarded.fetch_add(1, std::memory_order_relaxed);
  if ((user >> kRacerShift) != N)
    torn.fetch_add(1, std::memory_order_relaxed);
  return 0;
}

template <std::size_t... N>
constexpr std::array<DibProgressProc, sizeof...(N)> RacerTable(
    std::index_sequence<N...>) {
  return {&Racer<static_cast<int>(N)>...};
}
constexpr auto kRacerFunctions =
    RacerTable(std::make_index_sequence<kRacers>{});

// Hosts call from several threads. However their substitutions and
// forwarded calls interleave, each forwarded call reaches a host function
// with the user value supplied together with it: the last call wins, as a
// pair. Under the tsan preset a race on the pair is reported besides.
TEST_F(InterfaceTest, ThreadsNeverTearTheSavedPair) {
  constexpr int kRounds = 5000;
  forwarded = 0;
  torn = 0;
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  threads.reserve(kRacers);
  for (int t = 0; t < kRacers; ++t) {
    threads.emplace_back([t, &go] {
      while (!go.load())
        std::this_thread::yield();
      for (std::int32_t round = 0; round < kRounds; ++round) {
        CallbackRecord record{kRacerFunctions[static_cast<std::size_t>(t)],
                              (t << kRacerShift) | round};
        WRITEBITMAP(0, 0, &record);
        record.progress(0, round);
      }
    });
  }
  go = true;
  for (std::thread& thread : threads)
    thread.join();
  EXPECT_EQ(torn.load(), 0) << "forwarded calls with another call's value";
  EXPECT_EQ(forwarded.load(), kRacers * kRounds)
      << "a forwarded call found no host function";
}

// The host function is called with nothing of the module held: another
// thread substitutes and forwards while a host function is still running.
TEST_F(InterfaceTest, HostFunctionRunsWithNothingHeld) {
  static std::future<void> other;
  static bool otherDone = false;
  struct Host {
    static std::int32_t Outer(std::int32_t, std::int32_t) {
      other = std::async(std::launch::async, [] {
        CallbackRecord inner{&HostA, 9};
        WRITEBITMAP(0, 0, &inner);
        inner.progress(0, 1);
      });
      otherDone =
          other.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
      return 0;
    }
  };
  CallbackRecord record{&Host::Outer, 1};
  ASSERT_EQ(WRITEBITMAP(0, 0, &record), -1);
  record.progress(0, 0);
  other.wait();
  EXPECT_TRUE(otherDone) << "the other thread waited for the host function";
  EXPECT_EQ(calls, (std::vector<Seen>{{'A', 9, 1}}));
}

}  // namespace
}  // namespace dib
