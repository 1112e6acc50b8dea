// write.cpp: info and file headers, little-endian, field by field.
#include "format/write.h"

#include "format/le.h"

namespace dib::format {

// Builds headers by appending fields to a growing vector, so the order and width of the appends
// are the file format: dropping or swapping one shifts what follows. The layout argument decides
// which fields go out and the final length, while h.size is only written as the first field.
std::vector<std::uint8_t> InfoHeaderBytes(const InfoHeader& h,
                                          std::uint32_t layout) {
  std::vector<std::uint8_t> out;
  AppendLe(out, h.size, 4);
  if (layout == 12) {
    // The cast keeps the low 16 bits, so a width of 65537 is written as 1.
    AppendLe(out, static_cast<std::uint16_t>(h.width), 2);
    AppendLe(out, static_cast<std::uint16_t>(h.height), 2);
    AppendLe(out, h.planes, 2);
    AppendLe(out, h.bitCount, 2);
    out.resize(layout, 0);
    return out;
  }
  AppendLe(out, static_cast<std::uint32_t>(h.width), 4);
  AppendLe(out, static_cast<std::uint32_t>(h.height), 4);
  AppendLe(out, h.planes, 2);
  AppendLe(out, h.bitCount, 2);
  if (layout >= 40) {
    AppendLe(out, h.compression, 4);
    AppendLe(out, h.sizeImage, 4);
    AppendLe(out, static_cast<std::uint32_t>(h.xPelsPerMeter), 4);
    AppendLe(out, static_cast<std::uint32_t>(h.yPelsPerMeter), 4);
    AppendLe(out, h.clrUsed, 4);
    AppendLe(out, h.clrImportant, 4);
  }
  if (KindOf(layout) == HeaderKind::kWindows) {
    // Masks start at byte 40, so a 40-byte layout has room for none and a 52-byte one for three.
    for (std::size_t i = 0; i < h.masks.size() && out.size() + 4 <= layout; ++i)
      AppendLe(out, h.masks[i], 4);
  }
  out.resize(layout, 0);  // the rest of a V4 or V5 header: colour space
  return out;
}

std::vector<std::uint8_t> FileHeaderBytes(std::uint32_t fileSize,
                                          std::uint32_t bitsOffset) {
  std::vector<std::uint8_t> out = {'B', 'M'};
  AppendLe(out, fileSize, 4);
  // Both reserved words in one append, which puts bitsOffset at byte 10, where ParseFileHeader
  // reads it.
  AppendLe(out, 0, 4);
  AppendLe(out, bitsOffset, 4);
  return out;
}

}  // namespace dib::format
