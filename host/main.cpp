// dibtool: a host of the dib module. It loads libdib.so at run time, as any
// third-party host does, and uses nothing but its seven exports and the
// kernel stand-in's memory functions.
//
//   dibtool info FILE...             what the module says of each file
//   dibtool topng IN.dib OUT.png     convert one file
//   dibtool topng -o DIR FILE...     convert many, into DIR
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "module.h"
#include "picture.h"
#include "png_out.h"
#include "probe.h"
#include "status_words.h"

namespace dibtool {
namespace {

constexpr int kExitOk = 0;
constexpr int kExitFileFailed = 1;
constexpr int kExitUsage = 2;

constexpr const char* kUsage =
    "usage: dibtool [--module PATH] COMMAND [ARGS]\n"
    "\n"
    "Reads packed DIB files through the dib import module, loaded at run\n"
    "time as any host loads it.\n"
    "\n"
    "Commands:\n"
    "  info FILE...            one line per file: valid or not, width,\n"
    "                          height and depth as reported, and the\n"
    "                          GETBITMAPINFO status in words\n"
    "  topng IN.dib OUT.png    convert one file to PNG\n"
    "  topng -o DIR FILE...    convert every FILE to DIR/NAME.png\n"
    "\n"
    "Options:\n"
    "  --module PATH   the module to load (default: $DIB_MODULE, else\n"
    "                  libdib.so next to dibtool, else the installed\n"
    "                  module in the library path)\n"
    "  -h, --help      this help; dibtool COMMAND --help for a command\n"
    "\n"
    "Exit status: 0 when every file succeeded, 1 when any file failed,\n"
    "2 for a usage error or a module that does not load.\n";

constexpr const char* kInfoUsage =
    "usage: dibtool info FILE...\n"
    "\n"
    "Asks the module about each FILE (GETBITMAPVALID, GETBITMAPINFO) and\n"
    "prints one line per file:\n"
    "  FILE: valid, width W, height H, depth D, GETBITMAPINFO: success\n"
    "The depth is as the module reports it: a 4-bit file reads as 8.\n"
    "A file that cannot be opened gets a message on stderr instead.\n"
    "Exits with 1 when any file is missing, not valid, or its\n"
    "GETBITMAPINFO fails.\n";

constexpr const char* kToPngUsage =
    "usage: dibtool topng IN.dib OUT.png\n"
    "       dibtool topng -o DIR FILE...\n"
    "\n"
    "Converts packed DIB files (1, 4, 8 and 24 bits, uncompressed,\n"
    "bottom-up) to PNG through the module: GETBITMAPVALID, GETBITMAPINFO,\n"
    "buffers sized from its answer, READBITMAP. Indexed pictures become\n"
    "palette PNGs, 24-bit pictures RGB PNGs.\n"
    "\n"
    "With -o, each FILE becomes DIR/NAME.png (DIR is made if missing); a\n"
    "progress bar shows on stderr when it is a terminal, and one summary\n"
    "line ends the run. A file that cannot be converted gets a one-line\n"
    "message naming it and the reason; the others are still converted.\n"
    "Exits with 1 when any file failed.\n";

bool IsHelp(const std::string& arg) {
  return arg == "-h" || arg == "--help";
}

int Usage(const char* text, const std::string& complaint) {
  std::fprintf(stderr, "dibtool: %s\n\n%s", complaint.c_str(), text);
  return kExitUsage;
}

// Reports a file that failed. Messages go to stderr, one line each.
void Complain(const std::string& path, const std::string& reason) {
  std::fprintf(stderr, "dibtool: %s: %s\n", path.c_str(), reason.c_str());
}

// info ---------------------------------------------------------------------

int Info(const Exports& module, const std::vector<std::string>& files) {
  int exitCode = kExitOk;
  for (const std::string& path : files) {
    const FileFacts facts = ProbeFile(path);
    if (!facts.readable) {
      Complain(path, facts.problem);
      exitCode = kExitFileFailed;
      continue;
    }
    FileRecord record(path);
    if (!record.ok()) {
      Complain(path, "no memory for the file record");
      exitCode = kExitFileFailed;
      continue;
    }
    const std::int32_t valid = module.getBitmapValid(record.handle());
    InfoRecord info{};
    const std::int32_t status = module.getBitmapInfo(record.handle(), &info);
    if (valid == DIB_PROBE_OPEN_FAILED || status == DIB_OPEN_FAILED) {
      Complain(path, "the module cannot open it: " + StatusWords(valid));
      exitCode = kExitFileFailed;
      continue;
    }
    std::string verdict = "valid";
    if (valid == DIB_NOT_READABLE)
      verdict = "not valid (" + RefusalReason(facts) + ")";
    else if (valid != DIB_OK)
      verdict = "not valid (" + StatusWords(valid) + ")";
    const int width = info.width;
    const int height = info.height;
    const int depth = info.depth;
    std::printf("%s: %s, width %d, height %d, depth %d, GETBITMAPINFO: %s\n",
                path.c_str(), verdict.c_str(), width, height, depth,
                StatusWords(status).c_str());
    if (valid != DIB_OK || status != DIB_OK)
      exitCode = kExitFileFailed;
  }
  return exitCode;
}

// topng --------------------------------------------------------------------

// A one-line progress bar on stderr, drawn only when stderr is a terminal.
class ProgressBar {
 public:
  explicit ProgressBar(std::size_t total)
      : total_(total), enabled_(isatty(STDERR_FILENO) == 1) {}

