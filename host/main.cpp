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

#include <csignal>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "commands.h"
#include "help.h"
#include "interrupt.h"
#include "messages.h"

namespace dibtool {
namespace {

enum LongOnly { kFormat = 256, kModule, kLargest };

struct Options {
  bool help = false;
  bool version = false;
  bool quiet = false;
  std::string module;
  bool outDirGiven = false;
  std::string outDir;
  bool largest = false;
  bool formatGiven = false;
  std::string format;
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
      {"largest", no_argument, nullptr, kLargest},
      {nullptr, 0, nullptr, 0},
  };
  opterr = 0;  // the messages are ours
  for (;;) {
    const int c = getopt_long(argc, argv, ":hVqo:", kLong, nullptr);
    if (c == -1)
      break;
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
      case kLargest:
        options->largest = true;
        break;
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
  if (o.version) {
    PrintVersion();
    return kExitOk;
  }
  if (command.empty())
    return UsageError("no command given");
  if (o.largest && command != "extract")
    return UsageError("--largest is an option of extract, not of " + command);

  if (command == "info") {
    if (o.outDirGiven)
      return UsageError("-o is an option of topng, not of info");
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
    const auto* module = LoadModule(o.module);
    if (module == nullptr)
      return kExitUsage;
    return Info(*module, args, format);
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
    const auto* module = LoadModule(o.module);
    if (module == nullptr)
      return kExitUsage;
    if (o.outDirGiven)
      return ToPngBatch(*module, o.outDir, args, o.quiet);
    return ToPngOne(*module, args[0], args[1]);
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
    const auto* module = LoadModule(o.module);
    if (module == nullptr)
      return kExitUsage;
    return Extract(*module, o.outDir, args, o.largest, o.quiet);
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
