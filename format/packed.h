// packed.h: the layout of the packed DIB the module reads: a 40-byte
// BITMAPINFOHEADER (BI_RGB, positive height), a colour table of exactly
// biClrUsed entries, then the rows bottom-up, each padded to 4 bytes. Image
// rows are counted from the top, as the readers of every source shape see
// them, and stored bottom-up.
#pragma once

#include <cstdint>

#include "format/header.h"

namespace dib::format {

struct PackedLayout {
  std::int64_t width = 0;
  std::int64_t height = 0;  // rows, > 0
  int bits = 8;             // 1, 4, 8 or 24
  std::uint32_t entries = 0;

  std::int64_t rowBytes() const { return RowBytes(bits, width); }
  std::uint64_t pixelOffset() const {
    return kInfoHeaderBytes + 4 * std::uint64_t{entries};
  }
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

// The header of a packed DIB of that layout: biClrUsed is the number of
// table entries, biSizeImage the rows' bytes, every colour important.
InfoHeader PackedHeader(const PackedLayout& layout,
                        std::int32_t xPelsPerMeter,
                        std::int32_t yPelsPerMeter);

// PackedHeader's 40 bytes written at out.
void WritePackedHeader(const PackedLayout& layout,
                       std::int32_t xPelsPerMeter,
                       std::int32_t yPelsPerMeter,
                       std::uint8_t* out);

}  // namespace dib::format
