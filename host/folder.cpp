// folder.cpp: the Folder, a folder held open by a descriptor for the whole
// run (output.h): opening it, a subfolder opened a step at a time without
// following links, and whether it makes unnamed files. The outputs made in
// it are output.cpp's.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "host/messages.h"
#include "host/output.h"

namespace dibtool {

using dib::format::Fail;
using dib::format::Result;

// Holds a folder open by its descriptor and reaches entries and subfolders relative to it, so
// renaming the folder during the run does not send them elsewhere. Open resolves the path once,
// following links, while Below walks one step at a time and refuses a link at each. PathOf only
// builds text. A Folder owns its descriptor and closes it when destroyed.
bool NamedTemporaryForced() {
  const char* v = std::getenv("DIBTOOL_TEST_NAMED_TEMPORARY");
  return v != nullptr && *v != '\0';
}

Result<std::unique_ptr<Folder>> Folder::Open(const std::string& path,
                                             bool make) {
  if (make) {
    std::error_code error;
    std::filesystem::create_directories(path, error);
    if (error)
      return Fail("cannot make " + Quoted(path) + ": " + error.message());
  }
  const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0)
    return Fail("cannot open the folder " + Quoted(path) + ": " +
                std::strerror(errno));
  std::unique_ptr<Folder> folder(new Folder());
  folder->fd_ = fd;
  folder->path_ = path;
  return folder;
}

Folder::~Folder() {
  if (fd_ >= 0)
    close(fd_);
}

std::string Folder::PathOf(const std::string& name) const {
  return (std::filesystem::path(path_) / name).string();
}

// The link itself is looked at, not its target, so a dangling symbolic link counts as present.
bool Folder::Has(const std::string& name) const {
  struct stat st {};
  return fstatat(fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

Result<std::unique_ptr<Folder>> Folder::Below(
    const std::string& relative) const {
  // The walk closes each descriptor it leaves, so it starts from a duplicate and fd_ stays open
  // for this Folder.
  int fd = dup(fd_);
  if (fd < 0)
    return Fail("cannot open the folder " + Quoted(path_) + ": " +
                std::strerror(errno));
  std::filesystem::path walked = path_;
  for (const auto& step : std::filesystem::path(relative)) {
    const std::string s = step.string();
    if (s.empty() || s == ".")
      continue;
    walked /= step;
    // EEXIST is no failure here: the openat below decides whether what exists is a folder. For
    // "a/./b" the steps made are a, then b.
    if (s == ".." || (mkdirat(fd, s.c_str(), 0777) != 0 && errno != EEXIST)) {
      auto failed = Fail(
          "cannot make " + Quoted(walked.string()) + ": " +
          (s == ".." ? "it leads out of the folder" : std::strerror(errno)));
      close(fd);
      return failed;
    }
    const int next =
        openat(fd, s.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // errno is kept before close, which may change it.
    const int error = errno;
    close(fd);
    if (next < 0)
      return Fail(
          Quoted(walked.string()) +
          (error == ELOOP || error == ENOTDIR
               ? " is not a folder (a symbolic link or a file); nothing "
                 "written there"
               : std::string(" cannot be opened: ") + std::strerror(error)));
    fd = next;
  }
  std::unique_ptr<Folder> folder(new Folder());
  folder->fd_ = fd;
  folder->path_ = walked.string();
  return folder;
}

// The answer comes from trying: an unnamed file is opened in this folder and vanishes when closed,
// having never had a name. Support depends on the file system, so it can differ between folders.
// Without /proc/self/fd the answer is no.
bool Folder::MakesUnnamedFiles() const {
  if (NamedTemporaryForced() || access("/proc/self/fd", X_OK) != 0)
    return false;
  const int fd = openat(fd_, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (fd < 0)
    return false;
  close(fd);
  return true;
}

}  // namespace dibtool
