// topng.cpp: dibtool topng, one file or a batch into a folder.
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>

#include "commands.h"
#include "describe.h"
#include "interrupt.h"
#include "messages.h"
#include "output.h"
#include "picture.h"
#include "png_out.h"
#include "progress.h"

namespace dibtool {
namespace {

// The inputs of the run, by device and inode, as they stand now; each
// file's own snapshot adds the file it really read.
std::vector<FileId> InputIds(const std::vector<std::string>& files) {
  std::vector<FileId> ids;
  for (const std::string& f : files)
    if (const FileId id = IdOfPath(f); id.known)
      ids.push_back(id);
  return ids;
}

// Converts one file; false with *reason set when it cannot. Tells what
// normalising changed through *changes. With pending, the output is left
// finished but unnamed there, for the batch to sync and name with others.
bool ConvertOne(const Exports& module,
                const std::string& in,
                const std::string& out,
                std::vector<FileId> inputs,
                bool inBatch,
                std::vector<std::string>* changes,
                std::string* reason,
                std::unique_ptr<Output>* pending = nullptr) {
  ReadResult read = ReadPicture(module, in);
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
  if (!EncodePng(read.picture, &output->writer(), &why)) {
    *reason = output->Failure(why);
    output->Abandon();
    return false;
  }
  if (pending == nullptr)
    return output->Commit(reason);
  if (!output->Finish(reason))
    return false;
  *pending = std::move(output);
  return true;
}

// A file of a batch whose messages wait for its group's sync, so that they
// come out in the order of the files.
struct Converted {
  std::string in;
  std::string out;
  bool ok = false;
  std::string reason;
  std::vector<std::string> changes;
  std::unique_ptr<Output> output;  // finished, not yet named
};

// A batch syncs this many finished files at once (at most the temporary
// files the interruption handler keeps).
constexpr std::size_t kSyncGroup = kTemporarySlots;

void Note(const std::string& in, const std::vector<std::string>& changes) {
  if (!changes.empty())
    Complain(in, JoinChanges(changes));
}

}  // namespace

int ToPngOne(const Exports& module,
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

int ToPngBatch(const Exports& module,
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
  // Files are written and their write-back started one after another; a
  // group of them is synced at once (one sync of the file system instead
  // of one a file), and only then does each take its name. A crash before
  // that leaves hidden temporary files, never a partial PNG under a name.
  std::vector<Converted> group;
  std::size_t finished = 0;  // in group, waiting for the sync
  auto settle = [&] {
    std::vector<Output*> outputs;
    for (Converted& c : group)
      if (c.output != nullptr)
        outputs.push_back(c.output.get());
    const bool synced = !outputs.empty() && Output::SyncTogether(outputs);
    for (Converted& c : group) {
      if (c.output != nullptr) {
        c.ok = c.output->Publish(synced, &c.reason);
        c.output.reset();
        if (!c.ok)
          written.erase(c.out);
      }
      if (!c.changes.empty() || !c.ok)
        bar.Clear();
      Note(c.in, c.changes);
      if (c.ok)
        ++converted;
      else
        Complain(c.in, c.reason);
    }
    group.clear();
    finished = 0;
  };
  for (std::size_t i = 0; i < files.size(); ++i) {
    const std::string& in = files[i];
    bar.Show(i, in);
    Converted c;
    c.in = in;
    c.out = (std::filesystem::path(dir) /
             std::filesystem::path(in).filename().replace_extension(".png"))
                .string();
    if (const auto it = written.find(c.out); it != written.end()) {
      c.reason = "would overwrite " + Quoted(c.out) + ", already made from " +
                 Quoted(it->second);
    } else {
      c.ok = ConvertOne(module, in, c.out, inputs, true, &c.changes, &c.reason,
                        &c.output);
      if (c.ok)
        written.emplace(c.out, in);
    }
    if (c.output != nullptr)
      ++finished;
    group.push_back(std::move(c));
    if (finished == kSyncGroup)
      settle();
  }
  settle();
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
