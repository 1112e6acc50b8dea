// command_line.cpp: reading dibtool's options and operands (command_line.h)
// with getopt_long, and the words of a usage error in an option's value.
#include "host/command_line.h"

#include <getopt.h>

#include <cerrno>
#include <cstdlib>

namespace dibtool {
namespace {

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
    if (v > (UINT64_MAX - digit) / 10)
      return false;
    v = v * 10 + digit;
  }
  *value = v;
  return true;
}

}  // namespace

bool ParseCommandLine(int argc,
                      char** argv,
                      CommandLine* options,
                      std::string* error) {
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
    const int c =
        getopt_long(argc, argv, ":hVqvfnr0o:j:123456789", kLong, nullptr);
    if (c == -1)
      break;
    // -1 .. -9, as gzip's levels (-0 is --null, as xargs has it; level 0
    // is --level=0).
    if (c >= '1' && c <= '9') {
      options->encodingGiven = true;
      options->encoding.level = c - '0';
      continue;
    }
    switch (c) {
      case 'h':
        options->help = true;
        break;
      case 'V':
        options->version = true;
        break;
      case 'q':
        options->quiet = true;
        break;
      case 'v':
        options->verbose = true;
        break;
      case 'f':
        options->force = true;
        break;
      case 'n':
        options->noClobber = true;
        break;
      case 'r':
        options->recursive = true;
        break;
      case '0':
        options->nullSeparated = true;
        break;
      case kFilesFrom:
        if (*optarg == '\0') {
          *error = "option '--files-from' needs a file, not an empty name";
          return false;
        }
        options->filesFromGiven = true;
        options->filesFrom = optarg;
        break;
      case 'o':
        if (*optarg == '\0') {
          *error = "option '-o' needs a folder, not an empty name";
          return false;
        }
        options->outDirGiven = true;
        options->outDir = optarg;
        break;
      case kFormat:
        options->formatGiven = true;
        options->format = optarg;
        break;
      case kModule:
        options->module = optarg;
        break;
      case kLargest:
        options->largest = true;
        break;
      case kMaxPixels:
        if (!ParseCount(optarg, &options->maxPixels)) {
          *error = std::string(
                       "option '--max-pixels' takes a number of "
                       "pixels (0 for no limit), not '") +
                   optarg + "'";
          return false;
        }
        break;
      case kFast:
      case kBest:
        options->encodingGiven = true;
        options->encoding.level = c == kFast ? 1 : 9;
        break;
      case kLevel:
        if (optarg[0] < '0' || optarg[0] > '9' || optarg[1] != '\0') {
          *error = std::string("--level needs a number from 0 to 9, not '") +
                   optarg + "'";
          return false;
        }
        options->encodingGiven = true;
        options->encoding.level = optarg[0] - '0';
        break;
      case 'j': {
        // A whole number from 1, as make's -j.
        char* end = nullptr;
        errno = 0;
        const unsigned long n = std::strtoul(optarg, &end, 10);
        if (*optarg < '1' || *optarg > '9' || *end != '\0' || errno != 0 ||
            n > 256) {
          *error = std::string("-j needs a number from 1 to 256, not '") +
                   optarg + "'";
          return false;
        }
        options->jobsGiven = true;
        options->jobs = static_cast<unsigned>(n);
        break;
      }
      case kThreads: {
        // A whole number from 1, as pigz's -p.
        char* end = nullptr;
        errno = 0;
        const unsigned long n = std::strtoul(optarg, &end, 10);
        if (*optarg < '1' || *optarg > '9' || *end != '\0' || errno != 0 ||
            n > 4096) {
          *error =
              std::string("--threads needs a number from 1 to 4096, not '") +
              optarg + "'";
          return false;
        }
        options->encodingGiven = true;
        options->encoding.threads = static_cast<unsigned>(n);
        break;
      }
      case ':':
        *error =
            std::string("option '") + argv[optind - 1] + "' needs an argument";
        return false;
      default:
        if (optopt != 0)
          *error = std::string("unknown option '-") +
                   static_cast<char>(optopt) + "'";
        else
          *error = std::string("unknown option '") + argv[optind - 1] + "'";
        return false;
    }
  }
  options->operands.assign(argv + optind, argv + argc);
  return true;
}

}  // namespace dibtool
