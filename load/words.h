// words.h: how the library's messages name things: a path or a foreign
// message quoted so that no control character reaches a terminal, a file's
// kind, an errno, a count.
#pragma once

#include <sys/types.h>

#include <string>

namespace dibload {

// As it is when it holds no control character; else quoted as a shell
// reads it back, the control characters escaped ('a'$'\n''b').
std::string Quoted(const std::string& name);

// What a file of this mode is, in words: "a FIFO", "a symbolic link", ...
std::string FileKind(mode_t mode);

// "what: strerror(errno)".
std::string Errno(const char* what);

}  // namespace dibload
