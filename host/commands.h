// commands.h: dibtool's two commands, as the command line hands them over.
#pragma once

#include <string>
#include <vector>

#include "load.h"

namespace dibtool {

enum class InfoFormat { kWords, kTsv, kJson, kModule };

// One line (or row) per file on stdout; 1 when any file does not convert.
int Info(const dibload::Module& module,
         const std::vector<std::string>& files,
         InfoFormat format);

struct ToPngOptions {
  bool force = false;      // replace an OUT that is not a PNG
  bool noClobber = false;  // skip an output that exists
  bool recursive = false;  // a folder given converts its tree
};

// topng IN OUT (OUT may be "-").
int ToPngOne(const dibload::Module& module,
             const std::string& in,
             const std::string& out,
             const ToPngOptions& options);
// topng -o DIR FILE...: every file into outDir; with options.recursive a
// folder among them gives its tree of DIB and BMP files, each into the
// same place below outDir.
int ToPngBatch(const dibload::Module& module,
               const std::string& outDir,
               const std::vector<std::string>& files,
               const ToPngOptions& options);

// What to load: the --module argument if given, else the DIB_MODULE
// environment variable, else libdib.so next to this program, else the
// module's soname through the library search path (an installed dibtool).
std::string ModulePath(const std::string& fromArgument);

}  // namespace dibtool
