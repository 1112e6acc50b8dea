// output.cpp: the checks, the temporary file and the rename.
#include "output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>

#include "interrupt.h"
#include "messages.h"

namespace dibtool {
namespace {

// The temporary file's name: hidden, beside the output, unique. A name
// has at most nameMax bytes (NAME_MAX, 255 on most file systems): the
// output's name is cut, between two characters, so that the dot and the
// tag still fit.
std::string TemporaryName(const std::string& path,
                          std::size_t nameMax,
                          unsigned long salt) {
  const std::filesystem::path p(path);
  char tag[32];
  std::snprintf(tag, sizeof tag, ".dibtool-%08lx", salt & 0xFFFFFFFFul);
  std::string name = p.filename().string();
  const std::size_t room = nameMax - 1 - std::strlen(tag);
  if (name.size() > room) {
    std::size_t cut = room;
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80)
      --cut;  // not inside a UTF-8 character
    name.resize(cut);
  }
  return (p.parent_path() / ("." + name + tag)).string();
}

// NAME_MAX of the folder path is in.
std::size_t NameMax(const std::string& path) {
  const std::filesystem::path folder =
      std::filesystem::path(path).parent_path();
  const long max =
      pathconf(folder.empty() ? "." : folder.c_str(), _PC_NAME_MAX);
  return max >= 64 ? static_cast<std::size_t>(max) : 255;
}

// What to do instead of writing over a path that is refused.
std::string OtherOutput(bool inBatch) {
  return inBatch ? "give another folder with -o" : "name another output";
}

// Why an existing path that is no regular file is not written, and what
// to do instead.
std::string NotRegular(const std::string& path, mode_t mode, bool inBatch) {
  const std::string other = OtherOutput(inBatch);
  const std::string head = Quoted(path) + " is " + FileKind(mode) + "; ";
  if (S_ISDIR(mode) && !inBatch)
    return head + "to write into it, use topng -o " + Quoted(path) + " FILE...";
  if (S_ISDIR(mode) || S_ISLNK(mode))
    return head + "dibtool replaces only regular files (remove it, or " +
           other + ")";
  if (inBatch)
    return head + "dibtool writes only regular files (" + other + ")";
  return head +
         "dibtool writes only regular files (name a file; to write to it, "
         "give - and redirect standard output there)";
}

}  // namespace

std::string Output::Failure(const std::string& why) const {
  if (path_ == "-")
    return "cannot write standard output: " + why;
  return "cannot write " + Quoted(path_) + ": " + why;
}

std::unique_ptr<Output> Output::Open(const std::string& path,
                                     const std::vector<FileId>& inputs,
                                     bool inBatch,
                                     std::string* reason) {
  std::unique_ptr<Output> out(new Output());
  out->path_ = path;
  if (path == "-") {
    if (isatty(STDOUT_FILENO) == 1) {
      *reason =
          "standard output is a terminal; redirect it to a file or a pipe";
      return nullptr;
    }
    // As cat: a file on standard output that is an input (appended to,
    // or opened over it) would be written into while it is the picture.
    struct stat st {};
    if (fstat(STDOUT_FILENO, &st) == 0 && S_ISREG(st.st_mode)) {
      const FileId id{true, st.st_dev, st.st_ino};
      for (const FileId& input : inputs) {
        if (id == input) {
          *reason =
              "standard output is the input file; nothing written (redirect "
              "it to another file)";
          return nullptr;
        }
      }
    }
    out->writer_ = std::make_unique<FdWriter>(STDOUT_FILENO);
    return out;
  }
  const std::string other = OtherOutput(inBatch);
  // Through links first: a name that leads to an input is refused as such.
  const FileId target = IdOfPath(path);
  for (const FileId& input : inputs) {
    if (target == input) {
      *reason = Quoted(path) + " is an input of this run; not replaced (" +
                other + ")";
      return nullptr;
    }
  }
  struct stat st {};
  if (lstat(path.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode)) {
      *reason = NotRegular(path, st.st_mode, inBatch);
      return nullptr;
    }
    // Choice: a file the user may not write is not replaced either,
    // although the folder would allow the rename (as cp refuses it).
    if (access(path.c_str(), W_OK) != 0 && errno == EACCES) {
      char mode[8];
      std::snprintf(mode, sizeof mode, "%04o",
                    static_cast<unsigned>(st.st_mode & 07777));
      *reason = Quoted(path) + " is not writable (mode " + mode +
                "); not replaced (make it writable first, or " + other + ")";
      return nullptr;
    }
    out->replaces_ = true;
    out->device_ = st.st_dev;
    out->inode_ = st.st_ino;
    out->mode_ = st.st_mode;
    out->owner_ = st.st_uid;
    out->group_ = st.st_gid;
  } else if (errno != ENOENT) {
    *reason = out->Failure(std::strerror(errno));
    return nullptr;
  }

  std::random_device entropy;
  const std::size_t nameMax = NameMax(path);
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string name = TemporaryName(path, nameMax, entropy());
    const InterruptsHeld held;
    // A file that replaces another starts private and takes the old one's
    // mode and owner before a byte is written; a new one gets what the
    // umask gives.
    const int fd =
        open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
             out->replaces_ ? 0600 : 0666);
    if (fd < 0 && errno == EEXIST)
      continue;
    if (fd < 0) {
      *reason = out->Failure(std::strerror(errno));
      return nullptr;
    }
    if (out->replaces_ && !out->TakeOldMode(fd)) {
      *reason = out->Failure(std::strerror(errno));
      close(fd);
      unlink(name.c_str());
      return nullptr;
    }
    out->slot_ = RegisterTemporary(name.c_str());
    if (out->slot_ < 0) {
      close(fd);
      unlink(name.c_str());
      *reason = out->Failure("the path is too long");
      return nullptr;
    }
    out->temporary_ = name;
    out->fd_ = fd;
    out->writer_ = std::make_unique<FdWriter>(fd);
    return out;
  }
  *reason = out->Failure("no free temporary name beside it");
  return nullptr;
}

