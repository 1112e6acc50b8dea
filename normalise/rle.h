// rle.h: the run-length encodings of 8- and 4-bit DIBs, decoded into rows
// of indices. A stream is pairs of bytes: a count and a value (an encoded
// run), or 0 and an escape: 0 end of line, 1 end of bitmap, 2 a delta of
// two more bytes (right, up), 3..255 an absolute run of that many pixels
// padded to a 16-bit boundary. Nothing is ever written outside the rows:
// runs that pass a row's end are clipped, and what the stream never sets
// stays index 0. DecodeRlePicture is the decoder of RLE8 and RLE4
// pictures; DecodeRle24Picture and DecodeHuffmanPicture those of the two
// OS/2 2.x codings, RLE24 (RLE8 with a pixel of three bytes) and Huffman
// 1D (the fax code's runs of white and black, 1-bit), through codecs/.
#pragma once

#include <cstdint>

#include "format/bytes.h"
#include "format/result.h"
#include "normalise/facts.h"
#include "normalise/plan.h"

namespace dibtool::normalise {

struct RleResult {
  bool truncated = false;   // the data ended before the picture did
  bool clipped = false;     // a run or delta reached outside the picture
  std::uint64_t unset = 0;  // pixels no run set (index 0)
};

struct RleTarget {
  std::uint8_t* rows = nullptr;  // the first stored row (bottom-up order)
  std::int64_t rowBytes = 0;     // distance between stored rows
  std::int64_t width = 0;
  std::int64_t height = 0;  // rows, > 0
  int bits = 8;             // 8 (RLE8) or 4 (RLE4): the rows' depth
  bool topDown = false;     // the stream's first row is the top one
};

// Decodes stream into target, whose rows are zero on entry.
RleResult DecodeRle(dib::format::Bytes stream, const RleTarget& target);

// The plan's RLE8 or RLE4 data into out (dib, changes, facts), or a
// refusal when the data is missing or too short for the picture claimed.
dib::format::Result<dib::format::Done> DecodeRlePicture(const Plan& plan,
                                                        Normalised& out);

// The plan's RLE24 data into a 24-bit copy; pixels it never sets are
// black.
dib::format::Result<dib::format::Done> DecodeRle24Picture(const Plan& plan,
                                                          Normalised& out);

// The plan's Huffman 1D data into a 1-bit copy with the file's colour
// table: white runs are index 0, black runs index 1. Rows the data does
// not reach are index 0.
dib::format::Result<dib::format::Done> DecodeHuffmanPicture(const Plan& plan,
                                                            Normalised& out);

}  // namespace dibtool::normalise
