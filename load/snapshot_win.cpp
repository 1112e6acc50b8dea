// snapshot_win.cpp: the private copy on Windows. The input is read while
// this process holds it with a share mode that lets nobody write it (the
// kernel enforces share modes for every process), as far as its head says
// the picture may reach; the bytes then go to a private temporary file,
// which the FileRecord opens exclusively and reads back before the module
// reads it (record.cpp), so what the module reads is what was checked.
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cstdio>
#include <new>
#include <utility>

#include "load/head.h"
#include "load/snapshot.h"

namespace dibload {
namespace {

std::string SystemWords(DWORD error) {
  char text[256] = {};
  const DWORD n =
      FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                     nullptr, error, 0, text, sizeof text, nullptr);
  std::string words(text, n);
  while (!words.empty() &&
         (words.back() == '\n' || words.back() == '\r' || words.back() == '.'))
    words.pop_back();
  return words.empty() ? "error " + std::to_string(error) : words;
}

Snapshot Fail(std::string reason, int code = DIB_LOAD_UNREADABLE) {
  Snapshot s;
  s.code = code;
  s.reason = std::move(reason);
  return s;
}

std::string TooLarge() {
  return "larger than 4 GiB, more than any DIB or BMP file can hold";
}

class Handle {
 public:
  explicit Handle(HANDLE h) : h_(h) {}
  ~Handle() {
    if (h_ != INVALID_HANDLE_VALUE)
      CloseHandle(h_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE get() const { return h_; }

 private:
  HANDLE h_;
};

// Reads up to `most` bytes on from the file's position; false on error.
bool ReadUpTo(HANDLE h, std::uint64_t most, std::vector<std::uint8_t>* out) {
  std::uint8_t buffer[1 << 16];
  while (out->size() < most) {
    DWORD got = 0;
    const auto want = static_cast<DWORD>(
        std::min<std::uint64_t>(sizeof buffer, most - out->size()));
    if (!ReadFile(h, buffer, want, &got, nullptr))
      return GetLastError() == ERROR_BROKEN_PIPE;
    if (got == 0)
      break;
    out->insert(out->end(), buffer, buffer + got);
  }
  return true;
}

Snapshot Taken(std::vector<std::uint8_t> bytes) {
  Snapshot s;
  if (const auto taken = s.file.Take(std::move(bytes)); !taken) {
    s.code = DIB_LOAD_NO_MEMORY;
    s.reason = taken.reason();
    return s;
  }
  s.ok = true;
  return s;
}

Snapshot CopyOf(HANDLE h, bool regular, std::uint64_t available) {
  std::vector<std::uint8_t> bytes;
  if (!ReadUpTo(h, std::min<std::uint64_t>(kHeadBytes, available), &bytes))
    return Fail("cannot read: " + SystemWords(GetLastError()));
  const std::uint64_t keep =
      ReadHead(bytes.data(), bytes.size(), available).needed;
  if (!ReadUpTo(h, keep, &bytes))
    return Fail("cannot read: " + SystemWords(GetLastError()));
  if (!regular) {
    // A pipe is read to its end all the same; the rest is dropped.
    std::vector<std::uint8_t> rest;
    std::uint64_t total = bytes.size();
    do {
      rest.clear();
      if (!ReadUpTo(h, 1 << 16, &rest))
        return Fail("cannot read: " + SystemWords(GetLastError()));
      total += rest.size();
      if (total > kMaxInputBytes)
        return Fail(TooLarge(), DIB_LOAD_TOO_LARGE);
    } while (!rest.empty());
  }
  return Taken(std::move(bytes));
}

}  // namespace

SealedFile::~SealedFile() {
  Close();
}

SealedFile::SealedFile(SealedFile&& other) noexcept
    : bytes_(std::move(other.bytes_)), path_(std::exchange(other.path_, {})) {}

SealedFile& SealedFile::operator=(SealedFile&& other) noexcept {
  if (this != &other) {
    Close();
    bytes_ = std::move(other.bytes_);
    path_ = std::exchange(other.path_, {});
  }
  return *this;
}

void SealedFile::Close() {
  if (!path_.empty())
    DeleteFileA(path_.c_str());
  path_.clear();
  bytes_.clear();
  bytes_.shrink_to_fit();
}

dib::format::Result<dib::format::Done> SealedFile::Take(
    std::vector<std::uint8_t> bytes) {
  Close();
  char folder[MAX_PATH + 1] = {};
  char name[MAX_PATH + 1] = {};
  if (GetTempPathA(sizeof folder, folder) == 0 ||
      GetTempFileNameA(folder, "dib", 0, name) == 0)
    return dib::format::Fail("cannot make the private copy: " +
                             SystemWords(GetLastError()));
  HANDLE h = CreateFileA(name, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_TEMPORARY, nullptr);
  bool written = h != INVALID_HANDLE_VALUE;
  for (std::size_t done = 0; written && done < bytes.size();) {
    DWORD put = 0;
    const auto n = static_cast<DWORD>(
        std::min<std::size_t>(bytes.size() - done, std::size_t{1} << 20));
    written = WriteFile(h, bytes.data() + done, n, &put, nullptr) && put > 0;
    done += put;
  }
  const DWORD error = GetLastError();
  if (h != INVALID_HANDLE_VALUE && !CloseHandle(h))
    written = false;
  if (!written) {
    DeleteFileA(name);
    return dib::format::Fail("cannot make the private copy: " +
                             SystemWords(error));
  }
  bytes_ = std::move(bytes);
  path_ = name;
  return dib::format::Done{};
}

// Choice: the whole picture whatever the extent; a probe on Windows reads
// the file as a load does.
Snapshot TakeSnapshot(const std::string& path, Extent) {
  if (path == "-") {
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    if (in == INVALID_HANDLE_VALUE || in == nullptr)
      return Fail("not open for reading; pipe a file in or name one");
    const DWORD type = GetFileType(in);
    if (type == FILE_TYPE_CHAR)
      return Fail("a terminal; pipe a file in or name one");
    return CopyOf(in, type == FILE_TYPE_DISK, UINT64_MAX);
  }
  const DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES)
    return Fail("cannot open: " + SystemWords(GetLastError()));
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
    return Fail("not a regular file (a directory); nothing read");
  // Others may read it meanwhile, nobody may write it.
  Handle h(CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                       OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (h.get() == INVALID_HANDLE_VALUE)
    return Fail("cannot open: " + SystemWords(GetLastError()));
  if (GetFileType(h.get()) != FILE_TYPE_DISK)
    return Fail("not a regular file (a device); nothing read");
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(h.get(), &size))
    return Fail("cannot read: " + SystemWords(GetLastError()));
  if (static_cast<std::uint64_t>(size.QuadPart) > kMaxInputBytes)
    return Fail(TooLarge(), DIB_LOAD_TOO_LARGE);
  return CopyOf(h.get(), true, static_cast<std::uint64_t>(size.QuadPart));
}

Snapshot SnapshotOfBytes(const std::uint8_t* data, std::size_t size, Extent) {
  if (size > kMaxInputBytes)
    return Fail(TooLarge(), DIB_LOAD_TOO_LARGE);
  const auto keep = static_cast<std::size_t>(
      ReadHead(data, std::min(size, kHeadBytes), size).needed);
  return Taken(std::vector<std::uint8_t>(data, data + keep));
}

dib::format::Result<SealedFile> SealBytes(const std::uint8_t* data,
                                          std::size_t size) {
  SealedFile file;
  if (const auto taken =
          file.Take(std::vector<std::uint8_t>(data, data + size));
      !taken)
    return dib::format::Fail(taken.reason());
  return file;
}

// Choice: the converted copy is built in memory, as before; Seal() writes
// it to the temporary file, keeping the buffer, as SealBytes does.
CopyStore::~CopyStore() = default;

void CopyStore::Drop() {
  bytes_ = {};
}

std::uint8_t* CopyStore::Buffer(std::size_t bytes) {
  Drop();
  try {
    bytes_.assign(bytes, 0);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  return bytes_.data();
}

dib::format::Result<SealedFile> CopyStore::Seal() {
  SealedFile file;
  if (const auto taken = file.Take(std::move(bytes_)); !taken)
    return dib::format::Fail(taken.reason());
  return file;
}

FileId IdOfPath(const std::string&) {
  return {};
}

}  // namespace dibload
