// le.h: little-endian fields, read from and written to bytes. Every DIB and
// BMP field is little-endian whatever the machine; these are the only
// places the tree outside the module assembles or splits one.
#pragma once

#include <cstdint>
#include <vector>

namespace dib::format {

inline std::uint16_t Le16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

inline std::uint32_t Le32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) |
         static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 |
         static_cast<std::uint32_t>(p[3]) << 24;
}

// The low `bytes` bytes of value at p, lowest first.
inline void PutLe(std::uint8_t* p, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i)
    p[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// The same, appended to out.
inline void AppendLe(std::vector<std::uint8_t>& out,
                     std::uint64_t value,
                     int bytes) {
  for (int i = 0; i < bytes; ++i)
    out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

}  // namespace dib::format
