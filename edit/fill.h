// fill.h: filling a rectangle of a host image in memory with one value, for
// uncompressed 1-, 8- and 24-bit images. Touches no file; allocates only the
// bit pattern of a 1-bit fill.
#pragma once

#include <cstdint>

#include "common/status.h"
#include "dib.h"

namespace dib::edit {

// The worker behind zeroimage: fill is the low 16 bits of the export's first
// argument, taken as signed.
Status ZeroImage(std::int16_t fill, ImageRecord* image);

// The header fields the fill consults.
struct HeaderFields {
  std::int32_t width;
  std::int32_t height;
  std::uint16_t bitCount;
  std::uint32_t compression;
};

// Checks the record and its header in order, the first failure deciding:
// the pointers, the rectangle against the header's width and height and the
// column and row limits, the stride, then the compression. The rectangle in
// the record is normalised (left <= right, top <= bottom) once the pointers
// pass, whatever the later checks decide, and *fields holds the header's
// fields from then on. The depth is not judged here; see PathOf.
Status CheckImageRecord(ImageRecord* image, HeaderFields* fields);

// How the fill writes a depth: 8- and 24-bit rows by whole bytes, 1-bit rows
// by masked bits; no other depth is filled.
enum class FillPath { kNone, kBytes, kBits };
FillPath PathOf(std::uint16_t bitCount);

// Sets count pixels (count >= 1) of a 1-bit row to the bits of `pattern`
// (0x00 or 0xFF), from pixel bitOffset mod 8 of the row byte destination;
// the pixels around the span keep their values. Only the two edge bytes are
// masked; the bytes between are stored in one run.
void FillBitSpan(std::uint8_t* destination,
                 std::uint8_t pattern,
                 std::uint16_t bitOffset,
                 std::int16_t count);

// Writes the low 8 bits of value into count bytes.
void FillBytes(std::uint8_t* destination,
               std::uint32_t value,
               std::uint16_t count);

}  // namespace dib::edit
