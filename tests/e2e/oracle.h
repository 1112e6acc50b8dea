// oracle.h: what a PNG made of a DibBuilder's file must show, pixel for
// pixel: the builder's model is the oracle.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "png_read.h"
#include "tests/support/dib_builder.h"

namespace dib::e2e {

// The colour of pixel x of file row `row` (row 0 the bottom row of a
// bottom-up file), as 0xRRGGBB: the table entry as the file holds it
// (blue, green, red) for indexed depths, the pixel itself for 24 bits.
inline std::uint32_t BuilderColour(const test::DibBuilder& dib,
                                   std::int64_t x,
                                   std::int64_t row) {
  const std::uint32_t v = dib.PixelAt(x, row);
  if (dib.fields().bitCount > 8)
    return v;
  const std::int64_t at = 4 * std::int64_t{v};
  return std::uint32_t{test::DibBuilder::TableByte(at + 2)} << 16 |
         std::uint32_t{test::DibBuilder::TableByte(at + 1)} << 8 |
         test::DibBuilder::TableByte(at);
}

// True when the PNG at path shows the builder's picture; the first pixel
// that differs otherwise, in *why.
inline bool ShowsBuilderPicture(const test::DibBuilder& dib,
                                const std::string& path,
                                std::string* why) {
  const PngFile png = ReadPng(path);
  if (!png.ok) {
    *why = png.error;
    return false;
  }
  const auto& f = dib.fields();
  const std::int64_t height = f.height < 0 ? -std::int64_t{f.height} : f.height;
  if (png.width != static_cast<std::uint32_t>(f.width) ||
      png.height != static_cast<std::uint32_t>(height)) {
    *why = "a PNG of " + std::to_string(png.width) + " x " +
           std::to_string(png.height);
    return false;
  }
  for (std::int64_t row = 0; row < height; ++row) {
    // Bottom-up files store the bottom row first, top-down ones the top.
    const auto y =
        static_cast<std::uint32_t>(f.height < 0 ? row : height - 1 - row);
    for (std::int64_t x = 0; x < f.width; ++x) {
      const std::uint32_t want = BuilderColour(dib, x, row);
      const std::uint32_t have = png.Pixel(static_cast<std::uint32_t>(x), y);
      if (have != want) {
        char text[96];
        std::snprintf(text, sizeof text,
                      "pixel %lld of file row %lld is 0x%06x, not 0x%06x",
                      static_cast<long long>(x), static_cast<long long>(row),
                      have, want);
        *why = text;
        return false;
      }
    }
  }
  return true;
}

}  // namespace dib::e2e
