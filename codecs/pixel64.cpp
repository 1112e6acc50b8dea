// pixel64.cpp: s2.13 linear channels to 8-bit sRGB. The colour curve is
// a table of the 8193 values from 0 to 1.0, built once; the sRGB transfer
// function is linear below 0.0031308 and a 1/2.4 power above.
#include "codecs/pixel64.h"

#include <array>
#include <cmath>

namespace dib::codecs {
namespace {

constexpr int kOne = 8192;  // 1.0 in s2.13

// The channel as a value from 0 to kOne.
int Clamped(std::uint16_t value) {
  const int v = static_cast<std::int16_t>(value);
  return v < 0 ? 0 : v > kOne ? kOne : v;
}

const std::array<std::uint8_t, kOne + 1>& Curve() {
  static const auto table = [] {
    std::array<std::uint8_t, kOne + 1> t{};
    for (int i = 0; i <= kOne; ++i) {
      const double l = static_cast<double>(i) / kOne;
      const double s =
          l <= 0.0031308 ? 12.92 * l : 1.055 * std::pow(l, 1 / 2.4) - 0.055;
      t[static_cast<std::size_t>(i)] =
          static_cast<std::uint8_t>(std::lround(s * 255));
    }
    return t;
  }();
  return table;
}

}  // namespace

std::uint8_t LinearToSrgb8(std::uint16_t value) {
  return Curve()[static_cast<std::size_t>(Clamped(value))];
}

std::uint8_t Alpha8(std::uint16_t value) {
  return static_cast<std::uint8_t>((Clamped(value) * 255 + kOne / 2) / kOne);
}

void Row64ToRgba8(const std::uint8_t* in,
                  std::size_t width,
                  std::uint8_t* out) {
  for (std::size_t i = 0; i < width; ++i, in += 8, out += 4) {
    auto channel = [&](std::size_t k) {
      return static_cast<std::uint16_t>(in[2 * k] | in[2 * k + 1] << 8);
    };
    out[0] = LinearToSrgb8(channel(2));
    out[1] = LinearToSrgb8(channel(1));
    out[2] = LinearToSrgb8(channel(0));
    out[3] = Alpha8(channel(3));
  }
}

}  // namespace dib::codecs
