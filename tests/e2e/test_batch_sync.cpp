// A batch's outputs reach the disk before they take their names, synced a
// group at a time: each unnamed file (O_TMPFILE) is written and its
// write-back started (sync_file_range), then one syncfs covers the group,
// then each is linked under its name. Seen through strace, where it is
// installed and may trace.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <thread>

#include "e2e.h"
#include "oracle.h"
#include "tests/support/dib_builder.h"

namespace dib::e2e {
namespace {

// The descriptor a traced call names first, as strace prints it:
// "linkat(5, \"\", ...)" or "linkat(AT_FDCWD, \"/proc/self/fd/5\", ...)".
std::string LinkedFd(const std::string& line) {
  const std::string proc = "/proc/self/fd/";
  if (const std::size_t at = line.find(proc); at != std::string::npos)
    return line.substr(at + proc.size(), line.find('"', at) - at - proc.size());
  const std::size_t open = line.find('(');
  return line.substr(open + 1, line.find(',', open) - open - 1);
}

TEST(BatchSync, EachOutputIsSyncedBeforeItTakesItsNameOneSyncAGroup) {
  if (std::system("strace -V >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "strace is not installed (apt-get install strace)";
  test::TempDir dir;
  if (!MakesUnnamedFiles(dir.path()))
    GTEST_SKIP() << "no O_TMPFILE here: each named temporary file is synced "
                    "by itself (ToPng.OutputIsOnTheDiskBeforeItTakesItsName)";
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
          "linkat,rename,renameat,renameat2",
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
  const std::string trace = ReadText((dir.path() / "trace").string());
  const std::vector<std::string> lines = Lines(trace);

  // Each unnamed file, in the order made: its descriptor, and the lines
  // (from 1) of its open, of the start of its write-back, of the first
  // syncfs after that and of its link. Descriptors are reused once a
  // group is named, so a call belongs to the latest file of its
  // descriptor.
  struct Unnamed {
    std::string fd;
    std::size_t opened = 0, started = 0, synced = 0, linked = 0;
    std::string name;
  };
  std::vector<Unnamed> files;
  auto latest = [&files](const std::string& fd) -> Unnamed* {
    for (auto it = files.rbegin(); it != files.rend(); ++it)
      if (it->fd == fd)
        return &*it;
    return nullptr;
  };
  std::size_t syncs = 0, fileSyncs = 0, renames = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    if (line.find("openat(") != std::string::npos &&
        line.find("O_TMPFILE") != std::string::npos) {
      Unnamed f;
      f.fd = line.substr(line.rfind("= ") + 2);
      f.opened = i + 1;
      files.push_back(f);
    } else if (line.find("syncfs(") != std::string::npos) {
      ++syncs;
      for (Unnamed& f : files)
        if (f.started != 0 && f.synced == 0)
          f.synced = i + 1;
    } else if (line.find("fsync(") != std::string::npos ||
               line.find("fdatasync(") != std::string::npos) {
      ++fileSyncs;
    } else if (line.find("sync_file_range(") != std::string::npos) {
      const std::size_t open = line.find('(');
      if (Unnamed* f =
              latest(line.substr(open + 1, line.find(',', open) - open - 1));
          f != nullptr && f->started == 0)
        f->started = i + 1;
    } else if (line.find("linkat(") != std::string::npos &&
               line.find("= 0") != std::string::npos) {
      if (Unnamed* f = latest(LinkedFd(line)); f != nullptr && f->linked == 0) {
        f->linked = i + 1;
        const std::size_t end = line.rfind(".png\"");
        f->name = line.substr(line.rfind('"', end - 1) + 1,
                              end + 4 - line.rfind('"', end - 1) - 1);
      }
    } else if (line.find("rename") != std::string::npos) {
      ++renames;
    }
  }
  if (r.exitCode != 0 && files.empty())
    GTEST_SKIP() << "strace cannot trace here: " << r.err;
  ASSERT_EQ(r.exitCode, 0) << r.err;
  ASSERT_EQ(files.size(), std::size_t{kFiles}) << trace;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const Unnamed& f = files[i];
    SCOPED_TRACE(i);
    EXPECT_GT(f.started, f.opened) << "no write-back started";
    EXPECT_GT(f.synced, f.started) << "no sync after the file was written";
    EXPECT_GT(f.linked, f.synced) << "named before it was synced";
    EXPECT_EQ(f.name, "p" + std::to_string(i) + ".png");
  }
  EXPECT_EQ(syncs, 2u) << "one sync a group of 64";
  EXPECT_EQ(fileSyncs, 0u);
  EXPECT_EQ(renames, 0u) << "a new file needs no rename";
  for (int i = 0; i < kFiles; ++i)
    EXPECT_TRUE(
        std::filesystem::exists(out / ("p" + std::to_string(i) + ".png")));
}

// SIGKILL, which no handler sees, at moments through a batch: whatever
// stands under a final name is a whole PNG of the picture, and, where the
// outputs are unnamed files, no temporary name is left either (the files
// of the group being written vanish with the process).
TEST(BatchSync, KilledBatchLeavesNoPartialPngUnderAName) {
  const test::DibBuilder picture =
      test::DibBuilder(300, 200, 24)
          .Pixels([](std::int64_t x, std::int64_t row) {
            return static_cast<std::uint32_t>((x * 2654435761u) ^
                                              (row * 40503u));
          });
  const std::vector<std::uint8_t> bytes = picture.Bytes();
  bool unnamedHere = false;
  {
    test::TempDir probe;
    unnamedHere = MakesUnnamedFiles(probe.path());
  }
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
    if (unnamedHere) {
      EXPECT_EQ(Leftovers(out), std::vector<std::string>{});
    }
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
