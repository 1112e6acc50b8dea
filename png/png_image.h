// png_image.h: what the PNG encoder takes: the picture, the options and
// where the bytes go. The encoder (png_writer.h) and its parts (the chunks,
// the strips) share these types.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace dib::png {

enum class Colour { kGray, kIndexed, kRgb, kRgba };

struct PaletteEntry {
  std::uint8_t red = 0, green = 0, blue = 0, alpha = 255;
};

struct Image {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  Colour colour = Colour::kRgb;
  int bitDepth = 8;  // 1, 2, 4 or 8 for gray and indexed; 8 for RGB(A)
  // The rows, top row first, as PNG lays them out (bits packed from the
  // high end, RGB(A) in that order); spare bits at the end of a row are
  // ignored. Either top and stride (which may be negative, for rows kept
  // bottom-up), or fill, which writes row y's RowBytes() into row and is
  // called from several threads at once.
  const std::uint8_t* top = nullptr;
  std::ptrdiff_t stride = 0;
  std::function<void(std::uint32_t y, std::uint8_t* row)> fill;
  // Indexed pictures: at most 2^bitDepth entries; an alpha below 255 makes
  // a tRNS chunk.
  std::vector<PaletteEntry> palette;
  // pHYs, in pixels a metre, when both are above 0.
  std::uint32_t pixelsPerMetreX = 0;
  std::uint32_t pixelsPerMetreY = 0;

  // The samples of one pixel.
  std::size_t Channels() const {
    return colour == Colour::kRgb ? 3 : colour == Colour::kRgba ? 4 : 1;
  }
  // The bytes of one row as PNG packs it.
  std::size_t RowBytes() const {
    return (std::size_t{width} * Channels() *
                static_cast<std::size_t>(bitDepth) +
            7) /
           8;
  }
};

struct Options {
  int level = 6;               // 0 (stored) .. 9, as zlib's levels
  unsigned threads = 0;        // 0: the cores this process may use
  std::size_t stripBytes = 0;  // filtered bytes a strip; 0: the default
};

// Where the bytes go: true when all of them went; else *error says why.
// Called on the thread that called Write, with the file's bytes in order.
using Sink = std::function<
    bool(const std::uint8_t* bytes, std::size_t count, std::string* error)>;

}  // namespace dib::png
