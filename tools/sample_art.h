// sample_art.h: the pictures of samples/, drawn in code. The sample
// generator writes them as packed DIB files; the end-to-end tests use the
// same drawing as the oracle for what a conversion must show. Everything is
// integer arithmetic, so the files come out byte for byte the same on every
// machine.
//
// Coordinates are those of the picture: x from the left, y from the top.
// The DIB rows are written bottom-up, as the format stores them.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "format/header.h"
#include "format/write.h"

namespace dib::samples {

struct Rgb {
  std::uint8_t r, g, b;
  friend bool operator==(const Rgb&, const Rgb&) = default;
};

struct Sample {
  const char* name;  // file name in samples/
  std::int32_t width;
  std::int32_t height;
  std::uint16_t bits;     // 1, 4, 8 or 24
  std::uint32_t clrUsed;  // 0: the full table of 2^bits entries
  Rgb (*palette)(int i);  // colour-table entry i (indexed depths)
  // What the picture holds at (x, y): a palette index for 1, 4 and 8 bits,
  // 0xRRGGBB for 24 bits.
  std::uint32_t (*pixel)(int x, int y, int w, int h);
};

namespace art {

inline constexpr std::uint32_t Pack(int r, int g, int b) {
  return static_cast<std::uint32_t>(r) << 16 |
         static_cast<std::uint32_t>(g) << 8 | static_cast<std::uint32_t>(b);
}

inline constexpr Rgb MakeRgb(int r, int g, int b) {
  return Rgb{static_cast<std::uint8_t>(r), static_cast<std::uint8_t>(g),
             static_cast<std::uint8_t>(b)};
}

// The classic 8x8 ordered-dither thresholds, 0..63.
inline int Bayer8(int x, int y) {
  static constexpr std::array<std::array<int, 8>, 8> kMatrix = {{
      {0, 32, 8, 40, 2, 34, 10, 42},
      {48, 16, 56, 24, 50, 18, 58, 26},
      {12, 44, 4, 36, 14, 46, 6, 38},
      {60, 28, 52, 20, 62, 30, 54, 22},
      {3, 35, 11, 43, 1, 33, 9, 41},
      {51, 19, 59, 27, 49, 17, 57, 25},
      {15, 47, 7, 39, 13, 45, 5, 37},
      {63, 31, 55, 23, 61, 29, 53, 21},
  }};
  return kMatrix[static_cast<std::size_t>(y & 7)]
                [static_cast<std::size_t>(x & 7)];
}

inline int Isqrt(int v) {
  int r = 0;
  while ((r + 1) * (r + 1) <= v)
    ++r;
  return r;
}

// Hue 0..359 at full saturation and value, as 0..255 channels.
inline Rgb Hue(int hue) {
  const int sector = hue / 60;
  const int rise = (hue % 60) * 255 / 60;
  const int fall = 255 - rise;
  switch (sector) {
    case 0:
      return MakeRgb(255, rise, 0);
    case 1:
      return MakeRgb(fall, 255, 0);
    case 2:
      return MakeRgb(0, 255, rise);
    case 3:
      return MakeRgb(0, fall, 255);
    case 4:
      return MakeRgb(rise, 0, 255);
    default:
      return MakeRgb(255, 0, fall);
  }
}

// The sixteen colours of the classic 16-colour display.
inline Rgb Classic16(int i) {
  static constexpr std::array<Rgb, 16> kTable = {{
      {0, 0, 0},
      {128, 0, 0},
      {0, 128, 0},
      {128, 128, 0},
      {0, 0, 128},
      {128, 0, 128},
      {0, 128, 128},
      {192, 192, 192},
      {128, 128, 128},
      {255, 0, 0},
      {0, 255, 0},
      {255, 255, 0},
      {0, 0, 255},
      {255, 0, 255},
      {0, 255, 255},
      {255, 255, 255},
  }};
  return kTable[static_cast<std::size_t>(i & 15)];
}

// 1 bit -------------------------------------------------------------------

inline Rgb NavyCream(int i) {
  return i == 0 ? MakeRgb(16, 24, 64) : MakeRgb(250, 240, 200);
}
inline Rgb CrimsonTeal(int i) {
  return i == 0 ? MakeRgb(200, 20, 60) : MakeRgb(0, 150, 140);
}
inline Rgb BlackWhite(int i) {
  return i == 0 ? MakeRgb(0, 0, 0) : MakeRgb(255, 255, 255);
}

// A left-to-right ramp, ordered-dithered to two colours.
inline std::uint32_t DitheredRamp(int x, int y, int w, int) {
  return x * 64 / w > Bayer8(x, y) ? 1u : 0u;
}
// Two swatches side by side, with the top band swapped so that the picture
// shows which way is up.
inline std::uint32_t TwoSwatches(int x, int y, int w, int) {
  const bool right = x >= w / 2;
  const bool band = y < 6;
  return right != band ? 1u : 0u;
}
inline std::uint32_t Checker8(int x, int y, int, int) {
  return static_cast<std::uint32_t>(((x / 8) + (y / 8)) & 1);
}

// 4 bits ------------------------------------------------------------------

inline Rgb PurpleToYellow(int i) {
  return MakeRgb(40 + i * 215 / 15, i * 220 / 15, 80 - i * 80 / 15);
}
// A diagonal ramp: dark at the top left, bright at the bottom right.
inline std::uint32_t DiagonalRamp16(int x, int y, int w, int h) {
  return static_cast<std::uint32_t>((x + y) * 16 / (w + h - 1));
}
// The sixteen colours as a 4 x 4 grid of swatches.
inline std::uint32_t Grid16(int x, int y, int w, int h) {
  return static_cast<std::uint32_t>((y * 4 / h) * 4 + x * 4 / w);
}
// Black squares between coloured ones; the colour changes with the square's
// row.
inline std::uint32_t ColourChecker(int x, int y, int, int) {
  const int cx = x / 7;
  const int cy = y / 7;
  return ((cx + cy) & 1) ? static_cast<std::uint32_t>(1 + cy % 15) : 0u;
}

// 8 bits ------------------------------------------------------------------

// Black through red and yellow to white.
inline Rgb Heat(int i) {
  if (i < 85)
    return MakeRgb(i * 3, 0, 0);
  if (i < 170)
    return MakeRgb(255, (i - 85) * 3, 0);
  return MakeRgb(255, 255, std::min(255, (i - 170) * 3));
}
// A glow around a point off the centre.
inline std::uint32_t Glow(int x, int y, int w, int h) {
  const int dx = x - w / 3;
  const int dy = y - h / 3;
  const int reach = Isqrt(w * w + h * h) * 2 / 3;
  const int d = std::min(reach, Isqrt(dx * dx + dy * dy));
  return static_cast<std::uint32_t>(255 - d * 255 / reach);
}
// A 6 x 6 x 6 colour cube, then 40 greys.
inline Rgb CubeAndGreys(int i) {
  if (i < 216)
    return MakeRgb(i / 36 * 51, i / 6 % 6 * 51, i % 6 * 51);
  return MakeRgb((i - 216) * 255 / 39, (i - 216) * 255 / 39,
                 (i - 216) * 255 / 39);
}
// All 256 entries as a 16 x 16 grid of 6-pixel swatches.
inline std::uint32_t Grid256(int x, int y, int, int) {
  return static_cast<std::uint32_t>((y / 6) * 16 + x / 6);
}
// A table of four entries only (biClrUsed 4).
inline Rgb FourColours(int i) {
  static constexpr std::array<Rgb, 4> kTable = {
      {{20, 20, 20}, {235, 235, 235}, {30, 80, 200}, {250, 150, 30}}};
  return kTable[static_cast<std::size_t>(i & 3)];
}
// Black and white squares above, blue and orange below.
inline std::uint32_t TwoToneChecker(int x, int y, int, int h) {
  const auto square = static_cast<std::uint32_t>(((x / 10) + (y / 10)) & 1);
  return y < h / 2 ? square : 2u + square;
}

// 24 bits -----------------------------------------------------------------

inline Rgb NoPalette(int) {
  return Rgb{0, 0, 0};
}

// Red grows to the right, green downwards.
inline std::uint32_t RedGreenRamp(int x, int y, int w, int h) {
  const int r = x * 255 / (w - 1);
  const int g = y * 255 / (h - 1);
  return Pack(r, g, 255 - r / 2);
}
// Every hue across, fading to white downwards.
inline std::uint32_t HueSweep(int x, int y, int w, int h) {
  const Rgb c = Hue(x * 360 / w);
  const int fade = y * 255 / (h - 1);
  auto mix = [fade](int v) { return v + (255 - v) * fade / 255; };
  return Pack(mix(c.r), mix(c.g), mix(c.b));
}
inline std::uint32_t RustAndNavy(int x, int y, int, int) {
  return ((x / 9) + (y / 9)) & 1 ? Pack(230, 80, 40) : Pack(30, 60, 120);
}

}  // namespace art

// Every sample, in the order the generator writes them. Widths are chosen
// so that most rows carry padding bytes, and heights so that no picture
// reads the same upside down.
inline const std::array<Sample, 12>& AllSamples() {
  using namespace art;
  static const std::array<Sample, 12> kSamples = {{
      {"gradient-1.dib", 77, 40, 1, 0, NavyCream, DitheredRamp},
      {"palette-1.dib", 40, 24, 1, 0, CrimsonTeal, TwoSwatches},
      {"checker-1.dib", 67, 53, 1, 0, BlackWhite, Checker8},
      {"gradient-4.dib", 61, 45, 4, 0, PurpleToYellow, DiagonalRamp16},
      {"palette-4.dib", 50, 48, 4, 0, Classic16, Grid16},
      {"checker-4.dib", 63, 41, 4, 0, Classic16, ColourChecker},
      {"gradient-8.dib", 128, 96, 8, 0, Heat, Glow},
      {"palette-8.dib", 96, 96, 8, 0, CubeAndGreys, Grid256},
      {"checker-8.dib", 70, 50, 8, 4, FourColours, TwoToneChecker},
      {"gradient-24.dib", 97, 64, 24, 0, NoPalette, RedGreenRamp},
      {"palette-24.dib", 120, 60, 24, 0, NoPalette, HueSweep},
      {"checker-24.dib", 75, 50, 24, 0, NoPalette, RustAndNavy},
  }};
  return kSamples;
}

// The number of colour-table entries the file holds.
inline int TableEntries(const Sample& s) {
  if (s.bits > 8)
    return 0;
  return s.clrUsed != 0 ? static_cast<int>(s.clrUsed) : 1 << s.bits;
}

// The colour the picture shows at (x, y).
inline Rgb ColourAt(const Sample& s, int x, int y) {
  const std::uint32_t v = s.pixel(x, y, s.width, s.height);
  if (s.bits > 8) {
    return art::MakeRgb(static_cast<int>(v >> 16 & 255),
                        static_cast<int>(v >> 8 & 255),
                        static_cast<int>(v & 255));
  }
  return s.palette(static_cast<int>(v));
}

// The packed DIB: the 40-byte header, the colour table, then the rows
// bottom-up, each padded with zeros to a multiple of 4 bytes.
inline std::vector<std::uint8_t> EncodeDib(const Sample& s) {
  const std::int64_t rowBytes = format::RowBytes(s.bits, s.width);
  format::InfoHeader h;  // 40 bytes, 72 dots per inch, BI_RGB
  h.width = s.width;
  h.height = s.height;
  h.bitCount = s.bits;
  h.sizeImage = static_cast<std::uint32_t>(rowBytes * s.height);
  h.clrUsed = s.clrUsed;
  std::vector<std::uint8_t> out = format::InfoHeaderBytes(h);
  for (int i = 0; i < TableEntries(s); ++i) {
    const Rgb c = s.palette(i);
    out.insert(out.end(), {c.b, c.g, c.r, 0});
  }
  for (int y = s.height - 1; y >= 0; --y) {
    std::vector<std::uint8_t> row(static_cast<std::size_t>(rowBytes), 0);
    for (int x = 0; x < s.width; ++x) {
      const std::uint32_t v = s.pixel(x, y, s.width, s.height);
      const auto ux = static_cast<std::size_t>(x);
      switch (s.bits) {
        case 1:  // the leftmost pixel in the high bit
          row[ux / 8] =
              static_cast<std::uint8_t>(row[ux / 8] | (v & 1u) << (7 - ux % 8));
          break;
        case 4:  // the left pixel in the high nibble
          row[ux / 2] = static_cast<std::uint8_t>(
              row[ux / 2] | (v & 15u) << (ux % 2 == 0 ? 4 : 0));
          break;
        case 8:
          row[ux] = static_cast<std::uint8_t>(v);
          break;
        default:  // blue, green, red
          row[ux * 3] = static_cast<std::uint8_t>(v);
          row[ux * 3 + 1] = static_cast<std::uint8_t>(v >> 8);
          row[ux * 3 + 2] = static_cast<std::uint8_t>(v >> 16);
          break;
      }
    }
    out.insert(out.end(), row.begin(), row.end());
  }
  return out;
}

}  // namespace dib::samples
