// host_file.h: a FileRecord made the way a host makes one, with the kit of
// dib.h (a movable block whose prefix counts the bytes behind it,
// fileHandle -1, status 0, the NUL-terminated path), the host's 20 bytes
// then filled with a pattern the module must leave alone.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "dib.h"

namespace dib::test {

inline constexpr std::uint8_t kHostBytePattern = 0x5A;

// The bytes of that record for path, from the block's first byte.
inline std::vector<std::uint8_t> RecordImage(const std::string& path) {
  const std::size_t data = 26 + path.size() + 1;
  std::vector<std::uint8_t> image(4 + data);
  const auto length = static_cast<std::int32_t>(data);
  const std::int32_t closed = -1;
  const std::int16_t status = 0;
  std::memcpy(&image[0], &length, 4);
  std::memcpy(&image[4], &closed, 4);
  std::memcpy(&image[8], &status, 2);
  std::memset(&image[10], kHostBytePattern, 20);
  std::memcpy(&image[30], path.c_str(), path.size() + 1);
  return image;
}

class HostFile {
 public:
  explicit HostFile(const std::string& path)
      : block_(DibFileRecordNew(path.c_str())) {
    auto* p = static_cast<std::uint8_t*>(GlobalLock(block_));
    std::memset(p + DIB_FILE_RECORD_HOST_OFFSET, kHostBytePattern, 20);
    GlobalUnlock(block_);
  }
  HostFile(const HostFile&) = delete;
  HostFile& operator=(const HostFile&) = delete;
  ~HostFile() { DibFileRecordFree(block_); }

  HGLOBAL handle() const { return block_; }

  std::int32_t fileHandle() const { return Field<std::int32_t>(4); }
  void setFileHandle(std::int32_t value) { SetField(4, value); }
  std::int16_t status() const { return Field<std::int16_t>(8); }
  void setStatus(std::int16_t value) { SetField(8, value); }
  std::int32_t lengthPrefix() const { return Field<std::int32_t>(0); }

  // True when the host's 20 bytes still hold the pattern.
  bool HostBytesIntact() const {
    const auto* p = static_cast<const std::uint8_t*>(GlobalLock(block_));
    bool intact = true;
    for (int i = 10; i < 30; ++i)
      intact = intact && p[i] == kHostBytePattern;
    GlobalUnlock(block_);
    return intact;
  }

  // Opens the file the way a host that opens it itself would.
  std::int32_t OpenDirect(std::int32_t mode = OF_READ | OF_SHARE_DENY_NONE) {
    const auto* p = static_cast<const char*>(GlobalLock(block_));
    const std::int32_t handle = _lopen(p + 30, mode);
    GlobalUnlock(block_);
    setFileHandle(handle);
    return handle;
  }

  // The file position of the open handle.
  std::int32_t Position() const {
    return _llseek(fileHandle(), 0, FILE_CURRENT);
  }

 private:
  template <typename T>
  T Field(std::size_t offset) const {
    const auto* p = static_cast<const std::uint8_t*>(GlobalLock(block_));
    T value;
    std::memcpy(&value, p + offset, sizeof value);
    GlobalUnlock(block_);
    return value;
  }
  template <typename T>
  void SetField(std::size_t offset, T value) {
    auto* p = static_cast<std::uint8_t*>(GlobalLock(block_));
    std::memcpy(p + offset, &value, sizeof value);
    GlobalUnlock(block_);
  }

  HGLOBAL block_;
};

// A record block of exactly `bytes` bytes (GMEM_MOVEABLE unless told),
// holding the first `bytes` bytes of the record image it is given: for
// records shorter than their fields, or whose path has no NUL inside the
// block. The length prefix stays as the image has it; the module goes by
// the block's size.
class RecordBlock {
 public:
  RecordBlock(const std::vector<std::uint8_t>& image,
              std::size_t bytes,
              std::uint32_t flags = GMEM_MOVEABLE)
      : block_(GlobalAlloc(flags, bytes)), bytes_(bytes) {
    if (auto* p = static_cast<std::uint8_t*>(GlobalLock(block_))) {
      for (std::size_t i = 0; i < bytes; ++i)
        p[i] = i < image.size() ? image[i] : kHostBytePattern;
      GlobalUnlock(block_);
    }
  }
  RecordBlock(const RecordBlock&) = delete;
  RecordBlock& operator=(const RecordBlock&) = delete;
  ~RecordBlock() { GlobalFree(block_); }

  HGLOBAL handle() const { return block_; }
  bool made() const { return block_ != nullptr; }

  // The block's bytes now (none for a block that does not lock).
  std::vector<std::uint8_t> Contents() const {
    const auto* p = static_cast<const std::uint8_t*>(GlobalLock(block_));
    if (p == nullptr)
      return {};
    std::vector<std::uint8_t> bytes(p, p + bytes_);
    GlobalUnlock(block_);
    return bytes;
  }

 private:
  HGLOBAL block_;
  std::size_t bytes_;
};

}  // namespace dib::test
