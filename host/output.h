// output.h: where a PNG goes. A named output is written to a temporary
// file beside it (created new, with the mode the umask gives, or with the
// mode and owner of the file it replaces), synced, and renamed over the
// name only when every byte, the sync and the close succeeded; a failure
// or an interruption removes the temporary file and nothing else. dibtool
// never replaces what it cannot have made: an input of the run, a symbolic
// link (or what it points to), a device, a FIFO, a socket or a directory;
// nor a file the user may not write. "-" is standard output.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "snapshot.h"
#include "writer.h"

namespace dibtool {

class Output {
 public:
  // Checks path against the rules above and opens the temporary file (or
  // standard output for "-"). Null with *reason set when it cannot; the
  // reason's advice is for topng -o DIR when inBatch.
  static std::unique_ptr<Output> Open(const std::string& path,
                                      const std::vector<FileId>& inputs,
                                      bool inBatch,
                                      std::string* reason);
  // Removes the temporary file unless Commit succeeded.
  ~Output();
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

  FdWriter& writer() { return *writer_; }
  // Flushes and closes, then puts the file under its name; false with
  // *reason set, and the temporary file gone, when any step fails.
  bool Commit(std::string* reason);

  // A batch commits in two steps, so that its files share one sync:
  // Finish flushes and starts the write-back, keeping the file open and
  // unnamed (false as Commit); SyncTogether syncs the file systems of
  // finished outputs once each (false when a sync failed: then each syncs
  // itself); Publish(synced) ends as Commit does, syncing the file first
  // unless synced, which the caller may say only after SyncTogether
  // succeeded for it.
  bool Finish(std::string* reason);
  static bool SyncTogether(const std::vector<Output*>& outputs);
  bool Publish(bool synced, std::string* reason);
  // Gives up: the temporary file goes, the name keeps what it held.
  void Abandon();

  // "cannot write PATH: WHY"
  std::string Failure(const std::string& why) const;

 private:
  Output() = default;
  // Gives the temporary file fd the mode of the file it replaces, and its
  // owner and group where allowed; false with errno set.
  bool TakeOldMode(int fd) const;
  std::string path_;
  std::string temporary_;  // empty for standard output
  int fd_ = -1;
  int slot_ = -1;          // of the temporary file's registration
  bool replaces_ = false;  // a regular file stood under the name
  dev_t device_ = 0;       // and this was it
  ino_t inode_ = 0;
  mode_t mode_ = 0;  // its mode and owner, which the new file takes
  uid_t owner_ = 0;
  gid_t group_ = 0;
  std::unique_ptr<FdWriter> writer_;
};

}  // namespace dibtool
