// run_tool.h: runs a program of the build (dibtool, make_samples) as a
// child process, the way a user runs it, and hands back its exit status and
// what it printed on stdout and stderr.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/temp_dir.h"

extern char** environ;

namespace dib::e2e {

struct RunResult {
  int exitCode = -1;      // -1 when the child did not exit normally
  int signal = 0;         // the signal that ended it, if one did
  bool timedOut = false;  // killed after RunOptions::timeout
  std::string out;
  std::string err;
};

struct RunOptions {
  // Entries "NAME=value" added to the environment, replacing a variable of
  // the same name; "NAME=" with nothing behind it removes the variable.
  std::vector<std::string> env;
  std::string stdinPath = "/dev/null";
  std::string stdoutPath;  // empty: captured into RunResult::out
  // When nonzero, the largest file the child may write (RLIMIT_FSIZE). The
  // child keeps the default action of SIGXFSZ, as a user's shell leaves
  // it: a program that does not ignore the signal is killed by a write
  // past the limit. stderr then comes through a pipe, which the limit does
  // not bind.
  rlim_t fileSizeLimit = 0;
  // The child is killed (SIGKILL) when it runs longer.
  std::chrono::milliseconds timeout{60000};
};

inline std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Starts args[0] with the arguments behind it; the child's pid, or -1.
// With errPipe >= 0, stderr goes to that descriptor instead of errPath.
inline pid_t StartProgram(const std::vector<std::string>& args,
                          const RunOptions& options,
                          const std::string& outPath,
                          const std::string& errPath,
                          int errPipe = -1) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    const std::string name = entry.substr(0, entry.find('='));
    bool replaced = false;
    for (const std::string& extra : options.env)
      replaced = replaced || extra.substr(0, extra.find('=')) == name;
    if (!replaced)
      env.push_back(entry);
  }
  for (const std::string& extra : options.env)
    if (extra.back() != '=')
      env.push_back(extra);

  auto pointers = [](std::vector<std::string>& strings) {
    std::vector<char*> p;
    p.reserve(strings.size() + 1);
    for (std::string& s : strings)
      p.push_back(s.data());
    p.push_back(nullptr);
    return p;
  };
  std::vector<std::string> argStrings = args;
  std::vector<char*> argv = pointers(argStrings);
  std::vector<char*> envp = pointers(env);
  const std::string stdinPath = options.stdinPath;
  const rlim_t limit = options.fileSizeLimit;

  const pid_t pid = fork();
  if (pid != 0)
    return pid;
  // The child: only calls that are safe after fork.
  auto redirect = [](const char* path, int flags, int to) {
    const int fd = open(path, flags, 0600);
    if (fd < 0 || dup2(fd, to) < 0)
      _exit(126);
    if (fd != to)
      close(fd);
  };
  redirect(stdinPath.c_str(), O_RDONLY, STDIN_FILENO);
  redirect(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, STDOUT_FILENO);
  if (errPipe >= 0) {
    if (dup2(errPipe, STDERR_FILENO) < 0)
      _exit(126);
  } else {
    redirect(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, STDERR_FILENO);
  }
  if (limit != 0) {
    signal(SIGXFSZ, SIG_DFL);
    const struct rlimit r = {limit, limit};
    setrlimit(RLIMIT_FSIZE, &r);
  }
  execve(argv[0], argv.data(), envp.data());
  _exit(127);
}

// Waits for the child, killing it after timeout.
inline void WaitFor(pid_t pid,
                    std::chrono::milliseconds timeout,
                    RunResult* result) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  int status = 0;
  for (;;) {
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid)
      break;
    if (done < 0 && errno != EINTR)
      return;
    if (std::chrono::steady_clock::now() > deadline && !result->timedOut) {
      kill(pid, SIGKILL);
      result->timedOut = true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  if (WIFEXITED(status))
    result->exitCode = WEXITSTATUS(status);
  if (WIFSIGNALED(status))
    result->signal = WTERMSIG(status);
}

inline RunResult RunProgram(const std::vector<std::string>& args,
                            const RunOptions& options = {}) {
  dib::test::TempDir scratch;
  const std::string outPath = options.stdoutPath.empty()
                                  ? (scratch.path() / "stdout").string()
                                  : options.stdoutPath;
  const std::string errPath = (scratch.path() / "stderr").string();
  RunResult result;
  int errPipe[2] = {-1, -1};
  if (options.fileSizeLimit != 0 && pipe2(errPipe, O_CLOEXEC) != 0) {
    result.err = std::string("cannot make a pipe: ") + std::strerror(errno);
    return result;
  }
  const pid_t pid = StartProgram(args, options, outPath, errPath, errPipe[1]);
  if (errPipe[1] >= 0)
    close(errPipe[1]);
  if (pid < 0) {
    result.err =
        std::string("cannot run ") + args[0] + ": " + std::strerror(errno);
    return result;
  }
  WaitFor(pid, options.timeout, &result);
  if (options.stdoutPath.empty())
    result.out = ReadText(outPath);
  if (errPipe[0] >= 0) {
    // The child has ended: the pipe holds all it wrote (a few lines).
    char buffer[4096];
    for (ssize_t got; (got = read(errPipe[0], buffer, sizeof buffer)) > 0;)
      result.err.append(buffer, static_cast<std::size_t>(got));
    close(errPipe[0]);
  } else {
    result.err = ReadText(errPath);
  }
  return result;
}

// The old form: extra environment entries only.
inline RunResult RunProgram(const std::vector<std::string>& args,
                            const std::vector<std::string>& extraEnv) {
  RunOptions options;
  options.env = extraEnv;
  return RunProgram(args, options);
}

// The lines of a text, without their line ends.
inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    lines.push_back(line);
  return lines;
}

// The fields of a tab-separated line.
inline std::vector<std::string> Fields(const std::string& line) {
  std::vector<std::string> fields;
  std::size_t start = 0;
  for (;;) {
    const std::size_t tab = line.find('\t', start);
    fields.push_back(line.substr(start, tab - start));
    if (tab == std::string::npos)
      return fields;
    start = tab + 1;
  }
}

}  // namespace dib::e2e
