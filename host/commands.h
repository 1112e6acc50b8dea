// commands.h: dibtool's two commands, as the command line hands them over.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "load/load.h"

namespace dibtool {

enum class InfoFormat { kWords, kTsv, kJson, kModule };

// How a refusal over the pixel limit says to raise it.
inline constexpr char kRaiseMaxPixels[] = "--max-pixels=N, or 0 for none";

// One line (or row) per file on stdout; 1 when any file does not convert.
// A picture of more than maxPixels pixels does not convert.
int Info(const dibload::Module& module,
         const std::vector<std::string>& files,
         InfoFormat format,
         std::uint64_t maxPixels);

struct ToPngOptions {
  bool force = false;      // replace an OUT that is not a PNG
  bool noClobber = false;  // skip an output that exists
  bool recursive = false;  // a folder given converts its tree
  // Pictures of more pixels are refused before their memory is taken.
  std::uint64_t maxPixels = DIB_LOAD_DEFAULT_MAX_PIXELS;
  std::size_t jobs = 1;  // files of a batch converted at once (-j)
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

// extract -o DIR FILE...: the bitmaps, icons and cursors of PE files and
// the images of .ico and .cur files, as PNGs in DIR (of each icon or
// cursor only its largest image with largest).
int Extract(const dibload::Module& module,
            const std::string& outDir,
            const std::vector<std::string>& files,
            bool largest,
            std::uint64_t maxPixels);

// info's lines for a PE, icon or cursor file; false, printing nothing, for
// any other file. *read is false when the file or a part of it was not
// read.
bool ResourceInfo(const std::string& path, bool* read);

// What to load: the --module argument if given, else the DIB_MODULE
// environment variable, else libdib.so next to this program, else the
// module's soname through the library search path (an installed dibtool).
std::string ModulePath(const std::string& fromArgument);

}  // namespace dibtool
