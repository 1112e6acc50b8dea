// test_posix.cpp: what only the stand-in on Linux can show, with a second
// process (winkernel_probe, linked against the shipped libwinkernel.so):
// exclusion between processes, close-on-exec descriptors, exclusion that
// follows the file and not its name, and the WINKERNEL_MOVE_BLOCKS setting,
// which is read once per process and so needs a fresh one.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"
#include "winkernel.h"

extern char** environ;

namespace {

using dib::test::TempDir;

// A running probe. Its stdin, stdout and stderr are pipes to this process.
class Probe {
 public:
  // setting: the value of WINKERNEL_MOVE_BLOCKS for the child, or none.
  Probe(const std::vector<std::string>& args,
        const std::optional<std::string>& setting = std::nullopt) {
    int in[2], out[2], err[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 ||
        pipe2(err, O_CLOEXEC) != 0) {
      return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);

    std::vector<std::string> argv_store{WINKERNEL_PROBE};
    argv_store.insert(argv_store.end(), args.begin(), args.end());
    std::vector<char*> argv;
    argv.reserve(argv_store.size() + 1);
    for (auto& a : argv_store)
      argv.push_back(a.data());
    argv.push_back(nullptr);

    std::vector<std::string> env_store;
    for (char** e = environ; *e != nullptr; ++e) {
      if (std::strncmp(*e, "WINKERNEL_MOVE_BLOCKS=", 22) != 0) {
        env_store.emplace_back(*e);
      }
    }
    if (setting)
      env_store.push_back("WINKERNEL_MOVE_BLOCKS=" + *setting);
    std::vector<char*> envp;
    envp.reserve(env_store.size() + 1);
    for (auto& e : env_store)
      envp.push_back(e.data());
    envp.push_back(nullptr);

    if (posix_spawn(&pid_, WINKERNEL_PROBE, &actions, nullptr, argv.data(),
                    envp.data()) != 0) {
      pid_ = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    close(err[1]);
    stdin_ = in[1];
    stdout_ = out[0];
    stderr_ = err[0];
  }
  Probe(const Probe&) = delete;
  Probe& operator=(const Probe&) = delete;
  ~Probe() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      Wait();
    }
    for (int fd : {stdin_, stdout_, stderr_}) {
      if (fd >= 0)
        close(fd);
    }
  }

  bool started() const { return pid_ > 0; }

  // One byte of the child's stdout, or 0 when it closed it.
  char ReadByte() {
    char c = 0;
    return read(stdout_, &c, 1) == 1 ? c : '\0';
  }

  void CloseStdin() {
    close(stdin_);
    stdin_ = -1;
  }
  void Kill() { kill(pid_, SIGKILL); }

  // Waits for the child: its exit status, or 128 + signal.
  int Wait() {
    if (pid_ <= 0)
      return -1;
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    if (WIFEXITED(status))
      return WEXITSTATUS(status);
    return 128 + WTERMSIG(status);
  }

  std::string Stderr() {
    std::string text;
    char chunk[4096];
    ssize_t got;
    while ((got = read(stderr_, chunk, sizeof chunk)) > 0) {
      text.append(chunk, static_cast<std::size_t>(got));
    }
    return text;
  }

 private:
  pid_t pid_ = -1;
  int stdin_ = -1, stdout_ = -1, stderr_ = -1;
};

// Runs the probe to its end: its exit status.
int RunProbe(const std::vector<std::string>& args,
             const std::optional<std::string>& setting = std::nullopt) {
  Probe probe(args, setting);
  if (!probe.started())
    return -1;
  probe.CloseStdin();
  return probe.Wait();
}

class WinKernelPosix : public ::testing::Test {
 protected:
  TempDir dir_;
  std::string path_ = dir_.Write("held.bin", {1, 2, 3, 4, 5, 6, 7, 8});
};

