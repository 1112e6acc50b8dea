// pe_bytes.h: the bounded little-endian reads the PE readers share. Callers
// check with Fits before they read; these functions check nothing.
#pragma once

#include <cstdint>

namespace dib::pe::detail {

inline std::uint32_t Le16(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0] | p[1] << 8);
}
inline std::uint32_t Le32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) |
         static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 |
         static_cast<std::uint32_t>(p[3]) << 24;
}

// [offset, offset + need) lies inside a buffer of `size` bytes.
inline bool Fits(std::uint64_t offset, std::uint64_t need, std::uint64_t size) {
  return offset <= size && size - offset >= need;
}

}  // namespace dib::pe::detail
