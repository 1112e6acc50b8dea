// fill_oracles.h: the simple forms the fill is held against, for the tests
// only; the module itself calls none of them.
//
// SetBitSpan sets the pixels of a 1-bit span one at a time: the per-pixel
// model the fill's masked edge bytes and single store between are checked
// against. It shares no arithmetic with the fill: no masks, no byte runs.
#pragma once

#include <cstddef>
#include <cstdint>

namespace dib::test {

// Sets (on) or clears count pixels of a 1-bit row, from pixel bitOffset
// mod 8 of the row byte destination; every other pixel keeps its value.
// Pixel 0 of a byte is its high bit.
inline void SetBitSpan(std::uint8_t* destination,
                       bool on,
                       std::uint16_t bitOffset,
                       std::int64_t count) {
  for (std::int64_t k = 0; k < count; ++k) {
    const auto x = static_cast<std::size_t>(bitOffset % 8 + k);
    const auto bit = static_cast<std::uint8_t>(0x80u >> (x % 8));
    std::uint8_t& byte = destination[x / 8];
    byte = static_cast<std::uint8_t>(on ? (byte | bit) : (byte & ~bit));
  }
}

}  // namespace dib::test
