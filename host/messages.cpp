// messages.cpp: stderr lines and the stdout check.
#include "messages.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "describe.h"

namespace dibtool {
namespace {

Loudness g_loudness = Loudness::kNormal;

// A control character as $'...' writes it.
void Escape(const std::string& name,
            std::size_t i,
            std::size_t n,
            std::string* out) {
  for (std::size_t k = i; k < i + n; ++k) {
    const auto c = static_cast<unsigned char>(name[k]);
    switch (c) {
      case '\t':
        *out += "\\t";
        break;
      case '\n':
        *out += "\\n";
        break;
      case '\r':
        *out += "\\r";
        break;
      default: {
        char octal[8];
        std::snprintf(octal, sizeof octal, "\\%03o", c);
        *out += octal;
      }
    }
  }
}

}  // namespace

std::size_t CharacterAt(const std::string& name,
                        std::size_t i,
                        bool* control,
                        bool* wellFormed) {
  const auto byte = [&name](std::size_t at) {
    return static_cast<unsigned char>(name[at]);
  };
  const unsigned c = byte(i);
  *control = c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F);
  if (wellFormed != nullptr)
    *wellFormed = c < 0x80;
  const std::size_t n = c >= 0xF5   ? 1
                        : c >= 0xF0 ? 4
                        : c >= 0xE0 ? 3
                        : c >= 0xC2 ? 2
                                    : 1;
  if (n == 1 || i + n > name.size())
    return 1;
  for (std::size_t k = 1; k < n; ++k)
    if ((byte(i + k) & 0xC0) != 0x80)
      return 1;
  // No overlong form, no surrogate, nothing past U+10FFFF.
  const unsigned second = byte(i + 1);
  if ((c == 0xE0 && second < 0xA0) || (c == 0xED && second > 0x9F) ||
      (c == 0xF0 && second < 0x90) || (c == 0xF4 && second > 0x8F))
    return 1;
  *control = c == 0xC2 && byte(i + 1) <= 0x9F;
  if (wellFormed != nullptr)
    *wellFormed = true;
  return n;
}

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

std::string Quoted(const std::string& name) {
  bool any = false;
  for (std::size_t i = 0; i < name.size() && !any;)
    i += CharacterAt(name, i, &any);
  if (!any)
    return name;
  // Runs of plain characters in '...', of control characters in $'...'.
  enum { kNone, kPlain, kControl } open = kNone;
  std::string out;
  for (std::size_t i = 0; i < name.size();) {
    bool control = false;
    const std::size_t n = CharacterAt(name, i, &control);
    if (control) {
      if (open != kControl)
        out += open == kNone ? "$'" : "'$'";
      open = kControl;
      Escape(name, i, n, &out);
    } else {
      if (open != kPlain)
        out += open == kNone ? "'" : "''";
      open = kPlain;
      for (std::size_t k = i; k < i + n; ++k)
        out += name[k] == '\'' ? std::string("'\\''") : std::string(1, name[k]);
    }
    i += n;
  }
  return out + "'";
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
    if (null >= 0 && null != fd) {
      dup2(null, fd);
      close(null);
    }
  }
}

bool CloseStandardOutput() {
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
