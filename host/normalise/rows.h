// rows.h: the private packed DIB that the module reads: a 40-byte
// BITMAPINFOHEADER (BI_RGB, positive height), a colour table of exactly
// biClrUsed entries, then the rows bottom-up, each padded to 4 bytes. Image
// rows are counted from the top, as the readers of every source shape see
// them, and placed bottom-up here; indexed rows are copied or widened.
#pragma once

#include <cstdint>
#include <vector>

namespace dibtool::normalise {

// A DIB row of width pixels at bits a pixel, padded to 32 bits.
inline std::int64_t RowBytes(std::int64_t bits, std::int64_t width) {
  return (bits * width + 31) / 32 * 4;
}

struct OutputLayout {
  std::int64_t width = 0;
  std::int64_t height = 0;  // rows, > 0
  int bits = 8;             // 1, 4, 8 or 24
  std::uint32_t entries = 0;

  std::int64_t rowBytes() const { return RowBytes(bits, width); }
  std::uint64_t pixelOffset() const { return 40 + 4 * std::uint64_t{entries}; }
  std::uint64_t size() const {
    return pixelOffset() + static_cast<std::uint64_t>(rowBytes()) *
                               static_cast<std::uint64_t>(height);
  }
  // Where image row y (0 at the top) is stored: the bottom row comes first.
  std::uint64_t RowOffset(std::int64_t y) const {
    return pixelOffset() + static_cast<std::uint64_t>(height - 1 - y) *
                               static_cast<std::uint64_t>(rowBytes());
  }
};

// The whole DIB, zero-filled, with its header written: biClrUsed is the
// number of table entries, biSizeImage the rows' bytes.
std::vector<std::uint8_t> NewDib(const OutputLayout& layout,
                                 std::int32_t xPelsPerMeter,
                                 std::int32_t yPelsPerMeter);

// One row of width indexed pixels from srcBits to dstBits: the same depth
// is copied as it stands; 2-bit pixels are widened to 4 bits, index for
// index.
void CopyIndexedRow(const std::uint8_t* src,
                    int srcBits,
                    std::int64_t width,
                    std::uint8_t* dst,
                    int dstBits);

}  // namespace dibtool::normalise
