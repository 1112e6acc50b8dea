// rle24.h: the run-length encoding of 24-bit OS/2 bitmaps, decoded into
// rows of blue, green, red triples. It follows RLE8 with a pixel of three
// bytes: a count and one triple (an encoded run of that many pixels), or 0
// and an escape: 0 end of line, 1 end of bitmap, 2 a delta of two more
// bytes (right, up), 3..255 an absolute run of that many triples padded to
// a 16-bit boundary. Nothing is written outside the rows: runs that pass a
// row's end are clipped, and pixels the stream never sets stay 0 (black).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace dib::codecs {

struct Rle24Result {
  bool truncated = false;   // the data ended before the picture did
  bool clipped = false;     // a run or delta reached outside the picture
  std::uint64_t unset = 0;  // pixels no run set
};

struct Rle24Target {
  std::uint8_t* rows = nullptr;  // the first stored row (bottom-up order)
  std::size_t rowBytes = 0;      // distance between stored rows, >= 3 * width
  std::int64_t width = 0;        // > 0
  std::int64_t height = 0;       // rows, > 0
  bool topDown = false;          // the stream's first row is the top one
};

// Decodes stream into target, whose rows are zero on entry. Returns
// truncated, writing nothing, for a target not as described above.
Rle24Result DecodeRle24(std::span<const std::uint8_t> stream,
                        const Rle24Target& target);

}  // namespace dib::codecs
