// pe_bytes.h: the little-endian reads the PE readers share and the bounds
// check before them, all the format leaf's. Callers check with Fits before
// they read; the reads check nothing.
#pragma once

#include <cstdint>

#include "format/bytes.h"
#include "format/le.h"

namespace dib::pe::detail {

using format::Fits;
using format::Le32;
// Widened, as the readers compute with it in 32 bits.
inline std::uint32_t Le16(const std::uint8_t* p) {
  return format::Le16(p);
}

}  // namespace dib::pe::detail
