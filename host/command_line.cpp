// command_line.cpp: reading dibtool's options and operands (command_line.h)
// with getopt_long, and the words of a usage error in an option's value.
#include "host/command_line.h"

#include <getopt.h>

namespace dibtool {
namespace {

// Values from 256 up cannot collide with the characters getopt_long returns for short options.
enum LongOnly {
  kFormat = 256,
  kModule,
  kFilesFrom,
  kLargest,
  kFast,
  kBest,
  kLevel,
  kThreads,
  kMaxPixels,
};

// A count in decimal digits alone, as large as 64 bits hold.
bool ParseCount(const char* text, std::uint64_t* value) {
  std::uint64_t v = 0;
  if (*text == '\0')
    return false;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9')
      return false;
    const auto digit = static_cast<std::uint64_t>(*p - '0');
    // Tests before multiplying, since unsigned overflow would wrap unnoticed. With v =
    // 1844674407370955161 a next digit of 5 gives exactly UINT64_MAX and passes, while 6 is
    // refused.
    if (v > (UINT64_MAX - digit) / 10)
      return false;
    v = v * 10 + digit;
  }
  *value = v;
  return true;
}

// A count from 1 to max with no leading zero, as make's -j and pigz's -p.
bool ParseFromOne(const char* text, std::uint64_t max, unsigned* value) {
  std::uint64_t v = 0;
  // The first test turns away both 0 and forms such as 08; an empty text gets past it and fails in
  // ParseCount. The bound on v also makes the narrowing cast below exact for the limits used here.
  if (*text == '0' || !ParseCount(text, &v) || v > max)
    return false;
  *value = static_cast<unsigned>(v);
  return true;
}

}  // namespace

// Stops at the first bad option; otherwise a repeated option overwrites its earlier value.
// getopt_long keeps its position in globals and may reorder argv, so this is meant to run once per
// process.
dib::format::Result<CommandLine> ParseCommandLine(int argc, char** argv) {
  using dib::format::Fail;
  CommandLine o;
  static const struct option kLong[] = {
      {"help", no_argument, nullptr, 'h'},
      {"version", no_argument, nullptr, 'V'},
      {"quiet", no_argument, nullptr, 'q'},
      {"verbose", no_argument, nullptr, 'v'},
      {"force", no_argument, nullptr, 'f'},
      {"no-clobber", no_argument, nullptr, 'n'},
      {"recursive", no_argument, nullptr, 'r'},
      {"null", no_argument, nullptr, '0'},
      {"files-from", required_argument, nullptr, kFilesFrom},
      {"output-dir", required_argument, nullptr, 'o'},
      {"format", required_argument, nullptr, kFormat},
      {"module", required_argument, nullptr, kModule},
      {"largest", no_argument, nullptr, kLargest},
      {"max-pixels", required_argument, nullptr, kMaxPixels},
      {"fast", no_argument, nullptr, kFast},
      {"best", no_argument, nullptr, kBest},
      {"level", required_argument, nullptr, kLevel},
      {"threads", required_argument, nullptr, kThreads},
      {"jobs", required_argument, nullptr, 'j'},
      {nullptr, 0, nullptr, 0},
  };
  opterr = 0;  // the messages are ours
  for (;;) {
    // The leading colon makes a missing argument come back as ':' and not as '?', which gives it a
    // message of its own.
    const int c =
        getopt_long(argc, argv, ":hVqvfnr0o:j:123456789", kLong, nullptr);
    if (c == -1)
      break;
    // -1 .. -9, as gzip's levels (-0 is --null, as xargs has it; level 0
    // is --level=0).
    if (c >= '1' && c <= '9') {
      // Each digit is an option by itself, so -12 sets level 1 and then 2, and 2 stays.
      o.encodingGiven = true;
      o.encoding.level = c - '0';
      continue;
    }
    switch (c) {
      case 'h':
        o.help = true;
        break;
      case 'V':
        o.version = true;
        break;
      case 'q':
        o.quiet = true;
        break;
      case 'v':
        o.verbose = true;
        break;
      case 'f':
        o.force = true;
        break;
      case 'n':
        o.noClobber = true;
        break;
      case 'r':
        o.recursive = true;
        break;
      case '0':
        o.nullSeparated = true;
        break;
      case kFilesFrom:
        // An empty value can still arrive, as in --files-from=, because getopt_long only checks
        // that there is one.
        if (*optarg == '\0') {
          return Fail("option '--files-from' needs a file, not an empty name");
        }
        o.filesFromGiven = true;
        o.filesFrom = optarg;
        break;
      case 'o':
        if (*optarg == '\0') {
          return Fail("option '-o' needs a folder, not an empty name");
        }
        o.outDirGiven = true;
        o.outDir = optarg;
        break;
      case kFormat:
        // The word is stored unchecked. The flag tells an empty format from none given.
        o.formatGiven = true;
        o.format = optarg;
        break;
      case kModule:
        o.module = optarg;
        break;
      case kLargest:
        o.largest = true;
        break;
      case kMaxPixels:
        if (!ParseCount(optarg, &o.maxPixels)) {
          return Fail(std::string("option '--max-pixels' takes a number of "
                                  "pixels (0 for no limit), not '") +
                      optarg + "'");
        }
        break;
      case kFast:
      case kBest:
        o.encodingGiven = true;
        // These share one field with -1 to -9 and --level, so whichever comes last decides.
        o.encoding.level = c == kFast ? 1 : 9;
        break;
      case kLevel:
        // The order matters: an empty value fails on its first character, before optarg[1] would
        // read past the terminator.
        if (optarg[0] < '0' || optarg[0] > '9' || optarg[1] != '\0') {
          return Fail(std::string("--level needs a number from 0 to 9, not '") +
                      optarg + "'");
        }
        o.encodingGiven = true;
        o.encoding.level = optarg[0] - '0';
        break;
      case 'j':
        if (!ParseFromOne(optarg, 256, &o.jobs)) {
          return Fail(std::string("-j needs a number from 1 to 256, not '") +
                      optarg + "'");
        }
        o.jobsGiven = true;
        break;
      case kThreads:
        if (!ParseFromOne(optarg, 4096, &o.encoding.threads)) {
          return Fail(
              std::string("--threads needs a number from 1 to 4096, not '") +
              optarg + "'");
        }
        o.encodingGiven = true;
        break;
      case ':':
        // getopt_long has already stepped past the option, so the word before optind is the one
        // that lacks its argument.
        return Fail(std::string("option '") + argv[optind - 1] +
                    "' needs an argument");
      default:
        // For an unknown short option optopt holds the letter, and for an unknown long one it is
        // 0. The letter is needed because inside a group such as -xq optind has not moved on yet,
        // so argv[optind - 1] would be the word before.
        if (optopt != 0)
          return Fail(std::string("unknown option '-") +
                      static_cast<char>(optopt) + "'");
        return Fail(std::string("unknown option '") + argv[optind - 1] + "'");
    }
  }
  // By now the options are in front of optind, so the rest are operands in the order given,
  // including all that follows "--".
  o.operands.assign(argv + optind, argv + argc);
  return o;
}

}  // namespace dibtool
