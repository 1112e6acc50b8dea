// output.h: where a PNG goes. Outputs are made in a folder held open by a
// descriptor for the whole run, so a folder renamed or swapped for a
// symbolic link meanwhile is not followed: every output is made, linked
// and renamed relative to that descriptor, and a subfolder (topng -r) is
// opened one step at a time without following links.
//
// A named output is written to an unnamed file in its folder (O_TMPFILE),
// synced, and linked under its name only when every byte, the sync and
// the close succeeded, so not even SIGKILL leaves a temporary name. A
// file replaced needs a name for an instant: linkat cannot replace, so the
// whole file is linked under a hidden name and at once renamed over the
// old one, with the signals held between the two calls. Where the file
// system makes no unnamed files, the output is written under a hidden
// name beside its own, which the signal handler removes.
//
// The new file has the mode the umask gives, or the mode and owner of the
// file it replaces. dibtool never replaces what it cannot have made: an
// input of the run, a symbolic link (or what it points to), a device, a
// FIFO, a socket or a directory; nor a file the user may not write; nor,
// for topng IN OUT without --force, a file that is not a PNG. "-" is
// standard output.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "format/result.h"
#include "host/writer.h"
#include "load/load.h"

namespace dibtool {

using dibload::FileId;
using dibload::FileKind;

// A folder held open.
class Folder {
 public:
  // Opens path, first made with its parents when make is set; or why it
  // cannot.
  static dib::format::Result<std::unique_ptr<Folder>> Open(
      const std::string& path,
      bool make);
  ~Folder();
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;

  int fd() const { return fd_; }
  const std::string& path() const { return path_; }
  // The folder relative ("a/b") below this one, each step made when
  // missing and opened without following a symbolic link; or why it
  // cannot.
  dib::format::Result<std::unique_ptr<Folder>> Below(
      const std::string& relative) const;
  // Whether anything stands under name here (a dangling link included).
  bool Has(const std::string& name) const;
  // Whether outputs here are made as unnamed files (O_TMPFILE), not as
  // named temporary files.
  bool MakesUnnamedFiles() const;
  // path()/name, as messages show it.
  std::string PathOf(const std::string& name) const;

 private:
  Folder() = default;
  int fd_ = -1;
  std::string path_;
};

// How careful Output::Open is about what stands under the name.
struct OutputRules {
  bool inBatch = false;  // advice for topng -o DIR
  bool force = false;    // replace a regular file that is not a PNG
};

class Output {
 public:
  // Checks name in folder against the rules above and opens the file the
  // PNG is written to; display is how messages name the output. Or why it
  // cannot.
  static dib::format::Result<std::unique_ptr<Output>> Open(
      const Folder& folder,
      const std::string& name,
      const std::string& display,
      const std::vector<FileId>& inputs,
      const OutputRules& rules);
  // Standard output, refused when it is a terminal or an input.
  static dib::format::Result<std::unique_ptr<Output>> OpenStandard(
      const std::vector<FileId>& inputs);
  // Removes the temporary file unless Commit succeeded.
  ~Output();
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

  FdWriter& writer() { return *writer_; }
  // Flushes, syncs and closes, then puts the file under its name; or why
  // not, with nothing left behind, when any step fails.
  dib::format::Result<dib::format::Done> Commit();

  // A batch commits in three steps, so that a group of its files shares
  // one sync. Finish flushes and starts the write-back, keeping an unnamed
  // file open and nameless (a named temporary file, which a SIGKILL would
  // leave behind, is committed at once, as Commit does); fails as Commit.
  // SyncTogether syncs the file systems of the finished, still nameless
  // outputs once each (false when a sync failed: then each syncs itself).
  // Publish(synced) names the file as Commit does, syncing it first unless
  // synced, which the caller may say only after SyncTogether succeeded
  // for it; a finished output that is already named succeeds at once.
  dib::format::Result<dib::format::Done> Finish();
  static bool SyncTogether(const std::vector<Output*>& outputs);
  dib::format::Result<dib::format::Done> Publish(bool synced);
  // Gives up: the temporary file goes, the name keeps what it held.
  void Abandon();
  // Abandons, and returns Failure(why) for the caller's message.
  std::string GiveUp(const std::string& why);

  // "cannot write PATH: WHY"
  std::string Failure(const std::string& why) const;

 private:
  Output() = default;
  bool OpenUnnamed();
  dib::format::Result<dib::format::Done> OpenNamed();
  // Gives the new file fd the mode of the file it replaces, and its owner
  // and group where allowed; false with errno set.
  bool TakeOldMode(int fd) const;
  // Whether what stands under the name is still what Open saw.
  bool NameUnchanged() const;
  // Why the output was not named: a file appeared under the name, or the
  // one it replaces changed, while it was written.
  std::string Raced(bool appeared) const;
  dib::format::Result<dib::format::Done> LinkUnnamed();
  dib::format::Result<dib::format::Done> RenameNamed();

  int folder_ = -1;  // the Folder's descriptor, which outlives this
  std::string name_;
  std::string display_;
  bool standard_ = false;
  bool unnamed_ = false;    // an O_TMPFILE file, no name yet
  bool published_ = false;  // Commit (through Finish) or Publish succeeded
  std::string temporary_;   // the hidden name of a named temporary file
  int fd_ = -1;
  bool replaces_ = false;  // a regular file stood under the name
  dev_t device_ = 0;       // and this was it
  ino_t inode_ = 0;
  mode_t mode_ = 0;  // its mode and owner, which the new file takes
  uid_t owner_ = 0;
  gid_t group_ = 0;
  std::unique_ptr<FdWriter> writer_;
};

// The inputs of the run, by device and inode, as they stand now, for
// Output::Open to refuse; each file's own read adds the file it really
// read.
std::vector<FileId> InputIds(const std::vector<std::string>& files);

// A test seam: true when DIBTOOL_TEST_NAMED_TEMPORARY is set, which makes
// every output a named temporary file, as on a file system without
// O_TMPFILE, so that path runs where the tests run.
bool NamedTemporaryForced();

// Whether name ends in ".png", in any case.
bool HasPngExtension(const std::string& name);

}  // namespace dibtool
