// palette.h: colour tables. Where a table lies and how many entries the
// file really holds before the pixels, copying it into RGBQUAD form (OS/2
// 1.x stores 3-byte entries), and finding pixels that index past it.
#pragma once

#include <cstdint>

#include "format/bytes.h"

namespace dibtool::normalise {

struct Palette {
  std::uint64_t start = 0;      // offset in the DIB
  std::uint32_t entrySize = 4;  // 3 for OS/2 1.x
  std::uint64_t inFile = 0;     // entries stored before the pixels
};

// Copies min(palette.inFile, entries) entries into table as RGBQUADs with
// a zero fourth byte; table holds 4 * entries bytes and the entries past
// what the file holds stay as they are (zero: black). The caller has
// checked that the file holds the entries.
void CopyPalette(dib::format::Bytes dib,
                 const Palette& palette,
                 std::uint32_t entries,
                 std::uint8_t* table);

// The index of pixel x of a row of 1, 2, 4 or 8 bits; the leftmost pixel
// is in the most significant bits of a byte.
inline std::uint32_t IndexAt(const std::uint8_t* row,
                             int bits,
                             std::int64_t x) {
  const auto bit = static_cast<std::uint64_t>(x) * static_cast<unsigned>(bits);
  const std::uint32_t byte = row[bit / 8];
  const auto shift = static_cast<unsigned>(8 - bits) - bit % 8;
  return byte >> shift & ((1u << bits) - 1u);
}

// How many of the width pixels of the row index limit or more.
std::uint64_t CountIndicesPast(const std::uint8_t* row,
                               int bits,
                               std::int64_t width,
                               std::uint32_t limit);

}  // namespace dibtool::normalise
