// private_file.cpp: the private files of the copies: made in memory or on
// disk, sealed or made read-only, mapped; SealedFile and CopyStore over
// them.
#include "load/private_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "load/words.h"

namespace dibload {
namespace {

std::atomic<std::uint64_t> diskCopyBytes{kDiskCopyBytes};

// The folder of copies on disk: $TMPDIR, else /var/tmp, not /tmp, which is
// often a tmpfs: a copy there would be held in memory as a memfd is.
const char* DiskFolder() {
  const char* dir = std::getenv("TMPDIR");
  return dir != nullptr && *dir != '\0' ? dir : "/var/tmp";
}

}  // namespace

int NewMemoryFile() {
  return memfd_create("dibload-input", MFD_CLOEXEC | MFD_ALLOW_SEALING);
}

void NewPrivateFile(std::uint64_t bytes, Blank* blank) {
  blank->disk = false;
  if (bytes > 0 && bytes >= diskCopyBytes.load()) {
    blank->fd.reset(
        open(DiskFolder(), O_TMPFILE | O_EXCL | O_RDWR | O_CLOEXEC, 0600));
    blank->disk = blank->fd.get() >= 0;
    if (blank->disk)
      return;
  }
  blank->fd.reset(NewMemoryFile());
}

dib::format::Result<SealedFile> SealAndMap(int fd,
                                           bool disk,
                                           std::size_t size,
                                           const std::uint8_t* prefix,
                                           std::size_t prefixBytes) {
  Descriptor owned(fd);
  if (disk) {
    // Readable by its owner alone from now on, and held only through a
    // read-only descriptor: the writable one is closed.
    Descriptor readOnly(-1);
    if (fchmod(fd, S_IRUSR) == 0)
      readOnly.reset(open(("/proc/self/fd/" + std::to_string(fd)).c_str(),
                          O_RDONLY | O_CLOEXEC));
    if (readOnly.get() < 0)
      return dib::format::Fail(
          Errno("cannot reopen the private copy read-only"));
    owned.reset(readOnly.release());
    fd = owned.get();
  } else {
    constexpr int kSeals =
        F_SEAL_SEAL | F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE;
    if (fcntl(fd, F_ADD_SEALS, kSeals) != 0)
      return dib::format::Fail(Errno("cannot seal the private copy"));
  }
  // A page of private memory in front of the file's pages holds the
  // prefix at its end, so that the view runs on into the file unbroken.
  const std::size_t page =
      prefixBytes == 0 ? 0 : static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  const std::size_t mapBytes = page + size;
  std::uint8_t* map = nullptr;
  if (mapBytes > 0) {
    void* m = page == 0 ? mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0)
                        : mmap(nullptr, mapBytes, PROT_READ | PROT_WRITE,
                               MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (page != 0 && m != MAP_FAILED) {
      // The file's pages over all but the first page of the private ones.
      if (size > 0 &&
          mmap(static_cast<std::uint8_t*>(m) + page, size, PROT_READ,
               MAP_SHARED | MAP_FIXED, fd, 0) == MAP_FAILED) {
        munmap(m, mapBytes);
        m = MAP_FAILED;
      }
      if (m != MAP_FAILED) {
        std::memcpy(static_cast<std::uint8_t*>(m) + page - prefixBytes, prefix,
                    prefixBytes);
        mprotect(m, page, PROT_READ);
      }
    }
    if (m == MAP_FAILED)
      return dib::format::Fail(Errno("cannot map the private copy"));
    map = static_cast<std::uint8_t*>(m);
  }
  SealedFile file;
  file.fd_ = owned.release();
  file.size_ = prefixBytes + size;
  file.data_ = map == nullptr ? nullptr : map + page - prefixBytes;
  file.prefix_ = prefixBytes;
  file.map_ = map;
  file.mapBytes_ = mapBytes;
  return file;
}

void SealedFile::DropPrefix() {
  data_ += prefix_;
  size_ -= prefix_;
  prefix_ = 0;
  if (size_ == 0)
    data_ = nullptr;
}

SealedFile::~SealedFile() {
  Close();
}

SealedFile::SealedFile(SealedFile&& other) noexcept {
  *this = std::move(other);
}

SealedFile& SealedFile::operator=(SealedFile&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = std::exchange(other.fd_, -1);
    size_ = std::exchange(other.size_, 0);
    data_ = std::exchange(other.data_, nullptr);
    prefix_ = std::exchange(other.prefix_, 0);
    map_ = std::exchange(other.map_, nullptr);
    mapBytes_ = std::exchange(other.mapBytes_, 0);
  }
  return *this;
}

void SealedFile::Close() {
  if (map_ != nullptr)
    munmap(map_, mapBytes_);
  if (fd_ >= 0)
    close(fd_);
  fd_ = -1;
  size_ = 0;
  data_ = nullptr;
  prefix_ = 0;
  map_ = nullptr;
  mapBytes_ = 0;
}

std::string SealedFile::path() const {
  return "/proc/self/fd/" + std::to_string(fd_);
}

dib::format::Result<SealedFile> SealBytes(const std::uint8_t* data,
                                          std::size_t size) {
  Blank copy;
  if (!MakeCopy(size, &copy, [&](int to) { return WriteAll(to, data, size); }))
    return dib::format::Fail(Errno("cannot make the converted copy"));
  return SealAndMap(copy.fd.release(), copy.disk, size, nullptr, 0);
}

std::uint64_t SetDiskCopyBytes(std::uint64_t bytes) {
  return diskCopyBytes.exchange(bytes);
}

CopyStore::~CopyStore() {
  Drop();
}

void CopyStore::Drop() {
  if (map_ != nullptr)
    munmap(map_, bytes_);
  if (fd_ >= 0)
    close(fd_);
  fd_ = -1;
  disk_ = false;
  map_ = nullptr;
  bytes_ = 0;
}

std::uint8_t* CopyStore::Buffer(std::size_t bytes) {
  Drop();
  // The blocks (or pages) are taken before the first write, which through
  // the map would kill the process where the disk is full or memory out.
  Blank copy;
  void* map = MAP_FAILED;
  if (bytes > 0 && MakeCopy(bytes, &copy, [bytes](int to) {
        return fallocate(to, 0, 0, static_cast<off_t>(bytes)) == 0;
      }))
    map = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED,
               copy.fd.get(), 0);
  if (map == MAP_FAILED) {
    failure_ = Errno("cannot make the converted copy");
    return nullptr;
  }
  map_ = map;
  fd_ = copy.fd.release();
  disk_ = copy.disk;
  bytes_ = bytes;
  return static_cast<std::uint8_t*>(map_);
}

dib::format::Result<SealedFile> CopyStore::Seal() {
  if (fd_ < 0)
    return dib::format::Fail("no converted copy was made");
  // A memory file cannot be sealed against writing while a writable map
  // of it remains.
  if (map_ != nullptr)
    munmap(map_, bytes_);
  map_ = nullptr;
  auto sealed = SealAndMap(std::exchange(fd_, -1), disk_, bytes_, nullptr, 0);
  Drop();
  return sealed;
}

}  // namespace dibload
