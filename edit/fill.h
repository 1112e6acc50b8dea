// fill.h: filling a rectangle of a host image in memory with one value, for
// uncompressed 1-, 8- and 24-bit images. Touches no file; allocates only the
// bit pattern of a 1-bit fill.
#pragma once

#include <cstdint>

#include "common/status.h"
#include "dib.h"

namespace dib::edit {

// Entry i keeps the pixels left of position i (the i high bits).
inline constexpr std::uint8_t LeftKeepMask[8] = {0x00, 0x80, 0xC0, 0xE0,
                                                 0xF0, 0xF8, 0xFC, 0xFE};
// Entry i keeps the pixels right of position i (the 7 - i low bits).
inline constexpr std::uint8_t RightKeepMask[8] = {0x7F, 0x3F, 0x1F, 0x0F,
                                                  0x07, 0x03, 0x01, 0x00};

// The worker behind zeroimage: fill is the low 16 bits of the export's first
// argument, taken as signed.
Status ZeroImage(std::int16_t fill, ImageRecord* image);

// Checks the record against its header and normalises the rectangle in it.
Status ValidateImageRecord(ImageRecord* image);

// Copies count pixels (count >= 1) from the high bit of source[0] into the
// row byte destination, starting at pixel bitOffset mod 8 of it; the pixels
// around the span keep their values.
void CopyBitSpan(std::uint8_t* destination,
                 const std::uint8_t* source,
                 std::uint16_t bitOffset,
                 std::int16_t count);

// CopyBitSpan from a source whose bits are all `pattern` (0x00 or 0xFF):
// the same pixels, the same bytes written, but the bytes between the two
// edge bytes are stored in one run instead of bit-shifted one by one.
void FillBitSpan(std::uint8_t* destination,
                 std::uint8_t pattern,
                 std::uint16_t bitOffset,
                 std::int16_t count);

// Writes the low 8 bits of value into count bytes.
void FillBytes(std::uint8_t* destination,
               std::uint32_t value,
               std::uint16_t count);

}  // namespace dib::edit
