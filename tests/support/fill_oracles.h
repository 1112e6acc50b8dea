// fill_oracles.h: the simple forms the fill is held against, for the tests
// only; the module itself calls neither.
//
// CopyBitSpan copies a span of 1-bit pixels from a bit string, shifting each
// source byte into place: the plain design the 1-bit fill's masked edge
// bytes and single store between are checked against.
//
// ValidateImageRecord is the fill's record checks alone, as the byte fill
// sees them: CheckImageRecord, then -516 for every depth the byte fill does
// not take, the 1-bit images that the fill takes by its bit path among them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/status.h"
#include "dib.h"
#include "edit/fill.h"

namespace dib::test {

// Copies count pixels (count >= 1) from the high bit of source[0] into the
// row byte destination, starting at pixel bitOffset mod 8 of it; the pixels
// around the span keep their values.
inline void CopyBitSpan(std::uint8_t* destination,
                        const std::uint8_t* source,
                        std::uint16_t bitOffset,
                        std::int16_t count) {
  if (count < 1)
    return;
  const unsigned s = bitOffset % 8u;
  const unsigned t = s + static_cast<unsigned>(count) - 1;
  const unsigned e = t % 8;
  const unsigned last = t / 8;

  // The pixels left of position s of the first byte (its s high bits) and
  // right of position e of the last (its 7 - e low bits) keep their values.
  const auto leftKeep = static_cast<std::uint8_t>(0xFF00u >> s);
  const auto rightKeep = static_cast<std::uint8_t>(0x7Fu >> e);

  // Read before any byte changes: the span may begin and end in one byte.
  const auto keepRight =
      static_cast<std::uint8_t>(destination[last] & rightKeep);
  destination[0] = static_cast<std::uint8_t>(destination[0] & leftKeep);

  // Each source byte lands in two destination bytes: its high 8 - s bits
  // behind the kept left part, its low s bits as the start of the next byte,
  // which is stored whole (no former pixel of it survives).
  std::size_t i = 0;
  std::size_t j = 0;
  int remaining = count;
  for (;;) {
    destination[i] =
        static_cast<std::uint8_t>(destination[i] | (source[j] >> s));
    remaining -= static_cast<int>(8 - s);
    if (remaining <= 0)
      break;
    ++i;
    destination[i] = static_cast<std::uint8_t>(
        (std::uint32_t{source[j]} << (8 - s)) & 0xFFu);
    remaining -= static_cast<int>(s);
    if (remaining <= 0)
      break;
    ++j;
  }

  // The pixels right of the span's end get their values back.
  destination[last] = static_cast<std::uint8_t>(
      (destination[last] & static_cast<std::uint8_t>(~rightKeep)) | keepRight);
}

// Checks the record against its header and normalises the rectangle in it,
// as zeroimage does before it fills; 1-bit images get -516 here.
inline Status ValidateImageRecord(ImageRecord* image) {
  edit::HeaderFields fields{};
  if (const Status s = edit::CheckImageRecord(image, &fields); s != Status::Ok)
    return s;
  return edit::PathOf(fields.bitCount) == edit::FillPath::kBytes
             ? Status::Ok
             : Status::BadDepth;
}

}  // namespace dib::test
