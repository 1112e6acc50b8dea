// pe_bytes.h: the little-endian reads the PE readers share (the format
// leaf's) and the bounds check before them. Callers check with Fits before
// they read; the reads check nothing.
#pragma once

#include <cstdint>

#include "format/le.h"

namespace dib::pe::detail {

using format::Le32;
// Widened, as the readers compute with it in 32 bits.
inline std::uint32_t Le16(const std::uint8_t* p) {
  return format::Le16(p);
}

// [offset, offset + need) lies inside a buffer of `size` bytes.
inline bool Fits(std::uint64_t offset, std::uint64_t need, std::uint64_t size) {
  return offset <= size && size - offset >= need;
}

}  // namespace dib::pe::detail
