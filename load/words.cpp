// words.cpp: quoting, file kinds, errno.
#include "load/words.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace dibload {
namespace {

// Puts names, file kinds and errno into words for messages. Quoted walks a name with CharacterAt
// twice, first to see whether it holds a control character, then to copy it, switching between two
// shell quotings and passing control characters to EscapeControl. Both walks advance by the length
// CharacterAt returns, which is at least 1, so they end and keep a well-formed UTF-8 character
// whole.
void EscapeControl(const std::string& name,
                   std::size_t i,
                   std::size_t n,
                   std::string* out) {
  for (std::size_t k = i; k < i + n; ++k) {
    const auto c = static_cast<unsigned char>(name[k]);
    if (c == '\t') {
      *out += "\\t";
    } else if (c == '\n') {
      *out += "\\n";
    } else if (c == '\r') {
      *out += "\\r";
    } else {
      // A backslash, three octal digits and the NUL take 5 bytes. A C1 character in UTF-8 gets one
      // escape a byte: C2 85 becomes \302\205.
      char octal[8];
      std::snprintf(octal, sizeof octal, "\\%03o", c);
      *out += octal;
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
  // The length the lead byte promises. C0 and C1 could only start overlong forms, and F5 and up
  // would pass U+10FFFF, so they count as single bytes, as a stray continuation byte does.
  const std::size_t n = c >= 0xF5   ? 1
                        : c >= 0xF0 ? 4
                        : c >= 0xE0 ? 3
                        : c >= 0xC2 ? 2
                                    : 1;
  // For a sequence cut off by the end of the name, the answers already set for a lone byte stand.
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
      EscapeControl(name, i, n, &out);
    } else {
      if (open != kPlain)
        out += open == kNone ? "'" : "''";
      open = kPlain;
      // Nothing can be escaped inside '...', so a quote closes it, adds \' and opens it again.
      for (std::size_t k = i; k < i + n; ++k)
        out += name[k] == '\'' ? std::string("'\\''") : std::string(1, name[k]);
    }
    i += n;
  }
  // The name held a control character, so it was not empty and a quote is still open here.
  return out + "'";
}

std::string FileKind(mode_t mode) {
#ifdef S_ISLNK
  if (S_ISLNK(mode))
    return "a symbolic link";
#endif
  if (S_ISDIR(mode))
    return "a directory";
  if (S_ISCHR(mode))
    return "a character device";
#ifdef S_ISBLK
  if (S_ISBLK(mode))
    return "a block device";
#endif
  if (S_ISFIFO(mode))
    return "a FIFO";
#ifdef S_ISSOCK
  if (S_ISSOCK(mode))
    return "a socket";
#endif
  // A regular file's mode ends up here too, so ask only about files already known not to be
  // regular.
  return "not a regular file";
}

// Reads errno as it is now, so call it before anything else that may change errno.
std::string Errno(const char* what) {
  return std::string(what) + ": " + std::strerror(errno);
}

}  // namespace dibload
