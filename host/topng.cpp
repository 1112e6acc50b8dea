// topng.cpp: dibtool topng, one file or a batch into a folder (a tree of
// folders with -r).
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <future>
#include <map>
#include <memory>

#include "host/commands.h"
#include "host/describe.h"
#include "host/messages.h"
#include "host/output.h"
#include "host/png_out.h"
#include "host/progress.h"
#include "jpeg/jpeg_dib.h"

namespace dibtool {
namespace {

using dib::format::Done;
using dib::format::Fail;
using dib::format::Result;

// Where one output goes: a name in a folder held open, or standard output
// when folder is null.
struct Target {
  const Folder* folder = nullptr;
  std::string name;
  std::string display;
  OutputRules rules;
};

Result<std::unique_ptr<Output>> OpenTarget(const Target& target,
                                           const std::vector<FileId>& inputs) {
  return target.folder == nullptr
             ? Output::OpenStandard(inputs)
             : Output::Open(*target.folder, target.name, target.display, inputs,
                            target.rules);
}

// The output written: named now, or left finished but nameless in
// pending for the batch.
Result<Done> Settle(std::unique_ptr<Output> output,
                    std::unique_ptr<Output>* pending) {
  if (pending == nullptr)
    return output->Commit();
  if (auto finished = output->Finish(); !finished)
    return finished;
  *pending = std::move(output);
  return Done{};
}

// A PNG image a BMP holds in place of its rows is already what the user
// asked for: after the library's checks of its start (signature, IHDR of
// the header's size, chunks through IEND) its bytes are written out as
// they stand, its own chunks (resolution included) with them.
Result<Done> WriteStream(const dibload::ImageStream& stream,
                         const Target& target,
                         const std::vector<FileId>& inputs,
                         std::vector<std::string>* changes,
                         std::unique_ptr<Output>* pending) {
  auto opened = OpenTarget(target, inputs);
  if (!opened)
    return Fail(opened.reason());
  std::unique_ptr<Output> output = std::move(opened).value();
  if (const auto put =
          WriteMadePng(stream.data, stream.size, &output->writer());
      !put)
    return Fail(output->GiveUp(put.reason()));
  changes->push_back(PngStreamChange(stream.size));
  return Settle(std::move(output), pending);
}

// Converts one file, or says why it cannot. Tells what normalising changed
// through *changes. With pending, the output is left finished but nameless
// there, for the batch to sync and name with others.
Result<Done> ConvertOne(const dibload::Module& module,
                        const std::string& in,
                        const Target& target,
                        std::vector<FileId> inputs,
                        std::uint64_t maxPixels,
                        std::vector<std::string>* changes,
                        std::unique_ptr<Output>* pending = nullptr) {
  dibload::Snapshot snapshot = dibload::TakeSnapshot(in);
  if (snapshot.id.known)
    inputs.push_back(snapshot.id);
  const dibload::ImageStream stream = dibload::FindImageStream(snapshot);
  if (stream.found && !stream.jpeg)
    return WriteStream(stream, target, inputs, changes, pending);
  // A JPEG image in place of the rows is decoded here, and its 24-bit
  // packed copy goes to the library (and the module) as any other DIB.
  dibload::Loaded read;
  std::vector<std::string> decoded;
  if (stream.found) {
    const jpeg::JpegDib j = jpeg::DecodeJpegToDib(
        stream.data, stream.size, stream.width, stream.rows,
        stream.xPelsPerMeter, stream.yPelsPerMeter);
    if (!j.ok)
      return Fail(j.reason);
    decoded = j.changes;
    read = dibload::Load(
        module, dibload::SnapshotOfBytes(j.dib.data(), j.dib.size()), maxPixels,
        dibload::LastStep::kImport, kRaiseMaxPixels);
  } else {
    read = dibload::Load(module, std::move(snapshot), maxPixels,
                         dibload::LastStep::kImport, kRaiseMaxPixels);
  }
  if (!read.ok)
    return Fail(read.reason);
  *changes = decoded;
  changes->insert(changes->end(), read.changes.begin(), read.changes.end());
  if (read.input.known)
    inputs.push_back(read.input);
  auto opened = OpenTarget(target, inputs);
  if (!opened)
    return Fail(opened.reason());
  std::unique_ptr<Output> output = std::move(opened).value();
  if (const auto encoded = EncodePng(read.image, &output->writer(),
                                     {read.xPelsPerMeter, read.yPelsPerMeter});
      !encoded) {
    return Fail(output->GiveUp(encoded.reason()));
  }
  return Settle(std::move(output), pending);
}

void NoteChanges(const std::string& in,
                 const std::vector<std::string>& changes) {
  if (!changes.empty())
    Note(in, JoinChanges(changes));
}

// -v: what was done with one file, on stdout.
void Tell(const std::string& line) {
  if (CurrentLoudness() == Loudness::kVerbose)
    std::printf("%s\n", line.c_str());
}

std::string Files(std::size_t n) {
  return std::to_string(n) + (n == 1 ? " file" : " files");
}

// One input of a batch and its output, relative to the output folder.
struct Job {
  std::string in;
  std::string out;
};

// A file of a batch whose messages wait for its group's sync, so that they
// come out in the order of the files.
struct Converted {
  std::string in;
  std::string out;  // relative to the output folder
  std::string display;
  bool ok = false;
  bool skip = false;
  std::string why;
  std::vector<std::string> changes;
  std::unique_ptr<Folder> below;   // the output's folder, when not the root
  std::unique_ptr<Output> output;  // finished, not yet named
};

// A batch syncs at most this many finished files at once: few enough that
// their descriptors (and their folders') stay far below the usual limit
// of 1024, many enough that a sync a group costs little.
constexpr std::size_t kSyncGroup = 64;

bool IsPictureName(const std::filesystem::path& p) {
  std::string ext = p.extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(tolower(c)); });
  return ext == ".dib" || ext == ".bmp";
}

