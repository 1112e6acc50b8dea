// palette.cpp: copying colour tables and checking indices against them.
#include "normalise/palette.h"

#include <algorithm>

namespace dibtool::normalise {

void CopyPalette(dib::format::Bytes dib,
                 const Palette& palette,
                 std::uint32_t entries,
                 std::uint8_t* table) {
  const std::uint64_t n = std::min<std::uint64_t>(palette.inFile, entries);
  for (std::uint64_t i = 0; i < n; ++i) {
    const std::uint8_t* e = dib.data + palette.start + i * palette.entrySize;
    // Blue, green, red; the fourth byte of a 4-byte entry is reserved.
    table[4 * i + 0] = e[0];
    table[4 * i + 1] = e[1];
    table[4 * i + 2] = e[2];
    table[4 * i + 3] = 0;
  }
}

std::uint64_t CountIndicesPast(const std::uint8_t* row,
                               int bits,
                               std::int64_t width,
                               std::uint32_t limit) {
  if (limit >= (1u << bits))
    return 0;
  std::uint64_t past = 0;
  if (bits == 8) {
    for (std::int64_t x = 0; x < width; ++x)
      past += row[x] >= limit ? 1u : 0u;
    return past;
  }
  for (std::int64_t x = 0; x < width; ++x)
    past += IndexAt(row, bits, x) >= limit ? 1u : 0u;
  return past;
}

}  // namespace dibtool::normalise
