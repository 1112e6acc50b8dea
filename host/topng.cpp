// topng.cpp: dibtool topng, one file or a batch into a folder.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>

#include "commands.h"
#include "describe.h"
#include "messages.h"
#include "output.h"
#include "png_out.h"
#include "progress.h"

namespace dibtool {
namespace {

// The inputs of the run, by device and inode, as they stand now; each
// file's own snapshot adds the file it really read.
std::vector<FileId> InputIds(const std::vector<std::string>& files) {
  std::vector<FileId> ids;
  for (const std::string& f : files)
    if (const FileId id = dibload::IdOfPath(f); id.known)
      ids.push_back(id);
  return ids;
}

// Converts one file; false with *reason set when it cannot. Tells what
// normalising changed through *changes.
bool ConvertOne(const dibload::Module& module,
                const std::string& in,
                const std::string& out,
                std::vector<FileId> inputs,
                bool inBatch,
                std::vector<std::string>* changes,
                std::string* reason) {
  // dibtool reads pictures of any size the module delivers.
  const dibload::Loaded read =
      dibload::Load(module, dibload::TakeSnapshot(in), UINT64_MAX);
  if (!read.ok) {
    *reason = read.reason;
    return false;
  }
  *changes = read.changes;
  if (read.input.known)
    inputs.push_back(read.input);
  auto output = Output::Open(out, inputs, inBatch, reason);
  if (output == nullptr)
    return false;
  std::string why;
  if (!EncodePng(read.image, &output->writer(), &why)) {
    *reason = output->Failure(why);
    output->Abandon();
    return false;
  }
  return output->Commit(reason);
}

void Note(const std::string& in, const std::vector<std::string>& changes) {
  if (!changes.empty())
    Complain(in, JoinChanges(changes));
}

}  // namespace

int ToPngOne(const dibload::Module& module,
             const std::string& in,
             const std::string& out) {
  std::vector<std::string> changes;
  std::string reason;
  const bool ok =
      ConvertOne(module, in, out, InputIds({in}), false, &changes, &reason);
  Note(in, changes);
  if (ok)
    return kExitOk;
  Complain(in, reason);
  return kExitFileFailed;
}

int ToPngBatch(const dibload::Module& module,
               const std::string& dir,
               const std::vector<std::string>& files,
               bool quiet) {
  std::error_code error;
  std::filesystem::create_directories(dir, error);
  if (error) {
    Say("cannot make " + Quoted(dir) + ": " + error.message());
    return kExitFileFailed;
  }
  const std::vector<FileId> inputs = InputIds(files);
  ProgressBar bar(files.size(), !quiet);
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
    std::vector<std::string> changes;
    bool ok = false;
    if (const auto it = written.find(out); it != written.end()) {
      reason = "would overwrite " + Quoted(out) + ", already made from " +
               Quoted(it->second);
    } else {
      ok = ConvertOne(module, in, out, inputs, true, &changes, &reason);
      if (ok)
        written.emplace(out, in);
    }
    if (!changes.empty() || !ok)
      bar.Clear();
    Note(in, changes);
    if (ok)
      ++converted;
    else
      Complain(in, reason);
  }
  bar.Show(files.size(), "");
  bar.Clear();
  const std::size_t failed = files.size() - converted;
  if (!quiet) {
    std::printf("dibtool: converted %zu of %zu files into %s", converted,
                files.size(), Quoted(dir).c_str());
    if (failed != 0)
      std::printf(", %zu failed", failed);
    std::printf("\n");
  }
  return failed == 0 ? kExitOk : kExitFileFailed;
}

}  // namespace dibtool
