// test_fill_fastpaths.cpp: the 1-bit fill (masked edge bytes, one store
// between) against the per-pixel model SetBitSpan, span by span and through
// zeroimage's worker over random rectangles.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "common/status.h"
#include "dib.h"
#include "edit/fill.h"
#include "tests/support/bytes.h"
#include "tests/support/fill_oracles.h"

namespace dib::test {
namespace {

TEST(OneBitFill, MatchesThePerPixelModel) {
  std::mt19937 gen(5);
  struct Span {
    // The starting column within a row, not reduced to a position inside a byte.
    std::uint16_t offset;
    std::int16_t count;
  };
  std::vector<Span> spans;
  // Every start within a byte with every short count, then random spans up
  // to the widest a rectangle allows (32384 pixels).
  for (std::uint16_t s = 0; s < 16; ++s)
    for (std::int16_t n = 1; n <= 40; ++n)
      spans.push_back({s, n});
  for (int k = 0; k < 400; ++k) {
    // Offset and count together never pass 32384: the start is below it, so room is at least 1,
    // and the count lies between 1 and room.
    const auto s = static_cast<std::uint16_t>(gen() % 32384);
    const auto room = 32384 - s;
    // Every fourth span may use all the room that is left; the others are capped at 300 pixels, so
    // short spans at far offsets are well represented.
    const auto n = static_cast<std::int16_t>(
        1 +
        gen() % static_cast<unsigned>(k % 4 == 0 ? room : std::min(room, 300)));
    spans.push_back({s, n});
  }
  spans.push_back({0, 32384});
  for (const Span& span : spans) {
    for (const std::uint8_t pattern :
         {std::uint8_t{0x00}, std::uint8_t{0xFF}}) {
      SCOPED_TRACE("offset " + std::to_string(span.offset) + ", count " +
                   std::to_string(span.count) + ", pattern " +
                   std::to_string(pattern));
      // The caller moves to the byte holding the first pixel and the fill uses only the offset's
      // place inside it. Offset 32383 gives byte 4047 and bit 7.
      const std::size_t first = span.offset / 8u;
      // Column 32383 is in byte 4047, so 4050 bytes hold the widest row. The seed mixes offset and
      // count in unsigned arithmetic, where wrapping is harmless.
      const Bytes row = RandomBytes(
          2 * kGuard + 4050, static_cast<std::uint32_t>(span.offset) * 7919u +
                                 static_cast<std::uint32_t>(span.count));
      Bytes want = row;
      SetBitSpan(want.data() + kGuard + first, pattern != 0, span.offset,
                 span.count);
      Bytes have = row;
      edit::FillBitSpan(have.data() + kGuard + first, pattern, span.offset,
                        span.count);
      ASSERT_TRUE(have == want) << Describe(have, want);
    }
  }
}

// zeroimage on 1-bit images over random rectangles, against the same fill
// done row by row, pixel by pixel.
TEST(OneBitFill, ZeroImageMatchesThePerPixelModelRowByRow) {
  std::mt19937 gen(9);
  for (int k = 0; k < 200; ++k) {
    const std::int32_t width = 1 + static_cast<std::int32_t>(gen() % 700);
    const std::int32_t height = 1 + static_cast<std::int32_t>(gen() % 9);
    // The row size rounded up plus 0 to 4 bytes of padding, so strides that are not multiples of
    // four occur as well.
    const auto stride = static_cast<std::uint16_t>(
        (width + 7) / 8 + static_cast<std::int32_t>(gen() % 5));
    auto x0 = static_cast<std::uint16_t>(gen() % static_cast<unsigned>(width));
    auto x1 = static_cast<std::uint16_t>(gen() % static_cast<unsigned>(width));
    auto y0 = static_cast<std::uint16_t>(gen() % static_cast<unsigned>(height));
    auto y1 = static_cast<std::uint16_t>(gen() % static_cast<unsigned>(height));
    // Kept within 0 to 255, because a value outside that range would be refused; only its lowest
    // bit decides between set and clear.
    const auto fill = static_cast<std::int16_t>(gen() % 256);
    SCOPED_TRACE("width " + std::to_string(width) + ", height " +
                 std::to_string(height) + ", columns " + std::to_string(x0) +
                 ".." + std::to_string(x1) + ", rows " + std::to_string(y0) +
                 ".." + std::to_string(y1) + ", fill " + std::to_string(fill));
    BITMAPINFOHEADER header{};
    header.biSize = 40;
    header.biWidth = width;
    header.biHeight = height;
    header.biPlanes = 1;
    header.biBitCount = 1;
    const Bytes before = RandomBytes(
        2 * kGuard + std::size_t{stride} * static_cast<std::size_t>(height),
        static_cast<std::uint32_t>(k));

    Bytes want = before;
    const std::uint16_t left = std::min(x0, x1);
    const std::uint16_t right = std::max(x0, x1);
    // Both end columns belong to the rectangle, so equal ones still give a span of 1.
    const std::int64_t columns = right - left + 1;
    for (std::int32_t y = std::min(y0, y1); y <= std::max(y0, y1); ++y) {
      // Bottom-up storage: row y begins at stored row height - 1 - y. A left column of 19 adds 2
      // bytes, and SetBitSpan takes the remaining 3 bits from left.
      const std::size_t start =
          kGuard + static_cast<std::size_t>(height - 1 - y) * stride +
          left / 8u;
      SetBitSpan(want.data() + start, (fill & 1) != 0, left, columns);
    }

    Bytes have = before;
    ImageRecord image{};
    image.pixels = have.data() + kGuard;
    // Passed in the order drawn, not sorted, so ZeroImage has to normalise the corners itself to
    // match the model.
    image.left = x0;
    image.right = x1;
    image.top = y0;
    image.bottom = y1;
    image.stride = stride;
    image.header = &header;
    ASSERT_EQ(edit::ZeroImage(fill, &image), Status::Ok);
    ASSERT_TRUE(have == want) << Describe(have, want);
  }
}

}  // namespace
}  // namespace dib::test
