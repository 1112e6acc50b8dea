// dibtool: a host of the dib module. It loads libdib.so at run time, as any
// third-party host does, and uses nothing but its seven exports and the
// kernel functions dib.h names.
//
//   dibtool info FILE...             what each file is, in words
//   dibtool topng IN OUT.png         convert one file
//   dibtool topng -o DIR FILE...     convert many, into DIR
//
// This file reads the command line (getopt_long, options anywhere before
// "--") and hands over to the commands.
#include <getopt.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "commands.h"
#include "help.h"
#include "interrupt.h"
#include "messages.h"
#include "module.h"
#include "png_out.h"

namespace dibtool {
namespace {

enum LongOnly { kFormat = 256, kModule, kFast, kBest, kThreads };

struct Options {
  bool help = false;
  bool version = false;
  bool quiet = false;
  std::string module;
  bool outDirGiven = false;
  std::string outDir;
  bool formatGiven = false;
  std::string format;
  bool encodingGiven = false;  // a level or --threads (topng only)
  PngEncoding encoding;
  std::vector<std::string> operands;  // the command, then its arguments
};

int UsageError(const std::string& what) {
  std::fprintf(stderr, "dibtool: %s\nTry 'dibtool --help'.\n", what.c_str());
  return kExitUsage;
}

// Fills *options; a usage error's message in *error when it returns false.
bool Parse(int argc, char** argv, Options* options, std::string* error) {
  static const struct option kLong[] = {
      {"help", no_argument, nullptr, 'h'},
      {"version", no_argument, nullptr, 'V'},
      {"quiet", no_argument, nullptr, 'q'},
      {"output-dir", required_argument, nullptr, 'o'},
      {"format", required_argument, nullptr, kFormat},
      {"module", required_argument, nullptr, kModule},
      {"fast", no_argument, nullptr, kFast},
      {"best", no_argument, nullptr, kBest},
      {"threads", required_argument, nullptr, kThreads},
      {nullptr, 0, nullptr, 0},
  };
  opterr = 0;  // the messages are ours
  for (;;) {
    const int c = getopt_long(argc, argv, ":hVqo:0123456789", kLong, nullptr);
    if (c == -1)
      break;
    if (c >= '0' && c <= '9') {  // -0 .. -9, as gzip's levels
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
      case kFast:
      case kBest:
        options->encodingGiven = true;
        options->encoding.level = c == kFast ? 1 : 9;
        break;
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

std::unique_ptr<Module> LoadModule(const std::string& argument) {
  std::string error;
  auto module = Module::Load(ModulePath(argument), &error);
  if (module == nullptr)
    Say(error);
  return module;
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
    std::fputs(command == "info"    ? kInfoHelp
               : command == "topng" ? kToPngHelp
                                    : kHelp,
               stdout);
    return kExitOk;
  }
  if (o.version) {
    PrintVersion();
    return kExitOk;
  }
  if (command.empty())
    return UsageError("no command given");

  if (command == "info") {
    if (o.outDirGiven)
      return UsageError("-o is an option of topng, not of info");
    if (o.encodingGiven)
      return UsageError(
          "levels and --threads are options of topng, not of info");
    InfoFormat format = InfoFormat::kWords;
    if (o.format == "tsv")
      format = InfoFormat::kTsv;
    else if (o.format == "module")
      format = InfoFormat::kModule;
    else if (o.formatGiven && o.format != "words")
      return UsageError("unknown format '" + o.format +
                        "' (words, tsv or module)");
    if (args.empty())
      return UsageError("info needs a file");
    const auto module = LoadModule(o.module);
    if (module == nullptr)
      return kExitUsage;
    return Info(module->exports(), args, format);
  }

  if (command == "topng") {
    if (o.formatGiven)
      return UsageError("--format is an option of info, not of topng");
    if (o.outDirGiven) {
      if (args.empty())
        return UsageError("topng -o DIR needs files");
      for (const std::string& a : args)
        if (a == "-")
          return UsageError(
              "standard input has no name to make DIR/NAME.png of; "
              "use topng - OUT.png");
    } else if (args.size() != 2) {
      return UsageError("topng takes IN OUT.png, or -o DIR FILE...");
    }
    for (const std::string& a : args)
      if (a.empty())
        return UsageError("an empty name ('') names no file");
    ChoosePngEncoding(o.encoding);
    const auto module = LoadModule(o.module);
    if (module == nullptr)
      return kExitUsage;
    if (o.outDirGiven)
      return ToPngBatch(module->exports(), o.outDir, args, o.quiet);
    return ToPngOne(module->exports(), args[0], args[1]);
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
  dibtool::InstallInterruptHandlers();
  int status = dibtool::Run(argc, argv);
  if (!dibtool::CloseStandardOutput() && status == dibtool::kExitOk)
    status = dibtool::kExitFileFailed;
  return status;
}
