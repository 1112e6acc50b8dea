// messages.h: what dibtool says on stderr, one line each, naming the file;
// and the check that everything printed on stdout got there.
#pragma once

#include <string>

#include "load/load.h"

namespace dibtool {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFileFailed = 1;
inline constexpr int kExitUsage = 2;

// A file name as messages and info lines show it (the library's quoting,
// words.h), and the characters it is made of.
using dibload::CharacterAt;
using dibload::Quoted;

// How a path is named in messages and info lines: "standard input" for
// "-", else Quoted.
std::string DisplayName(const std::string& path);

// How much dibtool says besides its failures: -q drops the notes, the
// progress bar and the summary; -v adds a line per file.
enum class Loudness { kQuiet, kNormal, kVerbose };
void SetLoudness(Loudness loudness);
Loudness CurrentLoudness();

// "dibtool: PATH: REASON", PATH as DisplayName shows it.
void Complain(const std::string& path, const std::string& reason);

// "dibtool: note: PATH: WHAT" on stderr, unless quiet: something done that
// is no failure (a BMP file header removed).
void Note(const std::string& path, const std::string& what);

// "dibtool: WHAT"
void Say(const std::string& what);

// Puts /dev/null on each of descriptors 0, 1 and 2 that is closed, open
// the other way round (for writing on 0, for reading on 1 and 2): a read
// or a write there fails with EBADF as on a closed descriptor, and no file
// dibtool opens takes the number, to be written by a printf meant for the
// stream.
void OccupyClosedStandardStreams();

// Flushes and closes stdout; false, with a message, when a write failed
// (a full disk, a closed pipe, a closed stdout that was written to). A
// closed stdout that nothing was written to is no failure.
bool CloseStandardOutput();

}  // namespace dibtool
