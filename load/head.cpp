// head.cpp: the bound of an input's useful bytes.
//
// Choice: beyond the headers, the table and the rows, a margin of
// kHeadBytes stays in every copy, and RLE data may take 4 bytes a pixel
// and a row (twice what the densest encoding uses), so a file the
// normaliser reads sees every byte it would have seen in the whole file.
// What lies past that cannot change the picture: only end-of-line and
// delta escapes that move nothing, or whatever follows a file's picture.
#include "head.h"

#include <algorithm>

namespace dibload {
namespace {

std::uint32_t Le(const std::uint8_t* p, int bytes) {
  std::uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i)
    v = v << 8 | p[i];
  return v;
}

bool KnownSize(std::uint32_t size) {
  for (const std::uint32_t s : {12u, 16u, 40u, 52u, 56u, 64u, 108u, 124u})
    if (size == s)
      return true;
  return false;
}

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
  std::size_t at = 0;
  std::uint64_t bitsOffset = 0;
  if (size >= 2 && data[0] == 'B' && data[1] == 'M') {
    if (size < 18)
      return head;
    at = 14;
    bitsOffset = Le(data + 10, 4);
  }
  if (size < at + 4)
    return head;
  const std::uint32_t headerSize = Le(data + at, 4);
  if (!KnownSize(headerSize) || size < at + headerSize)
    return head;
  const std::uint8_t* h = data + at;
  std::int64_t width = 0;
  std::int64_t height = 0;
  std::uint32_t bits = 0;
  std::uint32_t compression = 0;
  std::uint64_t colours = 0;
  std::uint64_t entryBytes = 4;
  if (headerSize == 12) {
    width = static_cast<std::int16_t>(Le(h + 4, 2));
    height = static_cast<std::int16_t>(Le(h + 6, 2));
    bits = Le(h + 10, 2);
    entryBytes = 3;
  } else {
    width = static_cast<std::int32_t>(Le(h + 4, 4));
    height = static_cast<std::int32_t>(Le(h + 8, 4));
    bits = Le(h + 14, 2);
    if (headerSize >= 20)
      compression = Le(h + 16, 4);
    if (headerSize >= 36)
      colours = Le(h + 32, 4);
  }
  head.sized = true;
  head.width = width;
  head.height = height;
  const std::int64_t rows = height < 0 ? -height : height;
  if (width <= 0 || rows == 0 || bits == 0 || bits > 64)
    return head;
  if (colours == 0 && bits <= 8)
    colours = std::uint64_t{1} << bits;
  std::uint64_t masks = 0;
  if (headerSize == 40 && compression == 3)
    masks = 12;
  if (headerSize == 40 && compression == 6)
    masks = 16;
  std::uint64_t pixels = at + headerSize + masks + colours * entryBytes;
  if (bitsOffset != 0)
    pixels = std::max<std::uint64_t>(bitsOffset, at + headerSize + masks);
  const auto w = static_cast<std::uint64_t>(width);
  const auto r = static_cast<std::uint64_t>(rows);
  // RLE8 and RLE4 have the same numbers in an OS/2 2.x header.
  const bool rle = compression == 1 || compression == 2;
  const std::uint64_t dataBytes =
      rle ? 4 * (w * r + r) : (bits * w + 31) / 32 * 4 * r;
  head.needed = Clamp(pixels + dataBytes + kHeadBytes, available);
  head.headersTellAll = compression == 0 && bits == 24;
  return head;
}

}  // namespace dibload
