// messages.h: what dibtool says on stderr, one line each, naming the file;
// and the check that everything printed on stdout got there.
#pragma once

#include <string>

namespace dibtool {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFileFailed = 1;
inline constexpr int kExitUsage = 2;

// "dibtool: PATH: REASON"
void Complain(const std::string& path, const std::string& reason);

// "dibtool: WHAT"
void Say(const std::string& what);

// Flushes and closes stdout; false, with a message, when a write failed
// (a full disk, a closed pipe).
bool CloseStandardOutput();

}  // namespace dibtool
