// dibtool: a host of the dib module. It loads libdib.so at run time, as any
// third-party host does, and uses nothing but its seven exports and the
// kernel functions dib.h names.
//
//   dibtool info FILE...             what each file is, in words
//   dibtool topng IN OUT.png         convert one file
//   dibtool topng -o DIR FILE...     convert many, into DIR
//   dibtool topng -o DIR --files-from=LIST
//
// This file reads the command line (getopt_long, options anywhere before
// "--") and hands over to the commands.
#include <dlfcn.h>
#include <getopt.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "commands.h"
#include "help.h"
#include "interrupt.h"
#include "messages.h"
#include "output.h"
#include "png_out.h"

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

struct Options {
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

int UsageError(const std::string& what) {
  std::fprintf(stderr, "dibtool: %s\nTry 'dibtool --help'.\n", what.c_str());
  return kExitUsage;
}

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

// The limit as the library takes it: 0, no limit, is every size.
std::uint64_t PixelLimit(const Options& o) {
  return o.maxPixels == 0 ? UINT64_MAX : o.maxPixels;
}

// Fills *options; a usage error's message in *error when it returns false.
bool Parse(int argc, char** argv, Options* options, std::string* error) {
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

const dibload::Module* LoadModule(const std::string& argument) {
  std::string error;
  const dibload::Module* module = dibload::LoadModule(
      ModulePath(argument),
      "; give --module=PATH of libdib.so, or set DIB_MODULE", &error);
  if (module == nullptr)
    Say(error);
  return module;
}

// The names in a --files-from list, one a line (NUL-separated with -0);
// empty entries (a last line end) name nothing and are passed over.
bool ReadNames(const std::string& list,
               bool nullSeparated,
               std::vector<std::string>* names) {
  std::FILE* in = list == "-" ? stdin : std::fopen(list.c_str(), "rb");
  if (in == nullptr) {
    Say("cannot read the list " + Quoted(list) + ": " + std::strerror(errno));
    return false;
  }
  const int separator = nullSeparated ? 0 : '\n';
  std::string name;
  for (int c; (c = std::getc(in)) != EOF;) {
    if (c != separator) {
      name += static_cast<char>(c);
    } else if (!name.empty()) {
      names->push_back(name);
      name.clear();
    }
  }
  if (!name.empty())
    names->push_back(name);
  const bool failed = std::ferror(in) != 0;
  const int error = errno;
  if (in != stdin)
    std::fclose(in);
  if (failed) {
    Say("cannot read the list " + Quoted(list) + ": " + std::strerror(error));
    return false;
  }
  return true;
}

// --version: dibtool's version, the dib.h it was built against, and the
// module it loads (as the dynamic loader found it), or why none loads.
int Version(const std::string& moduleArgument) {
  PrintVersion();
  std::string error;
  const dibload::Module* module = dibload::LoadModule(
      ModulePath(moduleArgument),
      "; give --module=PATH of libdib.so, or set DIB_MODULE", &error);
  if (module == nullptr) {
    std::printf("module: none loaded\n");
    std::fflush(stdout);
    Say(error);
    return kExitUsage;
  }
  Dl_info where{};
  const bool found =
      dladdr(reinterpret_cast<void*>(module->exports.getBitmapValid), &where) !=
          0 &&
      where.dli_fname != nullptr;
  std::printf("module: %s\n", found
                                  ? Quoted(where.dli_fname).c_str()
                                  : Quoted(ModulePath(moduleArgument)).c_str());
  return kExitOk;
}

int Run(int argc, char** argv) {
  Options o;
  std::string error;
  if (!Parse(argc, argv, &o, &error))
    return UsageError(error);
  const std::string command = o.operands.empty() ? "" : o.operands.front();
  const std::vector<std::string> args =
      o.operands.empty()
          ? std::vector<std::string>{}
          : std::vector<std::string>(o.operands.begin() + 1, o.operands.end());
  if (o.help) {
    std::fputs(command == "info"      ? kInfoHelp
               : command == "topng"   ? kToPngHelp
               : command == "extract" ? kExtractHelp
                                      : kHelp,
               stdout);
    return kExitOk;
  }
  if (o.version)
    return Version(o.module);
  if (command.empty())
    return UsageError("no command given");
  if (o.quiet && o.verbose)
    return UsageError("-q and -v ask for opposite things; give one");
  SetLoudness(o.quiet     ? Loudness::kQuiet
              : o.verbose ? Loudness::kVerbose
                          : Loudness::kNormal);
  if (o.largest && command != "extract")
    return UsageError("--largest is an option of extract, not of " + command);
  if (o.jobsGiven && command != "topng")
    return UsageError("-j is an option of topng, not of " + command);

  if (command == "info") {
    if (o.outDirGiven)
      return UsageError("-o is an option of topng, not of info");
    if (o.force || o.noClobber || o.recursive || o.filesFromGiven ||
        o.nullSeparated)
      return UsageError(
          "-f, -n, -r, -0 and --files-from are options of topng, not of info");
    if (o.encodingGiven)
      return UsageError(
          "levels and --threads are options of topng and extract, not of "
          "info");
    InfoFormat format = InfoFormat::kWords;
    if (o.format == "tsv")
      format = InfoFormat::kTsv;
    else if (o.format == "json")
      format = InfoFormat::kJson;
    else if (o.format == "module")
      format = InfoFormat::kModule;
    else if (o.formatGiven && o.format != "words")
      return UsageError("unknown format '" + o.format +
                        "' (words, tsv, json or module)");
    if (args.empty())
      return UsageError("info needs a file");
    const auto* module = LoadModule(o.module);
    if (module == nullptr)
      return kExitUsage;
    return Info(*module, args, format, PixelLimit(o));
  }

  if (command == "topng") {
    if (o.formatGiven)
      return UsageError("--format is an option of info, not of topng");
    if (o.nullSeparated && !o.filesFromGiven)
      return UsageError("-0 goes with --files-from");
    std::vector<std::string> files = args;
    if (o.outDirGiven) {
      if (o.filesFromGiven && !ReadNames(o.filesFrom, o.nullSeparated, &files))
        return kExitUsage;
      if (files.empty())
        return UsageError(o.filesFromGiven
                              ? "topng -o DIR found no names to convert"
                              : "topng -o DIR needs files");
      for (const std::string& a : files)
        if (a == "-")
          return UsageError(
              "standard input has no name to make DIR/NAME.png of; "
              "use topng - OUT.png");
    } else if (o.filesFromGiven || o.recursive) {
      return UsageError(std::string(o.recursive ? "-r" : "--files-from") +
                        " needs -o DIR to write into");
    } else if (args.size() != 2) {
      return UsageError("topng takes IN OUT.png, or -o DIR FILE...");
    }
    for (const std::string& a : files)
      if (a.empty())
        return UsageError("an empty name ('') names no file");
    // topng x.dib y.jpg would write a PNG under a name that says JPEG, and
    // topng a.dib b.dib one over a DIB.
    if (!o.outDirGiven && args[1] != "-" && !HasPngExtension(args[1]) &&
        !o.force)
      return UsageError("the output " + Quoted(args[1]) +
                        " does not end in .png (to convert several files, "
                        "use topng -o DIR FILE...; to write it anyway, add "
                        "--force)");
    ChoosePngEncoding(o.encoding);
    const auto* module = LoadModule(o.module);
    if (module == nullptr)
      return kExitUsage;
    if (o.jobsGiven && !o.outDirGiven)
      return UsageError("-j goes with topng -o DIR");
    ShareCoresAmong(o.jobs);
    ToPngOptions options;
    options.jobs = o.jobs;
    options.force = o.force;
    options.noClobber = o.noClobber;
    options.recursive = o.recursive;
    options.maxPixels = PixelLimit(o);
    if (o.outDirGiven)
      return ToPngBatch(*module, o.outDir, files, options);
    return ToPngOne(*module, args[0], args[1], options);
  }

  if (command == "extract") {
    if (o.formatGiven)
      return UsageError("--format is an option of info, not of extract");
    if (!o.outDirGiven)
      return UsageError("extract needs -o DIR");
    if (args.empty())
      return UsageError("extract -o DIR needs files");
    for (const std::string& a : args)
      if (a.empty() || a == "-")
        return UsageError("extract reads named files only, not '" + a + "'");
    ChoosePngEncoding(o.encoding);
    const auto* module = LoadModule(o.module);
    if (module == nullptr)
      return kExitUsage;
    return Extract(*module, o.outDir, args, o.largest, o.quiet, PixelLimit(o));
  }
  return UsageError("unknown command '" + command + "'");
}

}  // namespace
}  // namespace dibtool

int main(int argc, char** argv) {
  // A write past the file size limit (ulimit -f) then fails with EFBIG, as
  // on a full disk, and the temporary file goes, instead of the signal
  // ending the program with the file left behind.
  std::signal(SIGXFSZ, SIG_IGN);
  dibtool::OccupyClosedStandardStreams();
  // Off a terminal, stdout keeps 64 KiB before it writes: the help and most
  // runs' lines then reach it at the final close, whose error is reported
  // with its cause rather than found later as a bare failure flag.
  static char outBuffer[1 << 16];
  if (isatty(STDOUT_FILENO) != 1)
    std::setvbuf(stdout, outBuffer, _IOFBF, sizeof outBuffer);
  dibtool::InstallInterruptHandlers();
  int status = dibtool::Run(argc, argv);
  if (!dibtool::CloseStandardOutput() && status == dibtool::kExitOk)
    status = dibtool::kExitFileFailed;
  return status;
}
