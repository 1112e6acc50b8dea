// record.cpp: the held FileRecord: a movable zeroed block of 30 bytes and
// the path with its NUL; the length prefix counts the bytes behind it,
// fileHandle holds the open handle, status 0.
#include "load/record.h"

#include <cstdint>
#include <cstring>

namespace dibload {

#ifdef _WIN32
namespace {

// Whether the held file holds exactly the expected bytes; rewinds it.
bool HoldsExactly(const Kernel& k,
                  HFILE file,
                  const std::uint8_t* expected,
                  std::size_t size) {
  std::uint8_t buffer[1 << 16];
  std::size_t done = 0;
  bool same = k.llseek(file, 0, 0) == 0;
  while (same) {
    const std::uint32_t got = k.lread(file, buffer, sizeof buffer);
    if (got == 0xFFFFFFFFu || got > sizeof buffer) {
      same = false;
      break;
    }
    if (got == 0)
      break;
    same = done + got <= size && std::memcmp(buffer, expected + done, got) == 0;
    done += got;
  }
  same = same && done == size;
  return k.llseek(file, 0, 0) == 0 && same;
}

}  // namespace
#endif

HeldRecord::HeldRecord(const Kernel& kernel,
                       const std::string& path,
                       const std::uint8_t* expected,
                       std::size_t expectedSize)
    : kernel_(kernel) {
  const std::size_t pathBytes = path.size() + 1;
  if (pathBytes > 0x7FFFFFFF - DIB_FILE_RECORD_PATH_OFFSET) {
    reason_ = "no memory for the file record";
    return;
  }
  record_ = kernel_.globalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT,
                                DIB_FILE_RECORD_PATH_OFFSET + pathBytes);
  auto* data = record_ == nullptr
                   ? nullptr
                   : static_cast<unsigned char*>(kernel_.globalLock(record_));
  if (data == nullptr) {
    reason_ = "no memory for the file record";
    return;
  }
  // The module's handles are exclusive: no other open of the copy through
  // the kernel functions succeeds while the record holds it.
  file_ = kernel_.lopen(path.c_str(), OF_READ | OF_SHARE_EXCLUSIVE);
  // A handle whose low 16 bits are 0xFFFF reads as closed to the module,
  // which would then open the file anew in each call: it is given back.
  if (file_ != -1 && (static_cast<std::uint32_t>(file_) & 0xFFFFu) == 0xFFFFu) {
    kernel_.lclose(file_);
    file_ = -1;
  }
  const auto behind =
      static_cast<std::int32_t>(DIB_FILE_RECORD_PATH_OFFSET - 4 + pathBytes);
  const std::int32_t handle = file_;
  std::memcpy(data + DIB_FILE_RECORD_LENGTH_OFFSET, &behind, 4);
  std::memcpy(data + DIB_FILE_RECORD_HANDLE_OFFSET, &handle, 4);
  std::memcpy(data + DIB_FILE_RECORD_PATH_OFFSET, path.c_str(), pathBytes);
  kernel_.globalUnlock(record_);
  if (file_ == -1) {
    reason_ = std::string("cannot open the private copy: ") +
              DibStatusText(DIB_OPEN_FAILED);
    return;
  }
#ifdef _WIN32
  if (!HoldsExactly(kernel_, file_, expected, expectedSize)) {
    reason_ = "the private copy changed before it was held; try again";
    return;
  }
#else
  // The private copy cannot change: a sealed memory file, or a file on
  // disk that nothing holds writable.
  (void)expected;
  (void)expectedSize;
#endif
  ok_ = true;
}

HeldRecord::~HeldRecord() {
  // The module leaves a held handle open; a record it closed holds -1.
  if (record_ != nullptr) {
    std::int32_t handle = -1;
    if (const auto* data =
            static_cast<const unsigned char*>(kernel_.globalLock(record_))) {
      std::memcpy(&handle, data + DIB_FILE_RECORD_HANDLE_OFFSET, 4);
      kernel_.globalUnlock(record_);
    }
    if (handle != -1 &&
        (static_cast<std::uint32_t>(handle) & 0xFFFFu) != 0xFFFFu)
      kernel_.lclose(handle);
    kernel_.globalFree(record_);
  }
}

}  // namespace dibload
