// pixels.h: a picture as the module delivered it, held in the one pixel
// buffer READBITMAP filled: rows bottom-up, stride bytes apart, 1-bit rows
// packed, 4-bit pictures one index a byte, 24-bit rows blue-green-red; and
// the buffer's allocation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "dib.h"

namespace dibload {

// Frees a pixel buffer of NewPixels: a mapping of `mapped` bytes, or a
// block of the C library's when mapped is 0.
struct FreeBytes {
  std::size_t mapped = 0;
  void operator()(std::uint8_t* p) const;
};
using PixelBuffer = std::unique_ptr<std::uint8_t[], FreeBytes>;

// A zeroed buffer of `bytes`, or null. A large one is a mapping of its own
// asking for huge pages, so that filling it costs a few hundred page faults
// rather than one every 4 KiB.
PixelBuffer NewPixels(std::size_t bytes);

struct Picture {
  std::int32_t width = 0;
  std::int32_t height = 0;
  int fileBits = 0;  // 1, 4, 8 or 24: the rows' meaning (4 arrives as bytes)
  std::size_t stride = 0;
  PixelBuffer pixels;
  std::size_t origin = 0;           // where in pixels the rows start
  std::vector<RGBQUAD> colours;     // 2^fileBits entries when indexed
  std::vector<std::uint8_t> alpha;  // width * height, top row first, or none

  bool indexed() const { return fileBits <= 8; }
  // The bottom row, where the module wrote the first.
  std::uint8_t* Rows() const { return pixels.get() + origin; }
  // Row y counted from the top.
  std::uint8_t* Row(std::int32_t y) const {
    return Rows() + static_cast<std::size_t>(height - 1 - y) * stride;
  }
};

}  // namespace dibload
