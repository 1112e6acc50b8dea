// An interrupted batch (Ctrl-C, or a TERM from a job control system): the
// PNGs under their final names are whole, the temporary file of the one
// being written is gone, and nothing the tool did not make has changed.
#include <gtest/gtest.h>
#include <signal.h>

#include <thread>

#include "e2e.h"
#include "oracle.h"
#include "tests/support/dib_builder.h"

namespace dib::e2e {
namespace {

TEST(Interrupt, BatchLeavesOnlyWholePngs) {
  // Large enough that each PNG takes a while to write.
  const test::DibBuilder picture =
      test::DibBuilder(300, 200, 24)
          .Pixels([](std::int64_t x, std::int64_t row) {
            return static_cast<std::uint32_t>((x * 2654435761u) ^
                                              (row * 40503u));
          });
  const std::vector<std::uint8_t> bytes = picture.Bytes();
  for (const int signal : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(strsignal(signal));
    test::TempDir dir;
    const auto out = dir.path() / "out";
    std::filesystem::create_directory(out);
    // More than a batch syncs and names at once (64), so that the
    // interruption comes with named files and written, unnamed ones.
    constexpr int kFiles = 100;
    std::vector<std::string> args = {kDibtool, "topng", "-q", "-o",
                                     out.string()};
    for (int i = 0; i < kFiles; ++i)
      args.push_back(dir.Write("p" + std::to_string(i) + ".dib", bytes));
    // What stood in the folder before: a file of its own, and an old file
    // under the name of the last output, which the run never reaches.
    const std::string notes = (out / "notes.txt").string();
    const std::string last =
        (out / ("p" + std::to_string(kFiles - 1) + ".png")).string();
    const std::vector<std::uint8_t> kept = {'k', 'e', 'p', 't'};
    for (const std::string& p : {notes, last})
      std::ofstream(p, std::ios::binary)
          .write(reinterpret_cast<const char*>(kept.data()),
                 static_cast<std::streamsize>(kept.size()));

    const std::string outPath = (dir.path() / "stdout").string();
    const std::string errPath = (dir.path() / "stderr").string();
    const pid_t pid = StartProgram(args, {}, outPath, errPath);
    ASSERT_GT(pid, 0);
    // Wait until the first PNG stands (the first group is synced and
    // named), then interrupt mid-batch.
    const auto first = out / "p0.png";
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!std::filesystem::exists(first) &&
           std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    kill(pid, signal);
    RunResult r;
    WaitFor(pid, std::chrono::seconds(60), &r);
    ASSERT_FALSE(r.timedOut);
    // The signal ends the program as it would have without the handler.
    EXPECT_EQ(r.signal, signal) << ReadText(errPath);

    int whole = 0;
    for (const auto& entry : std::filesystem::directory_iterator(out)) {
      const std::string name = entry.path().filename().string();
      SCOPED_TRACE(name);
      EXPECT_EQ(name.find(".dibtool-"), std::string::npos)
          << "a temporary file was left";
      if (entry.path() == notes || entry.path() == last)
        continue;
      std::string why;
      EXPECT_TRUE(ShowsBuilderPicture(picture, entry.path().string(), &why))
          << why;
      ++whole;
    }
    EXPECT_GE(whole, 1);
    EXPECT_LT(whole, kFiles - 1) << "the batch ended before the signal";
    EXPECT_EQ(ReadBytes(notes), kept);
    EXPECT_EQ(ReadBytes(last), kept);
  }
}

}  // namespace
}  // namespace dib::e2e
