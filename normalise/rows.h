// rows.h: uncompressed rows, as the file stores them (bottom-up or
// top-down, padded to 4 bytes), and the decoder of indexed and 24-bit
// pictures: the rows copied, reordered bottom-up, or widened from 2 bits
// to 4. The bit field decoder (bitfields.h) reads its rows here too.
#pragma once

#include <cstdint>

#include "format/result.h"
#include "normalise/facts.h"
#include "normalise/plan.h"

namespace dibtool::normalise {

// The file's uncompressed rows.
struct SourceRows {
  const std::uint8_t* start = nullptr;  // the first row in the file
  std::int64_t rowBytes = 0;
  std::int64_t rows = 0;
  bool topDown = false;
  bool whole = false;  // the last row's padding is there too

  // The file row that holds image row y (0 at the top).
  const std::uint8_t* Row(std::int64_t y) const {
    const auto r = static_cast<std::uint64_t>(topDown ? y : rows - 1 - y);
    return start + r * static_cast<std::uint64_t>(rowBytes);
  }
};

// The plan's rows, or a refusal when the file does not hold them (the last
// row's padding may be missing, as some writers leave it out).
dib::format::Result<SourceRows> FindRows(const Plan& plan, DibFacts& facts);

// One row of width indexed pixels from srcBits to dstBits: the same depth
// is copied as it stands; 2-bit pixels are widened to 4 bits, index for
// index.
void CopyIndexedRow(const std::uint8_t* src,
                    int srcBits,
                    std::int64_t width,
                    std::uint8_t* dst,
                    int dstBits);

// Indexed and 24-bit rows into out (dib, changes, facts), or handed over
// unchanged when the module reads the file as it is.
// With inPlace, rows a BMP file header stands in front of are handed over
// in place too, when the DIB behind it is already packed (out.dibOffset).
dib::format::Result<dib::format::Done> DecodeRows(const Plan& plan,
                                                  Normalised& out,
                                                  bool inPlace = false);

}  // namespace dibtool::normalise
