// messages.cpp: stderr lines and the stdout check.
#include "host/messages.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace dibtool {
namespace {

// Formats dibtool's stderr lines and looks after the standard descriptors at both ends of a run.
// Only Note consults the shared loudness, so Complain and Say print even when quiet.
// OccupyClosedStandardStreams has to run before other files are opened; nothing may be printed to
// stdout after CloseStandardOutput.
Loudness g_loudness = Loudness::kNormal;

}  // namespace

void SetLoudness(Loudness loudness) {
  g_loudness = loudness;
}

Loudness CurrentLoudness() {
  return g_loudness;
}

void Note(const std::string& path, const std::string& what) {
  if (g_loudness == Loudness::kQuiet)
    return;
  std::fprintf(stderr, "dibtool: note: %s: %s\n", DisplayName(path).c_str(),
               what.c_str());
}

std::string DisplayName(const std::string& path) {
  return path == "-" ? "standard input" : Quoted(path);
}

void Complain(const std::string& path, const std::string& reason) {
  std::fprintf(stderr, "dibtool: %s: %s\n", DisplayName(path).c_str(),
               reason.c_str());
}

void Say(const std::string& what) {
  std::fprintf(stderr, "dibtool: %s\n", what.c_str());
}

void OccupyClosedStandardStreams() {
  for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF)
      continue;
    const int null =
        open("/dev/null", (fd == STDIN_FILENO ? O_WRONLY : O_RDONLY));
    // open returns the lowest free number, and lower descriptors were filled first, so null is
    // normally fd itself and must then stay open.
    if (null >= 0 && null != fd) {
      dup2(null, fd);
      close(null);
    }
  }
}

bool CloseStandardOutput() {
  // Cleared so that a stale errno is not reported as the cause.
  errno = 0;
  const bool failedBefore = std::ferror(stdout) != 0;
  const bool closed = std::fclose(stdout) == 0;
  if (closed && !failedBefore)
    return true;
  const int error = errno;
  Say(std::string("cannot write standard output: ") +
      (error != 0 ? std::strerror(error) : "a write failed"));
  return false;
}

}  // namespace dibtool
