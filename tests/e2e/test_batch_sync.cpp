// A batch's outputs reach the disk before they take their names, synced a
// group at a time: each file is written and its write-back started
// (sync_file_range), then one syncfs covers the group, then each is
// renamed. Seen through strace, where it is installed and may trace.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <map>
#include <thread>

#include "e2e.h"
#include "oracle.h"
#include "tests/support/dib_builder.h"

namespace dib::e2e {
namespace {

TEST(BatchSync, EachOutputIsSyncedBeforeItTakesItsNameOneSyncAGroup) {
  if (std::system("strace -V >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "strace is not installed (apt-get install strace)";
  test::TempDir dir;
  const auto out = dir.path() / "out";
  // Two groups: 64 files, then 6.
  constexpr int kFiles = 70;
  const std::vector<std::uint8_t> bytes = test::DibBuilder(8, 8, 24).Bytes();
  std::vector<std::string> args = {
      "/usr/bin/env",
      "strace",
      "-f",
      "-qq",
      "-o",
      (dir.path() / "trace").string(),
      "-e",
      std::string("trace=openat,fsync,fdatasync,syncfs,sync_file_range,") +
          "rename,renameat,renameat2",
      kDibtool,
      "topng",
      "-q",
      "-o",
      out.string()};
  for (int i = 0; i < kFiles; ++i)
    args.push_back(dir.Write("p" + std::to_string(i) + ".dib", bytes));
  RunOptions options;
  const char* asan = std::getenv("ASAN_OPTIONS");
  options.env = {"ASAN_OPTIONS=" +
                 (asan != nullptr ? std::string(asan) + ":" : std::string()) +
                 "detect_leaks=0"};
  const RunResult r = RunProgram(args, options);
  const std::vector<std::string> lines =
      Lines(ReadText((dir.path() / "trace").string()));

  // Each temporary file: the line of its open, of the start of its
  // write-back, of the first sync after that, of its rename.
  struct Temporary {
    std::string fd;
    std::size_t opened = 0, started = 0, synced = 0, renamed = 0;
  };
  std::map<std::string, Temporary> temporaries;
  std::size_t syncs = 0, fileSyncs = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    const std::size_t tag = line.find(".dibtool-");
    if (tag != std::string::npos && line.find("open") != std::string::npos) {
      const std::size_t quote = line.find('"', tag);
      const std::string name =
          line.substr(0, quote).substr(line.rfind('/', tag) + 1);
      temporaries[name] = {line.substr(line.rfind("= ") + 2), i + 1};
      continue;
    }
    if (line.find("syncfs(") != std::string::npos) {
      ++syncs;
      for (auto& [name, t] : temporaries)
        if (t.started != 0 && t.synced == 0)
          t.synced = i + 1;
      continue;
    }
    if (line.find("fsync(") != std::string::npos ||
        line.find("fdatasync(") != std::string::npos)
      ++fileSyncs;
    for (auto& [name, t] : temporaries) {
      if (t.started == 0 && t.opened != 0 &&
          line.find("sync_file_range(" + t.fd + ",") != std::string::npos)
        t.started = i + 1;
      if (t.renamed == 0 && line.find("rename") != std::string::npos &&
          line.find("/" + name + "\"") != std::string::npos)
        t.renamed = i + 1;
    }
  }
  if (r.exitCode != 0 && temporaries.empty())
    GTEST_SKIP() << "strace cannot trace here: " << r.err;
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::string trace = ReadText((dir.path() / "trace").string());
  ASSERT_EQ(temporaries.size(), std::size_t{kFiles}) << trace;
  for (const auto& [name, t] : temporaries) {
    SCOPED_TRACE(name);
    EXPECT_GT(t.started, t.opened);
    EXPECT_GT(t.synced, t.started) << "no sync after the file was written";
    EXPECT_GT(t.renamed, t.synced) << "named before it was synced";
  }
  EXPECT_EQ(syncs, 2u) << "one sync a group of 64";
  EXPECT_EQ(fileSyncs, 0u);
  for (int i = 0; i < kFiles; ++i)
    EXPECT_TRUE(
        std::filesystem::exists(out / ("p" + std::to_string(i) + ".png")));
}

// SIGKILL, which no handler sees, at moments through a batch: whatever
// stands under a final name is a whole PNG of the picture (hidden
// temporary files may stay behind; nothing else can be promised).
TEST(BatchSync, KilledBatchLeavesNoPartialPngUnderAName) {
  const test::DibBuilder picture =
      test::DibBuilder(300, 200, 24)
          .Pixels([](std::int64_t x, std::int64_t row) {
            return static_cast<std::uint32_t>((x * 2654435761u) ^
                                              (row * 40503u));
          });
  const std::vector<std::uint8_t> bytes = picture.Bytes();
  for (const int delayMs : {0, 40, 150, 400}) {
    SCOPED_TRACE("killed " + std::to_string(delayMs) +
                 " ms after the first file was made");
    test::TempDir dir;
    const auto out = dir.path() / "out";
    std::filesystem::create_directory(out);
    constexpr int kFiles = 100;
    std::vector<std::string> args = {kDibtool, "topng", "-q", "-o",
                                     out.string()};
    for (int i = 0; i < kFiles; ++i)
      args.push_back(dir.Write("p" + std::to_string(i) + ".dib", bytes));
    const pid_t pid = StartProgram(args, {}, (dir.path() / "stdout").string(),
                                   (dir.path() / "stderr").string());
    ASSERT_GT(pid, 0);
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::filesystem::is_empty(out) &&
           std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
    kill(pid, SIGKILL);
    RunResult r;
    WaitFor(pid, std::chrono::seconds(60), &r);
    ASSERT_FALSE(r.timedOut);
    for (const auto& entry : std::filesystem::directory_iterator(out)) {
      const std::string name = entry.path().filename().string();
      if (name.find(".dibtool-") != std::string::npos)
        continue;
      SCOPED_TRACE(name);
      std::string why;
      EXPECT_TRUE(ShowsBuilderPicture(picture, entry.path().string(), &why))
          << why;
    }
  }
}

}  // namespace
}  // namespace dib::e2e
