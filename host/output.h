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

#include "load.h"
#include "writer.h"

namespace dibtool {

using dibload::FileId;
using dibload::FileKind;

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
  bool replaces_ = false;  // a regular file stood under the name
  dev_t device_ = 0;       // and this was it
  ino_t inode_ = 0;
  mode_t mode_ = 0;  // its mode and owner, which the new file takes
  uid_t owner_ = 0;
  gid_t group_ = 0;
  std::unique_ptr<FdWriter> writer_;
};

}  // namespace dibtool
