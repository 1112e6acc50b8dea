// writer.cpp: the checked, buffered writer.
#include "host/writer.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace dibtool {
namespace {

// Small writes gather in memory and go out together once the next one would not fit; only Drain
// touches the descriptor. Bytes still held leave only through a flush, so the caller must end with
// Flush and check it.
constexpr std::size_t kBufferBytes = std::size_t{1} << 16;

}  // namespace

FdWriter::FdWriter(int fd) : fd_(fd) {
  buffer_.reserve(kBufferBytes);
}

bool FdWriter::Drain(const std::uint8_t* p, std::size_t n) {
  while (n > 0) {
    const ssize_t put = write(fd_, p, n);
    if (put < 0 && errno == EINTR)
      continue;
    if (put <= 0) {
      // A write that takes nothing without an error is a full device too.
      error_ = put < 0 ? errno : ENOSPC;
      return false;
    }
    p += put;
    n -= static_cast<std::size_t>(put);
  }
  return true;
}

bool FdWriter::Write(const void* bytes, std::size_t count) {
  if (error_ != 0)
    return false;
  const auto* p = static_cast<const std::uint8_t*>(bytes);
  if (buffer_.size() + count > kBufferBytes) {
    if (!Flush())
      return false;
    // The flush above emptied the buffer, so sending a large block directly keeps the bytes in
    // order.
    if (count >= kBufferBytes)
      return Drain(p, count);
  }
  buffer_.insert(buffer_.end(), p, p + count);
  return true;
}

bool FdWriter::Flush() {
  if (error_ != 0)
    return false;
  const bool ok = Drain(buffer_.data(), buffer_.size());
  // Cleared on failure too: some bytes may already be out, and error_ now bars any resend.
  buffer_.clear();
  return ok;
}

}  // namespace dibtool