TEST_F(WinKernelPosix, HeldFileRefusesAnotherProcess) {
  const struct {
    const char* name;
    std::int32_t parent, child;
    int want;  // the probe's exit status: 0 opened, 1 refused
  } cases[] = {
      {"exclusive refuses a shared read", OF_READ | OF_SHARE_EXCLUSIVE,
       OF_READ | OF_SHARE_DENY_NONE, 1},
      {"exclusive refuses exclusive", OF_READ | OF_SHARE_EXCLUSIVE,
       OF_READ | OF_SHARE_EXCLUSIVE, 1},
      {"a shared read refuses exclusive", OF_READ | OF_SHARE_DENY_NONE,
       OF_READ | OF_SHARE_EXCLUSIVE, 1},
      {"shared reads coexist", OF_READ | OF_SHARE_DENY_NONE,
       OF_READ | OF_SHARE_DENY_NONE, 0},
      {"deny-write refuses a write", OF_READ | OF_SHARE_DENY_WRITE,
       OF_WRITE | OF_SHARE_DENY_NONE, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const HFILE held = _lopen(path_.c_str(), c.parent);
    ASSERT_NE(held, HFILE_ERROR);
    EXPECT_EQ(RunProbe({"open", path_, std::to_string(c.child)}), c.want);
    ASSERT_EQ(_lclose(held), 0);
    EXPECT_EQ(RunProbe({"open", path_, std::to_string(c.child)}), 0)
        << "the close must release the file for the other process";
  }
}

// The other way round: a child holds the file exclusively; the parent is
// refused until the child lets go, by closing or by dying.
TEST_F(WinKernelPosix, FileHeldByAnotherProcessRefusesUsUntilReleased) {
  const struct {
    const char* name;
    bool kill;
  } cases[] = {{"child closes", false}, {"child is killed", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Probe child({"hold", path_, std::to_string(OF_READ | OF_SHARE_EXCLUSIVE)});
    ASSERT_TRUE(child.started());
    ASSERT_EQ(child.ReadByte(), 'y') << "the child could not open the file";
    for (const std::int32_t mode :
         {OF_READ, OF_READ | OF_SHARE_DENY_NONE, OF_READ | OF_SHARE_EXCLUSIVE,
          OF_READWRITE | OF_SHARE_DENY_NONE}) {
      SCOPED_TRACE(mode);
      const HFILE file = _lopen(path_.c_str(), mode);
      EXPECT_EQ(file, HFILE_ERROR);
      if (file != HFILE_ERROR)
        _lclose(file);
    }
    if (c.kill) {
      child.Kill();
    } else {
      child.CloseStdin();
    }
    child.Wait();
    const HFILE file = _lopen(path_.c_str(), OF_READ | OF_SHARE_EXCLUSIVE);
    EXPECT_NE(file, HFILE_ERROR);
    if (file != HFILE_ERROR)
      _lclose(file);
  }
}

// Exclusion belongs to the file: another name for it is refused as well.
TEST_F(WinKernelPosix, ExclusionFollowsTheFileNotItsName) {
  const auto hard = dir_.path() / "hard.bin";
  const auto soft = dir_.path() / "soft.bin";
  std::filesystem::create_hard_link(path_, hard);
  std::filesystem::create_symlink(path_, soft);
  const HFILE held = _lopen(path_.c_str(), OF_READ | OF_SHARE_EXCLUSIVE);
  ASSERT_NE(held, HFILE_ERROR);
  for (const auto& name : {hard, soft}) {
    SCOPED_TRACE(name.string());
    const HFILE other = _lopen(name.string().c_str(), OF_READ);
    EXPECT_EQ(other, HFILE_ERROR);
    if (other != HFILE_ERROR)
      _lclose(other);
  }
  EXPECT_EQ(_lclose(held), 0);
}

TEST_F(WinKernelPosix, DescriptorsCloseOnExec) {
  // The probe must be able to see an inherited descriptor: a plain one.
  const int plain = open(path_.c_str(), O_RDONLY);
  ASSERT_GE(plain, 0);
  EXPECT_EQ(RunProbe({"holds", path_}), 1) << "the probe sees nothing";
  close(plain);

  for (const std::int32_t mode :
       {OF_READ, OF_READ | OF_SHARE_EXCLUSIVE, OF_WRITE | OF_SHARE_DENY_NONE,
        OF_READWRITE | OF_SHARE_DENY_WRITE}) {
    SCOPED_TRACE(mode);
    const HFILE file = _lopen(path_.c_str(), mode);
    ASSERT_NE(file, HFILE_ERROR);
    EXPECT_EQ(RunProbe({"holds", path_}), 0);
    EXPECT_EQ(_lclose(file), 0);
  }
}

// No HFILE ends in 0xFFFF: a FileRecord holding one would read as closed.
// With every descriptor below 65535 taken, the open lands above it.
TEST_F(WinKernelPosix, NoHandleLooksLikeAClosedRecord) {
  constexpr int kClosedLooking = 0xFFFF;
  rlimit limit{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
  const rlimit before = limit;
  if (limit.rlim_cur < kClosedLooking + 2) {
    limit.rlim_cur = kClosedLooking + 2;
    if (limit.rlim_max < limit.rlim_cur)
      limit.rlim_max = limit.rlim_cur;  // root may raise the hard limit
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0)
      GTEST_SKIP() << "cannot allow descriptors up to " << kClosedLooking + 1;
  }
  const int filler = open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(filler, 0);
  std::vector<int> taken;
  for (int fd = 0; fd < kClosedLooking; ++fd) {
    if (fcntl(fd, F_GETFD) == -1 && dup2(filler, fd) == fd)
      taken.push_back(fd);
  }
  const HFILE file = _lopen(path_.c_str(), OF_READ | OF_SHARE_EXCLUSIVE);
  const int next = open("/dev/null", O_RDONLY | O_CLOEXEC);
  for (const int fd : taken)
    close(fd);
  close(filler);
  EXPECT_EQ(next, kClosedLooking) << "the open did not leave 65535 free";
  if (next >= 0)
    close(next);
  ASSERT_NE(file, HFILE_ERROR);
  EXPECT_NE(static_cast<std::uint32_t>(file) & 0xFFFFu, 0xFFFFu);
  std::uint8_t byte = 0;
  EXPECT_EQ(_lread(file, &byte, 1), 1u);
  EXPECT_EQ(byte, 1);
  EXPECT_EQ(_lclose(file), 0);
  setrlimit(RLIMIT_NOFILE, &before);
}

TEST(WinKernelPosixBlocks, MoveSettingMovesUnlockedBlocks) {
  const struct {
    const char* name;
    std::optional<std::string> setting;
    int want;  // 0 moved, 1 stayed (winkernel_probe.cpp)
  } cases[] = {
      {"on", "1", 0},
      {"unset", std::nullopt, 1},
      {"0", "0", 1},
      {"empty", "", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(RunProbe({"move"}, c.setting), c.want);
  }
}

#if defined(__SANITIZE_ADDRESS__)
#define WINKERNEL_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define WINKERNEL_TEST_ASAN 1
#endif
#endif

// The point of the setting: a pointer kept past its unlock is reported.
TEST(WinKernelPosixBlocks, MoveSettingExposesStalePointers) {
#ifndef WINKERNEL_TEST_ASAN
  GTEST_SKIP() << "needs a build with AddressSanitizer (the asan preset)";
#else
  EXPECT_EQ(RunProbe({"stale"}), 0) << "without the setting the block stays";
  Probe probe({"stale"}, "1");
  ASSERT_TRUE(probe.started());
  probe.CloseStdin();
  const std::string report = probe.Stderr();
  EXPECT_NE(probe.Wait(), 0);
  EXPECT_NE(report.find("heap-use-after-free"), std::string::npos) << report;
#endif
}

}  // namespace