  void Show(std::size_t done, const std::string& name) {
    if (!enabled_)
      return;
    constexpr std::size_t kCells = 30;
    const std::size_t filled = total_ == 0 ? kCells : done * kCells / total_;
    std::string bar(filled, '#');
    bar.resize(kCells, '.');
    std::string label =
        name.size() > 40 ? "..." + name.substr(name.size() - 37) : name;
    std::fprintf(stderr, "\r\033[K[%s] %zu/%zu %s", bar.c_str(), done, total_,
                 label.c_str());
    std::fflush(stderr);
    shown_ = true;
  }
  // Clears the bar so that a message can take the line.
  void Clear() {
    if (!shown_)
      return;
    std::fprintf(stderr, "\r\033[K");
    std::fflush(stderr);
    shown_ = false;
  }

 private:
  std::size_t total_;
  bool enabled_;
  bool shown_ = false;
};

// Converts one file; false with *reason set when it cannot.
bool ConvertOne(const Exports& module,
                const std::string& in,
                const std::string& out,
                std::string* reason) {
  ReadResult read = ReadPicture(module, in);
  if (!read.ok) {
    *reason = read.reason;
    return false;
  }
  return WritePng(out, read.picture, reason);
}

int ToPngOne(const Exports& module,
             const std::string& in,
             const std::string& out) {
  std::string reason;
  if (ConvertOne(module, in, out, &reason))
    return kExitOk;
  Complain(in, reason);
  return kExitFileFailed;
}

int ToPngBatch(const Exports& module,
               const std::string& dir,
               const std::vector<std::string>& files) {
  std::error_code error;
  std::filesystem::create_directories(dir, error);
  if (error) {
    std::fprintf(stderr, "dibtool: cannot make %s: %s\n", dir.c_str(),
                 error.message().c_str());
    return kExitFileFailed;
  }
  ProgressBar bar(files.size());
  std::map<std::string, std::string> written;  // output -> its input
  std::size_t converted = 0;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const std::string& in = files[i];
    bar.Show(i, in);
    const std::string out =
        (std::filesystem::path(dir) /
         std::filesystem::path(in).filename().replace_extension(".png"))
            .string();
    std::string reason;
    bool ok = false;
    if (const auto it = written.find(out); it != written.end()) {
      reason = "would overwrite " + out + ", already made from " + it->second;
    } else {
      ok = ConvertOne(module, in, out, &reason);
      if (ok)
        written.emplace(out, in);
    }
    if (ok) {
      ++converted;
    } else {
      bar.Clear();
      Complain(in, reason);
    }
  }
  bar.Show(files.size(), "");
  bar.Clear();
  const std::size_t failed = files.size() - converted;
  std::printf("dibtool: converted %zu of %zu files into %s", converted,
              files.size(), dir.c_str());
  if (failed != 0)
    std::printf(", %zu failed", failed);
  std::printf("\n");
  return failed == 0 ? kExitOk : kExitFileFailed;
}

// main ---------------------------------------------------------------------

std::unique_ptr<Module> LoadModule(const std::string& argument) {
  std::string error;
  auto module = Module::Load(ModulePath(argument), &error);
  if (module == nullptr)
    std::fprintf(stderr, "dibtool: %s\n", error.c_str());
  return module;
}

int Run(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string modulePath;
  std::vector<std::string> rest;
  // --module may stand anywhere before the files; "--" ends the options.
  bool optionsEnd = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (!optionsEnd && a == "--") {
      optionsEnd = true;
      rest.push_back(a);
    } else if (!optionsEnd && a == "--module") {
      if (i + 1 == args.size())
        return Usage(kUsage, "--module needs a path");
      modulePath = args[++i];
    } else if (!optionsEnd && a.rfind("--module=", 0) == 0) {
      modulePath = a.substr(9);
    } else {
      rest.push_back(a);
    }
  }
  if (rest.empty())
    return Usage(kUsage, "no command given");
  const std::string command = rest[0];
  std::vector<std::string> params(rest.begin() + 1, rest.end());
  if (IsHelp(command)) {
    std::fputs(kUsage, stdout);
    return kExitOk;
  }

