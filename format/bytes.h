// bytes.h: the input as a bounded view. Every read of a file field goes
// through Has() first, so no offset taken from a header can reach past the
// bytes the caller handed in; offsets and counts are 64-bit throughout.
#pragma once

#include <cstddef>
#include <cstdint>

#include "format/le.h"

namespace dib::format {

// True when n bytes start at offset inside a buffer of size bytes (no
// overflow: the comparison is between counts).
inline bool Fits(std::uint64_t offset, std::uint64_t n, std::uint64_t size) {
  return offset <= size && size - offset >= n;
}

struct Bytes {
  const std::uint8_t* data = nullptr;
  std::uint64_t size = 0;

  // True when n bytes start at offset inside the view.
  bool Has(std::uint64_t offset, std::uint64_t n) const {
    return Fits(offset, n, size);
  }
  // Little-endian fields; the caller has checked Has(offset, width).
  std::uint16_t Le16(std::uint64_t offset) const {
    return format::Le16(data + offset);
  }
  std::uint32_t Le32(std::uint64_t offset) const {
    return format::Le32(data + offset);
  }
  std::int32_t LeSigned32(std::uint64_t offset) const {
    return static_cast<std::int32_t>(Le32(offset));
  }
  // The view from offset on; offset <= size.
  Bytes From(std::uint64_t offset) const {
    return Bytes{data + offset, size - offset};
  }
};

}  // namespace dib::format