// The DIB and BMP files of the tree at root, in name order, each with
// its output's place below the output folder. Symbolic links inside the
// tree are not followed (a folder's link could lead anywhere, a loop
// included) and are skipped; false when part of the tree cannot be read,
// each such part named on stderr.
bool Walk(const std::string& root, std::vector<Job>* jobs) {
  namespace fs = std::filesystem;
  bool ok = true;
  std::vector<Job> found;
  std::error_code error;
  fs::recursive_directory_iterator it(root, fs::directory_options::none, error);
  const fs::recursive_directory_iterator end;
  for (; !error && it != end; it.increment(error)) {
    const fs::directory_entry& entry = *it;
    std::error_code kind;
    if (entry.is_symlink(kind)) {
      Tell("skipped " + Quoted(entry.path().string()) +
           ": a symbolic link, not followed");
      continue;
    }
    if (!entry.is_regular_file(kind) || !IsPictureName(entry.path()))
      continue;
    const fs::path relative = entry.path().lexically_relative(root);
    found.push_back({entry.path().string(),
                     fs::path(relative).replace_extension(".png").string()});
  }
  if (error) {
    Complain(root, "cannot read all of the folder: " + error.message());
    ok = false;
  }
  std::sort(found.begin(), found.end(),
            [](const Job& a, const Job& b) { return a.out < b.out; });
  jobs->insert(jobs->end(), found.begin(), found.end());
  return ok;
}

}  // namespace

int ToPngOne(const dibload::Module& module,
             const std::string& in,
             const std::string& out,
             const ToPngOptions& options) {
  Target target;
  target.display = out;
  target.rules.force = options.force;
  std::unique_ptr<Folder> folder;
  if (out != "-") {
    const std::filesystem::path p(out);
    target.name = p.filename().string();
    if (target.name.empty() || target.name == "." || target.name == "..") {
      Complain(in, Quoted(out) + " names a folder; to write into it, use " +
                       "topng -o " + Quoted(out) + " FILE...");
      return kExitFileFailed;
    }
    auto opened = Folder::Open(
        p.parent_path().empty() ? "." : p.parent_path().string(), false);
    if (!opened) {
      Complain(in, opened.reason());
      return kExitFileFailed;
    }
    folder = std::move(opened).value();
    if (options.noClobber && folder->Has(target.name)) {
      Tell("skipped " + DisplayName(in) + ": " + Quoted(out) + " exists");
      return kExitOk;
    }
    target.folder = folder.get();
  }
  std::vector<std::string> changes;
  const auto converted = ConvertOne(module, in, target, InputIds({in}),
                                    options.maxPixels, &changes);
  NoteChanges(in, changes);
  if (converted) {
    Tell("converted " + DisplayName(in) + " to " +
         (out == "-" ? std::string("standard output") : Quoted(out)));
    return kExitOk;
  }
  Complain(in, converted.reason());
  return kExitFileFailed;
}

