// test_contention: exclusive access under contention. Racers call
// GETBITMAPVALID, GETBITMAPINFO and READBITMAP on one file in loops, from
// two threads on two records and from two processes, while a host thread
// now and then holds the file exclusively itself. The suite is linked with
// _lopen and _lclose wrapped (-Wl,--wrap), so every open of the file, the
// module's and the host's, is counted in memory shared across the fork:
// between an open that succeeded and its close, no other open of the file
// may succeed. A racer that loses gets -504 (GETBITMAPVALID) or -43 (the
// others) and nothing else; one that wins gets the whole picture. Nobody
// leaves the file open or locked: a final exclusive open succeeds.
// Bounded in iterations and in time.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "dib.h"
#include "tests/support/dib_builder.h"
#include "tests/support/host_file.h"
#include "tests/support/temp_dir.h"
#include "winkernel/testing.h"

extern "C" HFILE __real__lopen(const char* path, int32_t mode);
extern "C" int32_t __real__lclose(HFILE file);

namespace {

constexpr int kMaxTracked = 64;

// Shared between the processes of one test: how many opens of the
// contended file are live, and whether two ever were at once.
struct Holders {
  std::atomic<int> live;
  std::atomic<int> overlaps;
  std::atomic<int> opens;
};
static_assert(std::atomic<int>::is_always_lock_free);

Holders* holders = nullptr;  // in MAP_SHARED memory, made before a fork
char contended[4096] = {};   // the file's path
std::atomic<HFILE> tracked[kMaxTracked];  // this process's live opens of it

}  // namespace

extern "C" HFILE __wrap__lopen(const char* path, int32_t mode) {
  const HFILE file = __real__lopen(path, mode);
  if (holders == nullptr || file == HFILE_ERROR || path == nullptr ||
      std::strcmp(path, contended) != 0) {
    return file;
  }
  holders->opens.fetch_add(1);
  if (holders->live.fetch_add(1) + 1 > 1)
    holders->overlaps.fetch_add(1);
  for (auto& slot : tracked) {
    HFILE empty = HFILE_ERROR;
    if (slot.compare_exchange_strong(empty, file))
      break;
  }
  return file;
}

extern "C" int32_t __wrap__lclose(HFILE file) {
  if (holders != nullptr && file != HFILE_ERROR) {
    for (auto& slot : tracked) {
      HFILE mine = file;
      if (slot.compare_exchange_strong(mine, HFILE_ERROR)) {
        // Counted out before the close lets anyone else in.
        holders->live.fetch_sub(1);
        break;
      }
    }
  }
  return __real__lclose(file);
}

namespace dib::test {
namespace {

using Clock = std::chrono::steady_clock;

// Each racer does at least kRounds rounds and goes on until it has won and
// lost, at most kMaxRounds rounds and until the deadline.
constexpr int kRounds = 300;
constexpr int kMaxRounds = 20000;
constexpr auto kDeadline = std::chrono::seconds(8);

struct Tally {
  std::atomic<int> wins{0};
  std::atomic<int> losses{0};
  std::atomic<int> wrong{0};  // any other status, or a win with wrong bytes
};

class Contention : public ::testing::Test {
 protected:
  void SetUp() override {
    for (auto& slot : tracked)
      slot.store(HFILE_ERROR);
    void* shared =
        mmap(nullptr, sizeof(Holders) + 2 * sizeof(Tally),
             PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(shared, MAP_FAILED);
    shared_ = shared;
    holders = new (shared) Holders{};
    tallies_[0] = new (static_cast<char*>(shared) + sizeof(Holders)) Tally{};
    tallies_[1] =
        new (static_cast<char*>(shared) + sizeof(Holders) + sizeof(Tally))
            Tally{};

    builder_.fields().clrUsed = 0;
    file_ = builder_.Bytes();
    path_ = dir_.Write("contended.dib", file_);
    ASSERT_LT(path_.size(), sizeof contended);
    std::memcpy(contended, path_.c_str(), path_.size() + 1);
    filesBefore_ = winkernel::testing::OpenFiles();
  }

  void TearDown() override {
    // Nobody left the file held: an exclusive open succeeds.
    const HFILE probe = _lopen(path_.c_str(), OF_READ | OF_SHARE_EXCLUSIVE);
    EXPECT_NE(probe, HFILE_ERROR) << "the file is still held";
    if (probe != HFILE_ERROR)
      _lclose(probe);
    EXPECT_EQ(holders->live.load(), 0);
    EXPECT_EQ(holders->overlaps.load(), 0)
        << "two opens of the file held it at once";
    EXPECT_EQ(winkernel::testing::OpenFiles(), filesBefore_);
    holders = nullptr;
    contended[0] = '\0';
    munmap(shared_, sizeof(Holders) + 2 * sizeof(Tally));
  }

  // One racer: loops over the three calls on its own record.
  void Race(Tally* tally, Clock::time_point deadline) const {
    HostFile record(path_);
    const std::int64_t stride = builder_.rowBytes();
    const std::int64_t height = builder_.fields().height;
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(stride * height));
    std::vector<std::uint8_t> colours(1024);
    const auto offset = static_cast<std::size_t>(builder_.PixelOffset());
    const std::vector<std::uint8_t> wantPixels(
        file_.begin() + static_cast<std::ptrdiff_t>(offset), file_.end());
    auto settle = [&](bool won, bool lost) {
      if (won)
        tally->wins.fetch_add(1);
      if (lost)
        tally->losses.fetch_add(1);
      if (!won && !lost)
        tally->wrong.fetch_add(1);
      // Closed again whatever happened.
      if (record.fileHandle() != -1)
        tally->wrong.fetch_add(1);
    };
    for (int i = 0; i < kMaxRounds && Clock::now() < deadline; ++i) {
      if (i >= kRounds && tally->wins.load() > 0 && tally->losses.load() > 0)
        break;
      const std::int32_t valid = GETBITMAPVALID(record.handle());
      settle(valid == 0, valid == DIB_PROBE_OPEN_FAILED);

      InfoRecord info{};
      const std::int32_t described = GETBITMAPINFO(record.handle(), &info);
      const bool rightInfo = info.width == builder_.fields().width &&
                             info.height == builder_.fields().height &&
                             info.depth == 8;
      settle(described == 0 && rightInfo, described == DIB_OPEN_FAILED);

      std::fill(pixels.begin(), pixels.end(), std::uint8_t{0xEE});
      ImageRecord image{};
      image.pixels = pixels.data();
      image.stride = static_cast<std::uint16_t>(stride);
      image.colours = reinterpret_cast<RGBQUAD*>(colours.data());
      CallbackRecord callbacks{nullptr, 0};
      const std::int32_t read = READBITMAP(record.handle(), &image, &callbacks);
      settle(read == 0 && pixels == wantPixels, read == DIB_OPEN_FAILED);
    }
  }

