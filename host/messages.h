// messages.h: what dibtool says on stderr, one line each, naming the file;
// and the check that everything printed on stdout got there.
#pragma once

#include <string>

namespace dibtool {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFileFailed = 1;
inline constexpr int kExitUsage = 2;

// A file name as messages and info lines show it: as it is when it holds
// no control character; else quoted as a shell reads it back, the control
// characters escaped ('a'$'\n''b'), so that a name cannot break a line or
// reach the terminal as an escape sequence.
std::string Quoted(const std::string& name);

// "dibtool: PATH: REASON", PATH as DisplayName shows it.
void Complain(const std::string& path, const std::string& reason);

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
