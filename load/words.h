// words.h: how the library's messages name things: a path or a foreign
// message quoted so that no control character reaches a terminal, a file's
// kind, an errno, a count.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

namespace dibload {

// As it is when it holds no control character; else quoted as a shell
// reads it back, the control characters escaped ('a'$'\n''b'), so that a
// name cannot break a line or reach a terminal as an escape sequence.
std::string Quoted(const std::string& name);

// The character at name[i]: its length in bytes, and whether it is a
// control character (C0, DEL, or C1, as UTF-8 or as a lone byte). A byte
// that starts no well-formed UTF-8 sequence counts as one character, and
// *wellFormed (when given) says so.
std::size_t CharacterAt(const std::string& name,
                        std::size_t i,
                        bool* control,
                        bool* wellFormed = nullptr);

// What a file of this mode is, in words: "a FIFO", "a symbolic link", ...
std::string FileKind(mode_t mode);

// "what: strerror(errno)".
std::string Errno(const char* what);

}  // namespace dibload
