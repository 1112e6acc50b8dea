// dibtool: a host of the dib module. It loads libdib.so at run time, as any
// third-party host does, and uses nothing but its seven exports and the
// kernel functions dib.h names.
//
//   dibtool info FILE...             what each file is, in words
//   dibtool topng IN OUT.png         convert one file
//   dibtool topng -o DIR FILE...     convert many, into DIR
//   dibtool topng -o DIR --files-from=LIST
//
// This file checks that the options read (command_line.cpp) fit the
// command given, and hands over to the commands.
#include <dlfcn.h>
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

#include "host/command_line.h"
#include "host/commands.h"
#include "host/help.h"
#include "host/interrupt.h"
#include "host/messages.h"
#include "host/output.h"
#include "host/png_out.h"

namespace dibtool {
namespace {

int UsageError(const std::string& what) {
  std::fprintf(stderr, "dibtool: %s\nTry 'dibtool --help'.\n", what.c_str());
  return kExitUsage;
}

// The limit as the library takes it: 0, no limit, is every size.
std::uint64_t PixelLimit(const CommandLine& o) {
  return o.maxPixels == 0 ? UINT64_MAX : o.maxPixels;
}

const char kAdvice[] = "; give --module=PATH of libdib.so, or set DIB_MODULE";

const dibload::Module* LoadModule(const std::string& argument) {
  const auto module = dibload::LoadModule(ModulePath(argument), kAdvice);
  if (!module) {
    Say(module.reason());
    return nullptr;
  }
  return *module;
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
  const auto loaded = dibload::LoadModule(ModulePath(moduleArgument), kAdvice);
  if (!loaded) {
    std::printf("module: none loaded\n");
    std::fflush(stdout);
    Say(loaded.reason());
    return kExitUsage;
  }
  const dibload::Module* module = *loaded;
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
  const auto parsed = ParseCommandLine(argc, argv);
  if (!parsed)
    return UsageError(parsed.reason());
  const CommandLine& o = parsed.value();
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
    return Extract(*module, o.outDir, args, o.largest, PixelLimit(o));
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