  if (command == "info") {
    std::vector<std::string> files;
    bool filesOnly = false;
    for (const std::string& p : params) {
      if (!filesOnly && p == "--") {
        filesOnly = true;
      } else if (!filesOnly && IsHelp(p)) {
        std::fputs(kInfoUsage, stdout);
        return kExitOk;
      } else if (!filesOnly && p.size() > 1 && p[0] == '-') {
        return Usage(kInfoUsage, "unknown option " + p);
      } else {
        files.push_back(p);
      }
    }
    if (files.empty())
      return Usage(kInfoUsage, "info needs a file");
    const auto module = LoadModule(modulePath);
    if (module == nullptr)
      return kExitUsage;
    return Info(module->exports(), files);
  }

  if (command == "topng") {
    std::string outDir;
    bool batch = false;
    std::vector<std::string> files;
    bool filesOnly = false;
    for (std::size_t i = 0; i < params.size(); ++i) {
      const std::string& p = params[i];
      if (!filesOnly && p == "--") {
        filesOnly = true;
      } else if (!filesOnly && IsHelp(p)) {
        std::fputs(kToPngUsage, stdout);
        return kExitOk;
      } else if (!filesOnly && p == "-o") {
        if (i + 1 == params.size())
          return Usage(kToPngUsage, "-o needs a folder");
        outDir = params[++i];
        batch = true;
      } else if (!filesOnly && p.size() > 1 && p[0] == '-') {
        return Usage(kToPngUsage, "unknown option " + p);
      } else {
        files.push_back(p);
      }
    }
    if (batch && files.empty())
      return Usage(kToPngUsage, "topng -o DIR needs files");
    if (!batch && files.size() != 2)
      return Usage(kToPngUsage,
                   "topng takes IN.dib OUT.png, or -o DIR FILE...");
    const auto module = LoadModule(modulePath);
    if (module == nullptr)
      return kExitUsage;
    if (batch)
      return ToPngBatch(module->exports(), outDir, files);
    return ToPngOne(module->exports(), files[0], files[1]);
  }

  return Usage(kUsage, "unknown command " + command);
}

}  // namespace
}  // namespace dibtool

int main(int argc, char** argv) {
  return dibtool::Run(argc, argv);
}