  // Holds the file exclusively until every racer has met it held (or the
  // deadline passed), then for a moment now and again, so that the racers
  // meet a holder as well as each other.
  void Hold(std::atomic<bool>* stop,
            std::atomic<int>* held,
            Clock::time_point deadline) const {
    const HFILE first = _lopen(path_.c_str(), OF_READ | OF_SHARE_EXCLUSIVE);
    if (first != HFILE_ERROR) {
      held->fetch_add(1);
      while (Clock::now() < deadline && (tallies_[0]->losses.load() == 0 ||
                                         tallies_[1]->losses.load() == 0)) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
      _lclose(first);
    }
    while (!stop->load()) {
      const HFILE file = _lopen(path_.c_str(), OF_READ | OF_SHARE_EXCLUSIVE);
      if (file != HFILE_ERROR) {
        held->fetch_add(1);
        std::this_thread::sleep_for(std::chrono::microseconds(300));
        _lclose(file);
      }
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  }

  void ExpectRaced(const Tally& t, const char* who) const {
    EXPECT_EQ(t.wrong.load(), 0)
        << who << ": a status other than success or the open "
        << "failure, a wrong picture, or a record left open";
    EXPECT_GT(t.wins.load(), 0) << who << " never got the file";
    EXPECT_GT(t.losses.load(), 0) << who << " never met the file held";
  }

  TempDir dir_;
  DibBuilder builder_{37, 23, 8};
  std::vector<std::uint8_t> file_;
  std::string path_;
  std::size_t filesBefore_ = 0;
  void* shared_ = nullptr;
  Tally* tallies_[2] = {};
};

TEST_F(Contention, TwoThreadsOnTwoRecordsTakeTheFileInTurn) {
  const auto deadline = Clock::now() + kDeadline;
  std::atomic<bool> stop{false};
  std::atomic<int> held{0};
  std::thread holder([&] { Hold(&stop, &held, deadline); });
  std::thread first([&] { Race(tallies_[0], deadline); });
  std::thread second([&] { Race(tallies_[1], deadline); });
  first.join();
  second.join();
  stop = true;
  holder.join();
  ExpectRaced(*tallies_[0], "the first thread");
  ExpectRaced(*tallies_[1], "the second thread");
  EXPECT_GT(held.load(), 0) << "the host never held the file";
  EXPECT_GT(holders->opens.load(), 0);
}

TEST_F(Contention, TwoProcessesTakeTheFileInTurn) {
  const auto deadline = Clock::now() + kDeadline;
  const pid_t child = fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    // The child races and reports through the shared tally only.
    Race(tallies_[1], deadline);
    _exit(0);
  }
  // The host's holder is this process's (a hold taken before the fork
  // would be shared with the child).
  std::atomic<bool> stop{false};
  std::atomic<int> held{0};
  std::thread holder([&] { Hold(&stop, &held, deadline); });
  Race(tallies_[0], deadline);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  stop = true;
  holder.join();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << "the child process failed";
  ExpectRaced(*tallies_[0], "the parent");
  ExpectRaced(*tallies_[1], "the child");
}

}  // namespace
}  // namespace dib::test
