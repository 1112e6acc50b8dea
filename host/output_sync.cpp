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

using dib::format::Done;
using dib::format::Fail;
using dib::format::Result;

Result<Done> Output::Finish() {
  if (standard_ || !unnamed_) {
    auto committed = Commit();
    published_ = committed.ok();
    return committed;
  }
  if (!writer_->Flush()) {
    return Fail(GiveUp(std::strerror(writer_->error())));
  }
  // The disk starts on the file now, while the next ones are made; the
  // sync that waits for it comes later. Only a hint: whatever fails here
  // fails the sync too.
  sync_file_range(fd_, 0, 0, SYNC_FILE_RANGE_WRITE);
  return Done{};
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

Result<Done> Output::Publish(bool synced) {
  if (published_)
    return Done{};
  // As Commit: on the disk before it takes the name.
  if (!synced && fsync(fd_) != 0 && errno != EINVAL) {
    return Fail(GiveUp(std::strerror(errno)));
  }
  auto linked = LinkUnnamed();
  published_ = linked.ok();
  return linked;
}

}  // namespace dibtool
