// help.h: the texts of --help and --version.
#pragma once

namespace dibtool {

extern const char* const kHelp;
extern const char* const kInfoHelp;
extern const char* const kToPngHelp;
extern const char* const kExtractHelp;

// "dibtool 0.1.0" and the version of the module's interface it was built
// against; --version adds the module's path as loaded.
void PrintVersion();

}  // namespace dibtool
