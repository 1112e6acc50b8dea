// An interrupted batch (Ctrl-C, a TERM from a job control system, a
// SIGPIPE, a CPU limit, even SIGKILL): the PNGs under their final names are
// whole, no temporary name is left, and nothing the tool did not make has
// changed; the progress bar's line is finished.
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>

#include <thread>

#include "e2e.h"
#include "oracle.h"
#include "tests/support/dib_builder.h"

namespace dib::e2e {
namespace {

// Outputs are unnamed files until whole, so no signal leaves a name, not
// even SIGKILL; where the file system makes no unnamed files (forced here
// through the tool's test seam) the handler removes the named temporary
// file on every signal a program can catch.
TEST(Interrupt, BatchLeavesOnlyWholePngs) {
  struct Case {
    int signal;
    bool named;
  };
  std::vector<Case> cases = {{SIGINT, false}, {SIGKILL, false}};
  for (const int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGUSR1,
                      SIGUSR2, SIGALRM, SIGXCPU, SIGVTALRM, SIGPROF})
    cases.push_back({s, true});
  {
    test::TempDir probe;
    if (!MakesUnnamedFiles(probe.path())) {
      std::printf("[ note ] no O_TMPFILE here: the named way only\n");
      cases.erase(cases.begin(), cases.begin() + 2);
    }
  }
  // Large enough that each PNG takes a while to write.
  const test::DibBuilder picture =
      test::DibBuilder(300, 200, 24)
          .Pixels([](std::int64_t x, std::int64_t row) {
            return static_cast<std::uint32_t>((x * 2654435761u) ^
                                              (row * 40503u));
          });
  const std::vector<std::uint8_t> bytes = picture.Bytes();
  for (const Case& c : cases) {
    const int signal = c.signal;
    SCOPED_TRACE(std::string(strsignal(signal)) +
                 (c.named ? ", named" : ", unnamed"));
    test::TempDir dir;
    const auto out = dir.path() / "out";
    std::filesystem::create_directory(out);
    // More than a batch syncs and names at once (64), so that the
    // signal comes with named files and written, unnamed ones.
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
    RunOptions options;
    if (c.named)
      options.env.push_back("DIBTOOL_TEST_NAMED_TEMPORARY=1");
    const pid_t pid = StartProgram(args, options, outPath, errPath);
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

// Whether the bar, drawn at most a few times a second, has shown a count
// from 1 to 25 of the 30 files: the batch is past its first file and well
// before its end.
bool BarPastFirstFile(const std::string& text) {
  for (int k = 1; k <= 25; ++k)
    if (text.find("] " + std::to_string(k) + "/30") != std::string::npos)
      return true;
  return false;
}

// Ctrl-C mid-batch on a terminal: the bar's line is cleared, so that the
// shell's prompt starts on a line of its own.
TEST(Interrupt, ProgressBarLineIsFinished) {
  const std::vector<std::uint8_t> bytes =
      test::DibBuilder(900, 700, 24)
          .Pixels([](std::int64_t x, std::int64_t row) {
            return static_cast<std::uint32_t>((x * 2654435761u) ^
                                              (row * 40503u));
          })
          .Bytes();
  test::TempDir dir;
  std::vector<std::string> strings = {kDibtool, "topng", "-o",
                                      (dir.path() / "out").string()};
  for (int i = 0; i < 30; ++i)
    strings.push_back(dir.Write("p" + std::to_string(i) + ".dib", bytes));
  std::vector<char*> argv;
  argv.reserve(strings.size() + 1);
  for (std::string& s : strings)
    argv.push_back(s.data());
  argv.push_back(nullptr);
  int master = -1;
  struct winsize size {};
  size.ws_col = 80;
  size.ws_row = 24;
  const pid_t pid = forkpty(&master, nullptr, nullptr, &size);
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    execv(argv[0], argv.data());
    _exit(127);
  }
  // Read until the bar has been drawn for a file after the first, then
  // interrupt, and read the rest.
  std::string text;
  char buffer[4096];
  bool sent = false;
  for (;;) {
    if (!sent && BarPastFirstFile(text)) {
      kill(pid, SIGINT);
      sent = true;
    }
    const ssize_t got = read(master, buffer, sizeof buffer);
    if (got <= 0)
      break;  // EIO once the child has closed the terminal
    text.append(buffer, static_cast<std::size_t>(got));
  }
  close(master);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(sent) << "the bar never showed a file past the first: " << text;
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT);
  const std::string clear = "\r\033[K";
  ASSERT_GE(text.size(), clear.size());
  EXPECT_EQ(text.substr(text.size() - clear.size()), clear)
      << "the line ends in: " << text.substr(text.rfind('\r'));
}

}  // namespace
}  // namespace dib::e2e
