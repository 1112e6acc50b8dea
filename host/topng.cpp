// topng.cpp: dibtool topng, one file or a batch into a folder (a tree of
// folders with -r).
#include <sys/stat.h>

#include <algorithm>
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

// Where one output goes: a name in a folder held open, or standard output
// when folder is null.
struct Target {
  const Folder* folder = nullptr;
  std::string name;
  std::string display;
  OutputRules rules;
};

// Converts one file; false with *reason set when it cannot. Tells what
// normalising changed through *changes.
bool ConvertOne(const dibload::Module& module,
                const std::string& in,
                const Target& target,
                std::vector<FileId> inputs,
                std::uint64_t maxPixels,
                std::vector<std::string>* changes,
                std::string* reason) {
  const dibload::Loaded read =
      dibload::Load(module, dibload::TakeSnapshot(in), maxPixels,
                    dibload::LastStep::kImport, kRaiseMaxPixels);
  if (!read.ok) {
    *reason = read.reason;
    return false;
  }
  *changes = read.changes;
  if (read.input.known)
    inputs.push_back(read.input);
  auto output = target.folder == nullptr
                    ? Output::OpenStandard(inputs, reason)
                    : Output::Open(*target.folder, target.name, target.display,
                                   inputs, target.rules, reason);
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
  std::string reason;
  if (out != "-") {
    const std::filesystem::path p(out);
    target.name = p.filename().string();
    if (target.name.empty() || target.name == "." || target.name == "..") {
      Complain(in, Quoted(out) + " names a folder; to write into it, use " +
                       "topng -o " + Quoted(out) + " FILE...");
      return kExitFileFailed;
    }
    folder =
        Folder::Open(p.parent_path().empty() ? "." : p.parent_path().string(),
                     false, &reason);
    if (folder == nullptr) {
      Complain(in, reason);
      return kExitFileFailed;
    }
    if (options.noClobber && folder->Has(target.name)) {
      Tell("skipped " + DisplayName(in) + ": " + Quoted(out) + " exists");
      return kExitOk;
    }
    target.folder = folder.get();
  }
  std::vector<std::string> changes;
  const bool ok = ConvertOne(module, in, target, InputIds({in}),
                             options.maxPixels, &changes, &reason);
  NoteChanges(in, changes);
  if (ok) {
    Tell("converted " + DisplayName(in) + " to " +
         (out == "-" ? std::string("standard output") : Quoted(out)));
    return kExitOk;
  }
  Complain(in, reason);
  return kExitFileFailed;
}

int ToPngBatch(const dibload::Module& module,
               const std::string& dir,
               const std::vector<std::string>& files,
               const ToPngOptions& options) {
  std::string reason;
  const std::unique_ptr<Folder> root = Folder::Open(dir, true, &reason);
  if (root == nullptr) {
    Say(reason);
    return kExitFileFailed;
  }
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
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    const Job& job = jobs[i];
    bar.Show(i, job.in);
    const std::filesystem::path out(job.out);
    const std::string display = root->PathOf(job.out);
    std::string why;
    std::vector<std::string> changes;
    bool ok = false;
    bool skip = false;
    std::unique_ptr<Folder> below;
    const Folder* folder = root.get();
    if (out.has_parent_path()) {
      below = root->Below(out.parent_path().string(), &why);
      folder = below.get();
    }
    const std::string name = out.filename().string();
    if (folder == nullptr) {
      // why says what stood in the way
    } else if (const auto it = written.find(job.out); it != written.end()) {
      why = "would overwrite " + Quoted(display) + ", already made from " +
            Quoted(it->second);
    } else if (options.noClobber && folder->Has(name)) {
      skip = true;
    } else {
      Target target{folder, name, display, {}};
      target.rules.inBatch = true;
      ok = ConvertOne(module, job.in, target, inputs, options.maxPixels,
                      &changes, &why);
      if (ok)
        written.emplace(job.out, job.in);
    }
    const bool verbose = CurrentLoudness() == Loudness::kVerbose;
    if ((!changes.empty() && loud) || !ok || verbose)
      bar.Clear();
    NoteChanges(job.in, changes);
    if (skip) {
      ++skipped;
      Tell("skipped " + Quoted(job.in) + ": " + Quoted(display) + " exists");
    } else if (ok) {
      ++converted;
      Tell("converted " + Quoted(job.in) + " to " + Quoted(display));
    } else {
      Complain(job.in, why);
    }
  }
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
