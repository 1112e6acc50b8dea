// packed.cpp: the header of a packed DIB from its layout.
#include "format/packed.h"

#include <algorithm>

#include "format/write.h"

namespace dib::format {

// Turns a layout into header fields, and those into bytes, so the header agrees with the offsets
// PackedLayout computes.
InfoHeader PackedHeader(const PackedLayout& layout,
                        std::int32_t xPelsPerMeter,
                        std::int32_t yPelsPerMeter) {
  InfoHeader h;
  h.size = kInfoHeaderBytes;
  h.width = layout.width;
  h.height = layout.height;
  h.planes = 1;
  h.bitCount = static_cast<std::uint16_t>(layout.bits);
  h.compression = kBiRgb;
  // What remains is rowBytes() times height: 3 pixels at 24 bits pad to 12 bytes, so 2 rows give
  // 24. The total must fit 32 bits.
  h.sizeImage =
      static_cast<std::uint32_t>(layout.size() - layout.pixelOffset());
  h.xPelsPerMeter = xPelsPerMeter;
  h.yPelsPerMeter = yPelsPerMeter;
  h.clrUsed = layout.entries;
  h.clrImportant = 0;
  return h;
}

void WritePackedHeader(const PackedLayout& layout,
                       std::int32_t xPelsPerMeter,
                       std::int32_t yPelsPerMeter,
                       std::uint8_t* out) {
  const auto bytes = InfoHeaderBytes(
      PackedHeader(layout, xPelsPerMeter, yPelsPerMeter), kInfoHeaderBytes);
  // The caller provides room at out for the whole header.
  std::copy(bytes.begin(), bytes.end(), out);
}

}  // namespace dib::format