int ToPngBatch(const dibload::Module& module,
               const std::string& dir,
               const std::vector<std::string>& files,
               const ToPngOptions& options) {
  const auto opened = Folder::Open(dir, true);
  if (!opened) {
    Say(opened.reason());
    return kExitFileFailed;
  }
  const std::unique_ptr<Folder>& root = opened.value();
  bool walkFailed = false;
  std::vector<Job> jobs;
  for (const std::string& f : files) {
    struct stat st {};
    if (options.recursive && stat(f.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
      walkFailed = !Walk(f, &jobs) || walkFailed;
    else
      jobs.push_back({f, std::filesystem::path(f)
                             .filename()
                             .replace_extension(".png")
                             .string()});
  }
  std::vector<std::string> names;
  names.reserve(jobs.size());
  for (const Job& j : jobs)
    names.push_back(j.in);
  const std::vector<FileId> inputs = InputIds(names);

  const bool loud = CurrentLoudness() != Loudness::kQuiet;
  ProgressBar bar(jobs.size(), loud);
  std::map<std::string, std::string> written;  // output -> its input
  std::size_t converted = 0;
  std::size_t skipped = 0;
  // Files are written, and their write-back started, one after another,
  // as unnamed files; a group of them is synced at once (one syncfs
  // instead of an fsync a file), and only then does each take its name.
  // A crash or SIGKILL before a file's link leaves no name for it at all,
  // and its link comes after the sync that put its bytes on the disk.
  std::vector<Converted> group;
  std::size_t finished = 0;  // in group, waiting for the sync
  auto settle = [&] {
    std::vector<Output*> outputs;
    for (Converted& c : group)
      if (c.output != nullptr)
        outputs.push_back(c.output.get());
    const bool synced = !outputs.empty() && Output::SyncTogether(outputs);
    const bool verbose = CurrentLoudness() == Loudness::kVerbose;
    for (Converted& c : group) {
      if (c.output != nullptr) {
        const auto published = c.output->Publish(synced);
        c.ok = published.ok();
        if (!c.ok)
          c.why = published.reason();
        c.output.reset();
        if (!c.ok)
          written.erase(c.out);
      }
      if ((!c.changes.empty() && loud) || !c.ok || verbose)
        bar.Clear();
      NoteChanges(c.in, c.changes);
      if (c.skip) {
        ++skipped;
        Tell("skipped " + Quoted(c.in) + ": " + Quoted(c.display) + " exists");
      } else if (c.ok) {
        ++converted;
        Tell("converted " + Quoted(c.in) + " to " + Quoted(c.display));
      } else {
        Complain(c.in, c.why);
      }
    }
    group.clear();
    finished = 0;
  };
  // Files converting, oldest first: with -j N up to N at once, each on a
  // thread of its own; their results are taken in the order of the files,
  // so that outputs, messages and the sync groups are those of one worker.
  struct InFlight {
    std::unique_ptr<Converted> c;
    std::future<void> done;  // not valid: nothing to wait for
  };
  std::deque<InFlight> flight;
  auto collect = [&] {
    InFlight f = std::move(flight.front());
    flight.pop_front();
    if (f.done.valid())
      f.done.get();
    Converted& c = *f.c;
    if (c.ok && !c.skip)
      written.emplace(c.out, c.in);
    if (c.output != nullptr)
      ++finished;
    group.push_back(std::move(c));
    if (finished == kSyncGroup)
      settle();
  };
  const std::size_t workers = std::max<std::size_t>(options.jobs, 1);
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    const Job& job = jobs[i];
    bar.Show(i, job.in);
    // An output named by a file still converting waits for it: whether
    // this one may write there depends on whether that one succeeded.
    while (std::any_of(flight.begin(), flight.end(),
                       [&](const InFlight& f) { return f.c->out == job.out; }))
      collect();
    const std::filesystem::path out(job.out);
    auto c = std::make_unique<Converted>();
    c->in = job.in;
    c->out = job.out;
    c->display = root->PathOf(job.out);
    const Folder* folder = root.get();
    if (out.has_parent_path()) {
      if (auto below = root->Below(out.parent_path().string()); below)
        c->below = std::move(below).value();
      else
        c->why = below.reason();
      folder = c->below.get();
    }
    const std::string name = out.filename().string();
    std::future<void> done;
    if (folder == nullptr) {
      // why says what stood in the way
    } else if (const auto it = written.find(job.out); it != written.end()) {
      c->why = "would overwrite " + Quoted(c->display) +
               ", already made from " + Quoted(it->second);
    } else if (options.noClobber && folder->Has(name)) {
      c->skip = true;
    } else {
      Converted* into = c.get();
      auto work = [&module, &inputs, into, folder, name,
                   maxPixels = options.maxPixels] {
        Target target{folder, name, into->display, {}};
        target.rules.inBatch = true;
        const auto one = ConvertOne(module, into->in, target, inputs, maxPixels,
                                    &into->changes, &into->output);
        into->ok = one.ok();
        if (!one)
          into->why = one.reason();
      };
      // A named temporary file is registered alone with the signal
      // handler, so such an output is made with no other in flight.
      if (workers == 1 || !folder->MakesUnnamedFiles()) {
        while (!flight.empty())
          collect();
        work();
      } else {
        done = std::async(std::launch::async, work);
      }
    }
    flight.push_back({std::move(c), std::move(done)});
    while (flight.size() >= workers)
      collect();
  }
  while (!flight.empty())
    collect();
  settle();
  bar.Show(jobs.size(), "");
  bar.Clear();
  const std::size_t failed = jobs.size() - converted - skipped;
  if (loud) {
    std::printf("dibtool: converted %zu of %s into %s", converted,
                Files(jobs.size()).c_str(), Quoted(dir).c_str());
    if (skipped != 0)
      std::printf(", %zu skipped (%s)", skipped,
                  skipped == 1 ? "its PNG exists" : "their PNGs exist");
    if (failed != 0)
      std::printf(", %zu failed", failed);
    std::printf("\n");
  }
  return failed == 0 && !walkFailed ? kExitOk : kExitFileFailed;
}

}  // namespace dibtool
