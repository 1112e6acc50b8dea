// writer.h: bytes out to a descriptor through a buffer, every write checked.
// The first failure is kept (its errno) and every later write fails too, so
// a full disk or a closed pipe is reported once, where it happened.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace dibtool {

class FdWriter {
 public:
  explicit FdWriter(int fd);
  FdWriter(const FdWriter&) = delete;
  FdWriter& operator=(const FdWriter&) = delete;

  bool Write(const void* bytes, std::size_t count);
  bool Flush();
  // The errno of the first failure; 0 while none.
  int error() const { return error_; }

 private:
  bool Drain(const std::uint8_t* p, std::size_t n);
  int fd_;
  int error_ = 0;
  std::vector<std::uint8_t> buffer_;
};

}  // namespace dibtool
