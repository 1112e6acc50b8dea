// rows.cpp: uncompressed rows found in the file and carried over.
#include "normalise/rows.h"

#include <cstring>

#include "format/words.h"
#include "normalise/output.h"
#include "normalise/palette.h"

namespace dibtool::normalise {

using dib::format::Count;
using dib::format::Done;
using dib::format::Fail;
using dib::format::Result;

// FindRows works out how many bytes the rows need and refuses before a caller can take a row
// pointer; the SourceRows it returns points into the plan's own bytes and copies nothing.
Result<SourceRows> FindRows(const Plan& plan, DibFacts& facts) {
  const auto& h = plan.h;
  const std::int64_t rows = plan.rows();
  const std::int64_t row = dib::format::RowBytes(h.bitCount, h.width);
  const std::int64_t used = (h.bitCount * h.width + 7) / 8;
  // The last row counts without its padding. A 24-bit picture 5 wide and 3 high has rows of 16
  // bytes with 15 used, so it needs 2 * 16 + 15 = 47 bytes.
  const auto need = static_cast<std::uint64_t>(row * (rows - 1) + used);
  // The subtraction is unsigned, so pixelStart must not exceed dib.size, or the result would wrap
  // to a huge count.
  const std::uint64_t have = plan.dib.size - plan.pixelStart;
  if (have < need) {
    facts.truncated = true;
    return Fail(
        "rows missing: " +
        Count(static_cast<std::uint64_t>(rows), "row", "rows") + " of " +
        Count(static_cast<std::uint64_t>(row), "byte", "bytes") + " need " +
        std::to_string(need) + " bytes behind the " +
        (plan.indexed() ? "colour table" : "header") + ", the file holds " +
        std::to_string(have) + "; the file is cut short");
  }
  SourceRows s;
  s.start = plan.dib.data + plan.pixelStart;
  s.rowBytes = row;
  s.rows = rows;
  s.topDown = plan.topDown();
  // In the same example 47 bytes pass the check above, but whole needs all 48.
  s.whole = have >= static_cast<std::uint64_t>(row * rows);
  return s;
}

void CopyIndexedRow(const std::uint8_t* src,
                    int srcBits,
                    std::int64_t width,
                    std::uint8_t* dst,
                    int dstBits) {
  if (srcBits == dstBits) {
    // Leaving the padding out keeps the copy inside the file when the last row's padding is
    // missing.
    const auto used = static_cast<std::size_t>((srcBits * width + 7) / 8);
    std::memcpy(dst, src, used);
    return;
  }
  // 2 bits to 4: pixel x is bits 7-6, 5-4, 3-2, 1-0 of source byte x / 4,
  // and the high or low nibble of destination byte x / 2.
  for (std::int64_t x = 0; x < width; ++x) {
    const auto ux = static_cast<std::size_t>(x);
    // Source byte 0x1B holds the pixels 0, 1, 2, 3 and becomes the bytes 0x01, 0x23. Nibbles are
    // ORed in, so dst must be zero on entry.
    const unsigned v = src[ux / 4] >> (6 - 2 * (ux % 4)) & 3u;
    dst[ux / 2] =
        static_cast<std::uint8_t>(dst[ux / 2] | v << (ux % 2 == 0 ? 4 : 0));
  }
}

Result<Done> DecodeRows(const Plan& plan, Normalised& out, bool inPlace) {
  const auto& h = plan.h;
  auto found = FindRows(plan, out.facts);
  if (!found)
    return Fail(found.reason());
  const SourceRows& src = *found;
  const int bits = h.bitCount;
  std::uint64_t past = 0;
  if (plan.indexed()) {
    for (std::int64_t y = 0; y < src.rows; ++y)
      past += CountIndicesPast(src.Row(y), bits, h.width, plan.colours);
  }
  // Behind a file header, the DIB is packed when its rows follow its
  // table directly, where a packed DIB has them.
  const bool packedPlace =
      plan.place.dibOffset == 0 ||
      (inPlace && plan.pixelStart ==
                      dib::format::kInfoHeaderBytes + 4 * plan.declaredEntries);
  // Each condition rules out something the copy below would alter or a header field it would
  // rewrite. At 4 bits clrUsed may be up to 16; a 24-bit picture must have 0.
  const bool asItIs =
      packedPlace && h.size == 40 && h.compression == dib::format::kBiRgb &&
      h.height > 0 && src.whole && bits != 2 && past == 0 &&
      (plan.indexed() ? h.clrUsed <= (1u << bits) : h.clrUsed == 0);
  // Returning before NewDib leaves out.dib and out.changes untouched; the caller gets just the
  // offset.
  if (asItIs) {
    out.unchanged = true;
    out.dibOffset = plan.place.dibOffset;
    return Done{};
  }
  const dib::format::PackedLayout layout = plan.Layout();
  std::uint8_t* const packed = NewDib(plan, layout, out);
  // y counts image rows from the top on both sides: Row finds it in either file order and
  // RowOffset places it in the copy, which is all the reordering there is.
  for (std::int64_t y = 0; y < src.rows; ++y) {
    std::uint8_t* dst = packed + layout.RowOffset(y);
    if (plan.indexed()) {
      CopyIndexedRow(src.Row(y), bits, h.width, dst, layout.bits);
    } else {
      std::memcpy(dst, src.Row(y), static_cast<std::size_t>(3 * h.width));
    }
  }
  if (bits == 2)
    out.changes.push_back("2-bit, widened to 4-bit");
  if (plan.topDown())
    out.changes.push_back("top-down, reordered");
  NoteIndicesPast(plan, past, out.changes);
  return Done{};
}

}  // namespace dibtool::normalise
