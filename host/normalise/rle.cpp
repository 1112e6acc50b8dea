// rle.cpp: RLE8 and RLE4 decoding. The position is (x, y) with y counted
// in stream order; the stored row of y is y itself for a bottom-up stream
// (the output is bottom-up too) and height - 1 - y for a top-down one.
#include "rle.h"

#include <algorithm>

namespace dibtool::normalise {
namespace {

class Writer {
 public:
  explicit Writer(const RleTarget& t) : t_(t) {}

  // Sets pixel x of stream row y; nothing past the row's end.
  void Put(std::int64_t x, std::int64_t y, unsigned index) {
    if (x >= t_.width)
      return;
    const std::int64_t stored = t_.topDown ? t_.height - 1 - y : y;
    std::uint8_t* row = t_.rows + stored * t_.rowBytes;
    if (t_.bits == 8) {
      row[x] = static_cast<std::uint8_t>(index);
    } else {
      std::uint8_t& b = row[x / 2];
      b = static_cast<std::uint8_t>(x % 2 == 0 ? (b & 0x0F) | (index << 4)
                                               : (b & 0xF0) | (index & 0x0F));
    }
    ++written_;
  }
  std::uint64_t written() const { return written_; }

 private:
  const RleTarget& t_;
  std::uint64_t written_ = 0;
};

}  // namespace

RleResult DecodeRle(Bytes stream, const RleTarget& target) {
  RleResult result;
  Writer out(target);
  const std::int64_t width = target.width;
  const std::int64_t height = target.height;
  const bool four = target.bits == 4;
  std::int64_t x = 0;
  std::int64_t y = 0;
  std::uint64_t at = 0;
  bool ended = false;  // an end of bitmap, or the position left the picture
  // A run of count pixels from x on: those inside the row are set, the
  // rest dropped without a loop over them.
  auto run = [&](std::int64_t count, auto pixel) {
    const std::int64_t inside = std::clamp<std::int64_t>(width - x, 0, count);
    for (std::int64_t i = 0; i < inside; ++i)
      out.Put(x + i, y, pixel(i));
    if (inside < count)
      result.clipped = true;
    x += count;
  };
  while (!ended && y < height) {
    if (!stream.Has(at, 2)) {
      // The data ends here: the picture is whole only when its last row
      // is, whether or not an end of line or of bitmap follows.
      result.truncated = !(y == height - 1 && x >= width);
      break;
    }
    const unsigned count = stream.data[at];
    const unsigned value = stream.data[at + 1];
    at += 2;
    if (count > 0) {
      // An encoded run: one index (RLE8) or two alternating (RLE4).
      run(count, [&](std::int64_t i) {
        return four ? (i % 2 == 0 ? value >> 4 : value & 0x0F) : value;
      });
      continue;
    }
    switch (value) {
      case 0:  // end of line
        x = 0;
        ++y;
        break;
      case 1:  // end of bitmap
        ended = true;
        break;
      case 2: {  // delta: right, then up (on in stream order)
        if (!stream.Has(at, 2)) {
          result.truncated = true;
          ended = true;
          break;
        }
        x += stream.data[at];
        y += stream.data[at + 1];
        at += 2;
        // Choice: a delta that lands below the last row ends the picture
        // there (the row just past it is the end); one that lands past the
        // right edge, or further down, reaches outside the picture.
        if (x > width || y > height)
          result.clipped = true;
        break;
      }
      default: {  // an absolute run of `value` pixels
        const std::uint64_t bytes = four ? (value + 1) / 2 : value;
        const bool whole = stream.Has(at, bytes);
        const std::uint64_t have = whole ? bytes : stream.size - at;
        const auto pixels = static_cast<std::int64_t>(
            four ? std::min<std::uint64_t>(value, 2 * have) : have);
        const std::uint8_t* p = stream.data + at;
        run(pixels, [&](std::int64_t i) {
          const unsigned b = p[four ? i / 2 : i];
          return four ? (i % 2 == 0 ? b >> 4 : b & 0x0F) : b;
        });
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
  const auto total =
      static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height);
  result.unset = total - out.written();
  return result;
}

}  // namespace dibtool::normalise
