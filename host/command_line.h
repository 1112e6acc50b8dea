// command_line.h: dibtool's command line as read (getopt_long, options
// anywhere before "--"): every option's value and the operands. Whether
// they fit the command given is for main.cpp to judge.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "format/result.h"
#include "host/png_out.h"
#include "load/load.h"

namespace dibtool {

struct CommandLine {
  bool help = false;
  bool version = false;
  bool quiet = false;
  bool verbose = false;
  bool force = false;
  bool noClobber = false;
  bool recursive = false;
  bool nullSeparated = false;
  bool filesFromGiven = false;
  std::string filesFrom;
  std::string module;
  bool outDirGiven = false;
  std::string outDir;
  bool largest = false;
  std::uint64_t maxPixels = DIB_LOAD_DEFAULT_MAX_PIXELS;  // 0 given: none
  bool formatGiven = false;
  std::string format;
  bool encodingGiven = false;  // a level or --threads (topng, extract)
  bool jobsGiven = false;      // -j (topng -o)
  unsigned jobs = 1;
  PngEncoding encoding;
  std::vector<std::string> operands;  // the command, then its arguments
};

// The options given, or a usage error's message.
dib::format::Result<CommandLine> ParseCommandLine(int argc, char** argv);

}  // namespace dibtool
