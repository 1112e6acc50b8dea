// pixel64.h: 64-bit DIB pixels, four 16-bit channels (blue, green, red,
// alpha, little-endian) of signed fixed-point numbers with 13 fraction
// bits (s2.13: 8192 is 1.0), in linear light; converted here to 8 bits a
// channel, the colours through the sRGB transfer curve, alpha linearly.
// Values below 0 count as 0 and above 1.0 as 1.0.
#pragma once

#include <cstddef>
#include <cstdint>

namespace dib::codecs {

// One channel's 16 bits (read as signed) to 8 bits: colour through the
// sRGB curve, or alpha scaled linearly.
std::uint8_t LinearToSrgb8(std::uint16_t value);
std::uint8_t Alpha8(std::uint16_t value);

// A row of `width` 64-bit pixels (8 bytes each) to width red, green, blue,
// alpha quadruples.
void Row64ToRgba8(const std::uint8_t* in, std::size_t width, std::uint8_t* out);

}  // namespace dib::codecs
