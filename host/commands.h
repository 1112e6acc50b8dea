// commands.h: dibtool's two commands, as the command line hands them over.
#pragma once

#include <string>
#include <vector>

#include "load.h"

namespace dibtool {

enum class InfoFormat { kWords, kTsv, kModule };

// One line (or row) per file on stdout; 1 when any file does not convert.
int Info(const dibload::Module& module,
         const std::vector<std::string>& files,
         InfoFormat format);

// topng IN OUT (OUT may be "-"), or with outDir set, every file into it.
int ToPngOne(const dibload::Module& module,
             const std::string& in,
             const std::string& out);
int ToPngBatch(const dibload::Module& module,
               const std::string& outDir,
               const std::vector<std::string>& files,
               bool quiet);

// What to load: the --module argument if given, else the DIB_MODULE
// environment variable, else libdib.so next to this program, else the
// module's soname through the library search path (an installed dibtool).
std::string ModulePath(const std::string& fromArgument);

}  // namespace dibtool
