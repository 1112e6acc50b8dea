// head.cpp: the bound of an input's useful bytes.
//
// Choice: beyond the headers, the table and the rows, a margin of
// kHeadBytes stays in every copy, and RLE data may take 4 bytes a pixel
// and a row (twice what the densest encoding uses), so a file the
// normaliser reads sees every byte it would have seen in the whole file.
// What lies past that cannot change the picture: only end-of-line and
// delta escapes that move nothing, or whatever follows a file's picture.
#include "load/head.h"

#include <algorithm>

#include "format/bytes.h"
#include "format/header.h"
#include "format/parse.h"

namespace dibload {
namespace {

namespace fmt = dib::format;

std::uint64_t Clamp(std::uint64_t need, std::uint64_t available) {
  return std::min(need, available);
}

}  // namespace

Head ReadHead(const std::uint8_t* data,
              std::size_t size,
              std::uint64_t available) {
  Head head;
  // Unsure: the margin alone, which holds every header and the first
  // bytes the normaliser names another format by.
  head.needed = Clamp(kHeadBytes, available);
  const fmt::Bytes bytes{data, size};
  std::uint64_t at = 0;
  std::uint64_t bitsOffset = 0;
  if (size >= 2 && data[0] == 'B' && data[1] == 'M') {
    if (size < 18)
      return head;
    at = fmt::kFileHeaderBytes;
    bitsOffset = fmt::ParseFileHeader(bytes).bitsOffset;
  }
  const auto parsed = fmt::ParseInfoHeader(bytes.From(at));
  if (!parsed)
    return head;
  const fmt::InfoHeader& h = *parsed;
  head.sized = true;
  head.width = h.width;
  head.height = h.height;
  const std::int64_t rows = h.rows();
  if (h.width <= 0 || rows == 0 || h.bitCount == 0 || h.bitCount > 64)
    return head;
  std::uint64_t colours = h.clrUsed;
  if (colours == 0 && h.bitCount <= 8)
    colours = std::uint64_t{1} << h.bitCount;
  const std::uint64_t entryBytes = h.kind() == fmt::HeaderKind::kOs2v1 ? 3 : 4;
  std::uint64_t masks = 0;
  if (h.size == 40 && h.compression == fmt::kBiBitfields)
    masks = 12;
  if (h.size == 40 && h.compression == fmt::kBiAlphaBitfields)
    masks = 16;
  std::uint64_t pixels = at + h.size + masks + colours * entryBytes;
  if (bitsOffset != 0)
    pixels = std::max<std::uint64_t>(bitsOffset, at + h.size + masks);
  const auto w = static_cast<std::uint64_t>(h.width);
  const auto r = static_cast<std::uint64_t>(rows);
  // RLE8 and RLE4 have the same numbers in an OS/2 2.x header.
  const bool rle =
      h.compression == fmt::kBiRle8 || h.compression == fmt::kBiRle4;
  const std::uint64_t dataBytes =
      rle ? 4 * (w * r + r)
          : static_cast<std::uint64_t>(fmt::RowBytes(h.bitCount, h.width)) * r;
  head.needed = Clamp(pixels + dataBytes + kHeadBytes, available);
  head.headersTellAll = h.compression == fmt::kBiRgb && h.bitCount == 24;
  return head;
}

}  // namespace dibload