bool Output::TakeOldMode(int fd) const {
  struct stat st {};
  if (fstat(fd, &st) != 0)
    return false;
  // The old owner and group where the system allows it: both for root,
  // the group alone for a user in it. Where neither is allowed the file
  // stays the user's, as any file the user makes; the fstat below shows
  // what came of it, so the results need no other look.
  const bool sameOwner = st.st_uid == owner_ && st.st_gid == group_;
  if (!sameOwner && fchown(fd, owner_, group_) != 0 && st.st_gid != group_ &&
      fchown(fd, static_cast<uid_t>(-1), group_) != 0) {
    // The group stays the user's.
  }
  if (fstat(fd, &st) != 0)
    return false;
  mode_t mode = mode_ & 0777;  // never the set-id bits
  // A group that could not be kept gets no more than everyone else had.
  if (st.st_gid != group_)
    mode = (mode & ~mode_t{070}) | (mode & (mode & 07) << 3);
  return fchmod(fd, mode) == 0;
}

void Output::Abandon() {
  if (temporary_.empty())
    return;
  const InterruptsHeld held;
  if (fd_ >= 0)
    close(fd_);
  fd_ = -1;
  unlink(temporary_.c_str());
  ForgetTemporary(slot_);
  temporary_.clear();
}

Output::~Output() {
  Abandon();
}

bool Output::Commit(std::string* reason) {
  if (!writer_->Flush()) {
    *reason = Failure(std::strerror(writer_->error()));
    Abandon();
    return false;
  }
  return Publish(false, reason);
}

bool Output::Finish(std::string* reason) {
  if (!writer_->Flush()) {
    *reason = Failure(std::strerror(writer_->error()));
    Abandon();
    return false;
  }
  // The disk starts on the file now, while the next ones are made; the
  // sync that waits for it comes later. Only a hint: whatever fails here
  // fails the sync too.
  if (fd_ >= 0)
    sync_file_range(fd_, 0, 0, SYNC_FILE_RANGE_WRITE);
  return true;
}

bool Output::SyncTogether(const std::vector<Output*>& outputs) {
  std::vector<dev_t> synced;
  for (Output* out : outputs) {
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
  if (temporary_.empty())
    return true;
  // On the disk before it takes the name: after a crash the name holds the
  // old file or the whole new one, never an empty or partial PNG. A file
  // system that cannot sync (EINVAL) has nothing to wait for.
  if (!synced && fsync(fd_) != 0 && errno != EINVAL) {
    *reason = Failure(std::strerror(errno));
    Abandon();
    return false;
  }
  const InterruptsHeld held;
  const int closed = close(fd_);
  fd_ = -1;
  if (closed != 0) {
    *reason = Failure(std::strerror(errno));
    Abandon();
    return false;
  }
  // The name again, just before it is replaced: what stood there must still
  // be the regular file seen at the start, or nothing.
  struct stat st {};
  const bool exists = lstat(path_.c_str(), &st) == 0;
  if (exists != replaces_ ||
      (exists &&
       (!S_ISREG(st.st_mode) || st.st_dev != device_ || st.st_ino != inode_))) {
    *reason =
        Quoted(path_) + " changed while it was being written; not replaced";
    Abandon();
    return false;
  }
  int renamed;
  if (replaces_) {
    renamed = rename(temporary_.c_str(), path_.c_str());
  } else {
    // A name that was free must still be free: something made there
    // meanwhile is not replaced.
    renamed = renameat2(AT_FDCWD, temporary_.c_str(), AT_FDCWD, path_.c_str(),
                        RENAME_NOREPLACE);
    if (renamed != 0 && (errno == EINVAL || errno == ENOSYS))
      renamed = rename(temporary_.c_str(), path_.c_str());
  }
  if (renamed != 0) {
    *reason = errno == EEXIST
                  ? Quoted(path_) +
                        " appeared while it was being written; not replaced"
                  : Failure(std::strerror(errno));
    Abandon();
    return false;
  }
  ForgetTemporary(slot_);
  temporary_.clear();
  return true;
}

}  // namespace dibtool
