// rle24.cpp: RLE24 decoding. The position is (x, y) with y counted in
// stream order; the stored row of y is y itself for a bottom-up stream and
// height - 1 - y for a top-down one. Runs are clipped at the row's end
// without a loop over what is dropped, so the work is bounded by the
// stream and the picture.
#include "codecs/rle24.h"

#include <algorithm>

namespace dib::codecs {

Rle24Result DecodeRle24(std::span<const std::uint8_t> stream,
                        const Rle24Target& t) {
  Rle24Result result;
  if (t.rows == nullptr || t.width <= 0 || t.height <= 0 ||
      t.rowBytes / 3 < static_cast<std::uint64_t>(t.width)) {
    result.truncated = true;
    return result;
  }
  const std::size_t size = stream.size();
  auto has = [&](std::size_t at, std::size_t n) {
    return at <= size && size - at >= n;
  };
  std::uint64_t written = 0;
  std::int64_t x = 0;
  std::int64_t y = 0;
  std::size_t at = 0;
  bool ended = false;
  // Sets count pixels from x on from pixel(i) (3 bytes); those past the
  // row's end are dropped.
  auto run = [&](std::int64_t count, auto pixel) {
    const std::int64_t inside = std::clamp<std::int64_t>(t.width - x, 0, count);
    if (y < t.height) {
      const std::int64_t stored = t.topDown ? t.height - 1 - y : y;
      std::uint8_t* row =
          t.rows + static_cast<std::size_t>(stored) * t.rowBytes;
      for (std::int64_t i = 0; i < inside; ++i) {
        const std::uint8_t* p = pixel(i);
        std::uint8_t* out = row + 3 * static_cast<std::size_t>(x + i);
        out[0] = p[0];
        out[1] = p[1];
        out[2] = p[2];
      }
      written += static_cast<std::uint64_t>(inside);
    }
    if (inside < count)
      result.clipped = true;
    x += count;
  };
  while (!ended && y < t.height) {
    if (!has(at, 2)) {
      // The picture is whole only when its last row is.
      result.truncated = !(y == t.height - 1 && x >= t.width);
      break;
    }
    const unsigned count = stream[at];
    const unsigned value = stream[at + 1];
    if (count > 0) {
      // An encoded run: the count, then one blue, green, red triple.
      if (!has(at + 1, 3)) {
        result.truncated = true;
        break;
      }
      const std::uint8_t* triple = stream.data() + at + 1;
      run(count, [&](std::int64_t) { return triple; });
      at += 4;
      continue;
    }
    at += 2;
    switch (value) {
      case 0:  // end of line
        x = 0;
        ++y;
        break;
      case 1:  // end of bitmap
        ended = true;
        break;
      case 2:  // delta: right, then up (on in stream order)
        if (!has(at, 2)) {
          result.truncated = true;
          ended = true;
          break;
        }
        x += stream[at];
        y += stream[at + 1];
        at += 2;
        // As in RLE8: a delta to just below the last row ends the picture;
        // one further, or past the right edge, reaches outside it.
        if (x > t.width || y > t.height)
          result.clipped = true;
        break;
      default: {  // an absolute run of `value` triples
        const std::size_t bytes = 3 * std::size_t{value};
        const bool whole = has(at, bytes);
        const std::size_t have = whole ? bytes : size - at;
        const std::uint8_t* p = stream.data() + at;
        run(static_cast<std::int64_t>(have / 3),
            [&](std::int64_t i) { return p + 3 * i; });
        if (!whole) {
          result.truncated = true;
          ended = true;
          break;
        }
        at += bytes + (bytes % 2);  // runs are padded to 16 bits
        break;
      }
    }
  }
  const auto total = static_cast<std::uint64_t>(t.width) *
                     static_cast<std::uint64_t>(t.height);
  result.unset = total - written;
  return result;
}

}  // namespace dib::codecs
