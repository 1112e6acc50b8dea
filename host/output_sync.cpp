// output_sync.cpp: a batch's outputs committed as a group (output.h):
// Finish starts each file's write-back, SyncTogether syncs each file system
// once, and Publish names the files. Making and naming a single file is
// output.cpp's.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "host/output.h"

namespace dibtool {

bool Output::Finish(std::string* reason) {
  if (standard_ || !unnamed_) {
    published_ = Commit(reason);
    return published_;
  }
  if (!writer_->Flush()) {
    *reason = Failure(std::strerror(writer_->error()));
    Abandon();
    return false;
  }
  // The disk starts on the file now, while the next ones are made; the
  // sync that waits for it comes later. Only a hint: whatever fails here
  // fails the sync too.
  sync_file_range(fd_, 0, 0, SYNC_FILE_RANGE_WRITE);
  return true;
}

bool Output::SyncTogether(const std::vector<Output*>& outputs) {
  std::vector<dev_t> synced;
  for (const Output* out : outputs) {
    if (out->published_)
      continue;
    struct stat st {};
    if (out->fd_ < 0 || fstat(out->fd_, &st) != 0)
      return false;
    if (std::find(synced.begin(), synced.end(), st.st_dev) != synced.end())
      continue;
    // Every dirty file of the file system, these among them; since Linux
    // 5.8 it reports a write-back error of any of them.
    if (syncfs(out->fd_) != 0)
      return false;
    synced.push_back(st.st_dev);
  }
  return true;
}

bool Output::Publish(bool synced, std::string* reason) {
  if (published_)
    return true;
  // As Commit: on the disk before it takes the name.
  if (!synced && fsync(fd_) != 0 && errno != EINVAL) {
    *reason = Failure(std::strerror(errno));
    Abandon();
    return false;
  }
  published_ = LinkUnnamed(reason);
  return published_;
}

}  // namespace dibtool
