// output.cpp: one output made and named (output.h): the checks of what
// stands under the name, the unnamed or hidden file, and the link or rename
// that names it. The folder it is made in is folder.cpp's; a batch's shared
// sync is output_sync.cpp's.
#include "host/output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <utility>

#include "host/interrupt.h"
#include "host/messages.h"

namespace dibtool {

using dib::format::Done;
using dib::format::Fail;
using dib::format::Result;

namespace {

constexpr unsigned char kPngSignature[8] = {0x89, 'P',  'N',  'G',
                                            '\r', '\n', 0x1A, '\n'};

// A hidden name beside name, unique by its salt. A name has at most
// nameMax bytes (NAME_MAX, 255 on most file systems): name is cut,
// between two characters, so that the dot and the tag still fit.
std::string TemporaryName(const std::string& name,
                          std::size_t nameMax,
                          unsigned long salt) {
  char tag[32];
  std::snprintf(tag, sizeof tag, ".dibtool-%08lx", salt & 0xFFFFFFFFul);
  std::string cut = name;
  const std::size_t room = nameMax - 1 - std::strlen(tag);
  if (cut.size() > room) {
    std::size_t at = room;
    while (at > 0 && (static_cast<unsigned char>(cut[at]) & 0xC0) == 0x80)
      --at;  // not inside a UTF-8 character
    cut.resize(at);
  }
  return "." + cut + tag;
}

std::size_t NameMax(int folder) {
  const long max = fpathconf(folder, _PC_NAME_MAX);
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

// Whether the regular file name in folder starts as a PNG does; an empty
// file counts as one, having nothing to lose. False with *error set (0
// when it was read and is no PNG).
bool LooksLikePng(int folder, const std::string& name, int* error) {
  *error = 0;
  const int fd = openat(folder, name.c_str(),
                        O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    *error = errno;
    return false;
  }
  unsigned char head[sizeof kPngSignature] = {};
  std::size_t got = 0;
  while (got < sizeof head) {
    const ssize_t n = read(fd, head + got, sizeof head - got);
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0)
      *error = errno;
    if (n <= 0)
      break;
    got += static_cast<std::size_t>(n);
  }
  close(fd);
  if (*error != 0)
    return false;
  return got == 0 ||
         (got == sizeof head && std::memcmp(head, kPngSignature, got) == 0);
}

}  // namespace

std::vector<FileId> InputIds(const std::vector<std::string>& files) {
  std::vector<FileId> ids;
  for (const std::string& f : files)
    if (const FileId id = dibload::IdOfPath(f); id.known)
      ids.push_back(id);
  return ids;
}

bool HasPngExtension(const std::string& name) {
  const std::string ext = std::filesystem::path(name).extension().string();
  return ext.size() == 4 && ext[0] == '.' && (ext[1] == 'p' || ext[1] == 'P') &&
         (ext[2] == 'n' || ext[2] == 'N') && (ext[3] == 'g' || ext[3] == 'G');
}

std::string Output::Failure(const std::string& why) const {
  if (standard_)
    return "cannot write standard output: " + why;
  return "cannot write " + Quoted(display_) + ": " + why;
}

Result<std::unique_ptr<Output>> Output::OpenStandard(
    const std::vector<FileId>& inputs) {
  std::unique_ptr<Output> out(new Output());
  out->standard_ = true;
  if (isatty(STDOUT_FILENO) == 1)
    return Fail(
        "standard output is a terminal; redirect it to a file or a pipe");
  // As cat: a file on standard output that is an input (appended to, or
  // opened over it) would be written into while it is the picture.
  struct stat st {};
  if (fstat(STDOUT_FILENO, &st) == 0 && S_ISREG(st.st_mode)) {
    const FileId id{true, st.st_dev, st.st_ino};
    for (const FileId& input : inputs) {
      if (id == input)
        return Fail(
            "standard output is the input file; nothing written (redirect "
            "it to another file)");
    }
  }
  out->writer_ = std::make_unique<FdWriter>(STDOUT_FILENO);
  return out;
}

Result<std::unique_ptr<Output>> Output::Open(const Folder& folder,
                                             const std::string& name,
                                             const std::string& display,
                                             const std::vector<FileId>& inputs,
                                             const OutputRules& rules) {
  std::unique_ptr<Output> out(new Output());
  out->folder_ = folder.fd();
  out->name_ = name;
  out->display_ = display;
  const std::string other = OtherOutput(rules.inBatch);
  struct stat st {};
  // Through links first: a name that leads to an input is refused as such.
  if (fstatat(out->folder_, name.c_str(), &st, 0) == 0) {
    const FileId target{true, st.st_dev, st.st_ino};
    for (const FileId& input : inputs) {
      if (target == input)
        return Fail(Quoted(display) +
                    " is an input of this run; not replaced (" + other + ")");
    }
  }
  if (fstatat(out->folder_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (!S_ISREG(st.st_mode))
      return Fail(NotRegular(display, st.st_mode, rules.inBatch));
    // Choice: a file the user may not write is not replaced either,
    // although the folder would allow the rename (as cp refuses it).
    if (faccessat(out->folder_, name.c_str(), W_OK, 0) != 0 &&
        errno == EACCES) {
      char mode[8];
      std::snprintf(mode, sizeof mode, "%04o",
                    static_cast<unsigned>(st.st_mode & 07777));
      return Fail(Quoted(display) + " is not writable (mode " + mode +
                  "); not replaced (make it writable first, or " + other + ")");
    }
    // topng a.dib b.dib, from a glob over two DIBs, must not turn the
    // second into a PNG of the first.
    int error = 0;
    if (!rules.inBatch && !rules.force &&
        !LooksLikePng(out->folder_, name, &error)) {
      return Fail(Quoted(display) +
                  (error == 0 ? std::string(" exists and is not a PNG")
                              : std::string(" exists and cannot be read to see "
                                            "whether it is a PNG (") +
                                    std::strerror(error) + ")") +
                  "; not replaced (to convert several files, use topng -o DIR "
                  "FILE...; to replace it, add --force)");
    }
    out->replaces_ = true;
    out->device_ = st.st_dev;
    out->inode_ = st.st_ino;
    out->mode_ = st.st_mode;
    out->owner_ = st.st_uid;
    out->group_ = st.st_gid;
  } else if (errno != ENOENT) {
    return Fail(out->Failure(std::strerror(errno)));
  }
  if (!NamedTemporaryForced() && out->OpenUnnamed())
    return out;
  if (auto named = out->OpenNamed(); !named)
    return Fail(named.reason());
  return out;
}

bool Output::OpenUnnamed() {
  // The file starts private when it replaces another and takes the old
  // one's mode and owner before a byte is written; a new one gets what
  // the umask gives. Linking it later goes through /proc/self/fd where
  // the process may not link by descriptor, so without /proc the named
  // way is taken.
  if (access("/proc/self/fd", X_OK) != 0)
    return false;
  const int fd = openat(folder_, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC,
                        replaces_ ? 0600 : 0666);
  if (fd < 0)
    return false;  // no O_TMPFILE here, or a failure the named way reports
  if (replaces_ && !TakeOldMode(fd)) {
    close(fd);
    return false;
  }
  unnamed_ = true;
  fd_ = fd;
  writer_ = std::make_unique<FdWriter>(fd);
  return true;
}

Result<Done> Output::OpenNamed() {
  std::random_device entropy;
  const std::size_t nameMax = NameMax(folder_);
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string name = TemporaryName(name_, nameMax, entropy());
    const InterruptsHeld held;
    const int fd = openat(folder_, name.c_str(),
                          O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                          replaces_ ? 0600 : 0666);
    if (fd < 0 && errno == EEXIST)
      continue;
    if (fd < 0)
      return Fail(Failure(std::strerror(errno)));
    if (replaces_ && !TakeOldMode(fd)) {
      auto failed = Fail(Failure(std::strerror(errno)));
      close(fd);
      unlinkat(folder_, name.c_str(), 0);
      return failed;
    }
    if (!RegisterTemporary(folder_, name.c_str())) {
      close(fd);
      unlinkat(folder_, name.c_str(), 0);
      return Fail(Failure("the name is too long"));
    }
    temporary_ = name;
    fd_ = fd;
    writer_ = std::make_unique<FdWriter>(fd);
    return Done{};
  }
  return Fail(Failure("no free temporary name beside it"));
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
  if (standard_)
    return;
  const InterruptsHeld held;
  if (fd_ >= 0)
    close(fd_);
  fd_ = -1;
  if (!temporary_.empty()) {
    unlinkat(folder_, temporary_.c_str(), 0);
    ForgetTemporary();
    temporary_.clear();
  }
}

std::string Output::GiveUp(const std::string& why) {
  std::string failure = Failure(why);
  Abandon();
  return failure;
}

std::string Output::Raced(bool appeared) const {
  return Quoted(display_) + (appeared ? " appeared" : " changed") +
         " while it was being written; not replaced";
}

Output::~Output() {
  Abandon();
}

bool Output::NameUnchanged() const {
  struct stat st {};
  const bool exists =
      fstatat(folder_, name_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
  return exists == replaces_ &&
         (!exists ||
          (S_ISREG(st.st_mode) && st.st_dev == device_ && st.st_ino == inode_));
}

Result<Done> Output::Commit() {
  if (!writer_->Flush()) {
    return Fail(GiveUp(std::strerror(writer_->error())));
  }
  if (standard_)
    return Done{};
  // On the disk before it takes the name: after a crash the name holds the
  // old file or the whole new one, never an empty or partial PNG. A file
  // system that cannot sync (EINVAL) has nothing to wait for.
  if (fsync(fd_) != 0 && errno != EINVAL) {
    return Fail(GiveUp(std::strerror(errno)));
  }
  return unnamed_ ? LinkUnnamed() : RenameNamed();
}

Result<Done> Output::LinkUnnamed() {
  const InterruptsHeld held;
  auto link = [this](const char* name) {
    // By descriptor where the process may (CAP_DAC_READ_SEARCH), else
    // through the descriptor's name under /proc.
    if (linkat(fd_, "", folder_, name, AT_EMPTY_PATH) == 0)
      return true;
    if (errno != ENOENT && errno != EPERM)
      return false;
    char proc[64];
    std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd_);
    return linkat(AT_FDCWD, proc, folder_, name, AT_SYMLINK_FOLLOW) == 0;
  };
  std::string failure;
  bool ok = false;
  if (!NameUnchanged()) {
    failure = Raced(!replaces_);
  } else if (!replaces_) {
    // linkat never replaces: a name taken meanwhile is left alone.
    ok = link(name_.c_str());
    if (!ok)
      failure = errno == EEXIST ? Raced(true) : Failure(std::strerror(errno));
  } else {
    // Replacing takes a name for the instant between linkat and renameat;
    // the signals are held across both, so only SIGKILL in that instant
    // can leave it.
    std::random_device entropy;
    std::string hidden;
    for (int attempt = 0; attempt < 100 && hidden.empty(); ++attempt) {
      const std::string name =
          TemporaryName(name_, NameMax(folder_), entropy());
      if (link(name.c_str()))
        hidden = name;
      else if (errno != EEXIST)
        break;
    }
    if (hidden.empty()) {
      failure = Failure(errno == EEXIST ? "no free temporary name beside it"
                                        : std::strerror(errno));
    } else if (renameat(folder_, hidden.c_str(), folder_, name_.c_str()) != 0) {
      failure = Failure(std::strerror(errno));
      unlinkat(folder_, hidden.c_str(), 0);
    } else {
      ok = true;
    }
  }
  // The bytes are synced; a close that fails now loses nothing.
  close(fd_);
  fd_ = -1;
  if (!ok)
    return Fail(std::move(failure));
  return Done{};
}

Result<Done> Output::RenameNamed() {
  const InterruptsHeld held;
  const int closed = close(fd_);
  fd_ = -1;
  if (closed != 0) {
    return Fail(GiveUp(std::strerror(errno)));
  }
  // The name again, just before it is replaced: what stood there must still
  // be the regular file seen at the start, or nothing.
  if (!NameUnchanged()) {
    Abandon();
    return Fail(Raced(!replaces_));
  }
  int renamed;
  if (replaces_) {
    renamed = renameat(folder_, temporary_.c_str(), folder_, name_.c_str());
  } else {
    // A name that was free must still be free: something made there
    // meanwhile is not replaced.
    renamed = renameat2(folder_, temporary_.c_str(), folder_, name_.c_str(),
                        RENAME_NOREPLACE);
    if (renamed != 0 && (errno == EINVAL || errno == ENOSYS))
      renamed = renameat(folder_, temporary_.c_str(), folder_, name_.c_str());
  }
  if (renamed != 0) {
    auto failed =
        Fail(errno == EEXIST ? Raced(true) : Failure(std::strerror(errno)));
    Abandon();
    return failed;
  }
  ForgetTemporary();
  temporary_.clear();
  return Done{};
}

}  // namespace dibtool
