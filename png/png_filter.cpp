// png_filter.cpp: the PNG row filters and their score (png_filter.h). It
// knows rows only as bytes; which filter a row gets is the strip's choice.
#include "png/png_filter.h"

#include <algorithm>
#include <cstring>

namespace dib::png::detail {
namespace {

// Turns a row into differences from predicted bytes, modulo 256, and rates the outcome. FilterRow
// calls Paeth for its last filter, and Score can measure its output or a raw row. Paeth's ties go
// to a, then b, as a decoder's must: 10, 20, 15 gives p = 15 and picks c. No state is kept, so
// threads can share the code.
std::uint8_t Paeth(std::uint8_t a, std::uint8_t b, std::uint8_t c) {
  const int p = a + b - c;
  const int pa = p > a ? p - a : a - p;
  const int pb = p > b ? p - b : b - p;
  const int pc = p > c ? p - c : c - p;
  if (pa <= pb && pa <= pc)
    return a;
  return pb <= pc ? b : c;
}

}  // namespace

// cur and prev are unfiltered rows, and out must not overlap them, since later bytes still read
// cur[i - bpp]. Differences wrap: 5 after 10 is stored as 251.
void FilterRow(int type,
               const std::uint8_t* cur,
               const std::uint8_t* prev,
               std::size_t n,
               std::size_t bpp,
               std::uint8_t* out) {
  // The first pixel has no left neighbour, which counts as zero.
  const std::size_t head = std::min(bpp, n);
  switch (type) {
    case 0:
      std::memcpy(out, cur, n);
      return;
    case 1:
      std::memcpy(out, cur, head);
      for (std::size_t i = bpp; i < n; ++i)
        out[i] = static_cast<std::uint8_t>(cur[i] - cur[i - bpp]);
      return;
    case 2:
      for (std::size_t i = 0; i < n; ++i)
        out[i] = static_cast<std::uint8_t>(cur[i] - prev[i]);
      return;
    case 3:
      for (std::size_t i = 0; i < head; ++i)
        out[i] = static_cast<std::uint8_t>(cur[i] - (prev[i] >> 1));
      // The sum is wider than a byte: 200 and 100 average to 150.
      for (std::size_t i = bpp; i < n; ++i)
        out[i] = static_cast<std::uint8_t>(
            cur[i] - ((unsigned{cur[i - bpp]} + prev[i]) >> 1));
      return;
    default:
      // With a and c zero, Paeth always yields b, hence the plain subtraction.
      for (std::size_t i = 0; i < head; ++i)
        out[i] = static_cast<std::uint8_t>(cur[i] - prev[i]);
      for (std::size_t i = bpp; i < n; ++i)
        out[i] = static_cast<std::uint8_t>(
            cur[i] - Paeth(cur[i - bpp], prev[i], prev[i - bpp]));
      return;
  }
}

// A byte of 251 stands for -5 and adds 5.
std::uint64_t Score(const std::uint8_t* p, std::size_t n) {
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < n; ++i)
    sum += p[i] < 128 ? p[i] : 256u - p[i];
  return sum;
}

}  // namespace dib::png::detail
