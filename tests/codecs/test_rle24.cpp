// RLE24: small streams against the rows they must make, every prefix of a
// stream, and the BMP suite's RLE24 picture against its uncompressed twin.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "codecs/rle24.h"
#include "tests/codecs/bmpsuite_dib.h"
#include "tests/support/corpus.h"

namespace dib::codecs {
namespace {

using Bytes = std::vector<std::uint8_t>;

// What one decode leaves behind, for the tests to compare. Decode checks the guard bytes and cuts
// them off before returning, so rows then holds exactly rowBytes * height bytes.
struct Decoded {
  Bytes rows;  // stored rows, then 8 guard bytes
  Rle24Result result;
};

constexpr std::uint8_t kGuard = 0xEE;

// Rows start as zeros, so a pixel the stream never sets reads as 0 in the expected bytes. The
// height must not be negative, since it sizes the buffer; the direction goes in topDown instead.
Decoded Decode(const Bytes& stream,
               std::int64_t width,
               std::int64_t height,
               std::size_t rowBytes,
               bool topDown = false) {
  Decoded r;
  r.rows.assign(rowBytes * static_cast<std::size_t>(height), 0);
  r.rows.resize(r.rows.size() + 8, kGuard);
  Rle24Target t;
  t.rows = r.rows.data();
  t.rowBytes = rowBytes;
  t.width = width;
  t.height = height;
  t.topDown = topDown;
  r.result = DecodeRle24(stream, t);
  // This must run before the resize below, which drops the guard bytes.
  for (std::size_t i = r.rows.size() - 8; i < r.rows.size(); ++i)
    EXPECT_EQ(r.rows[i], kGuard) << "byte " << i << " behind the rows";
  r.rows.resize(r.rows.size() - 8);
  return r;
}

TEST(Rle24, StreamsMakeTheirRows) {
  // Pictures 3 x 2 (rows of 9 bytes, stored in 12), bottom-up unless said.
  struct Case {
    const char* name;
    Bytes stream;
    bool topDown;
    Bytes want;  // 24 bytes: stored row 0, then row 1
    // The two flags are separate: a stream can end early without leaving the picture, or leave the
    // picture and still end properly.
    bool truncated, clipped;
    // Pixels never written, out of 6: the delta case writes one and leaves 5.
    std::uint64_t unset;
  };
  const Bytes none(12, 0);
  // Pads each row from its 9 pixel bytes, or from nothing, to the 12 stored ones.
  auto rows = [](Bytes a, Bytes b) {
    a.resize(12, 0);
    b.resize(12, 0);
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  // In the delta case, 0, 2 moves right 2 and up 1, and the run of one pixel then lands in bytes 6
  // to 8 of stored row 1. In the absolute case, 3 pixels take 9 bytes, so the 0xFF after them is
  // padding to be skipped, not data.
  const Case cases[] = {
      {"encoded runs",
       {3, 1, 2, 3, 0, 0, 2, 4, 5, 6, 1, 7, 8, 9, 0, 1},
       false,
       rows({1, 2, 3, 1, 2, 3, 1, 2, 3}, {4, 5, 6, 4, 5, 6, 7, 8, 9}),
       false,
       false,
       0},
      {"absolute run of 3, padded to 16 bits",
       {0, 3, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0xFF, 0, 0, 3, 9, 9, 9, 0, 1},
       false,
       rows({1, 2, 3, 4, 5, 6, 7, 8, 9}, {9, 9, 9, 9, 9, 9, 9, 9, 9}),
       false,
       false,
       0},
      {"top-down",
       {3, 1, 2, 3, 0, 0, 3, 4, 5, 6, 0, 1},
       true,
       rows({4, 5, 6, 4, 5, 6, 4, 5, 6}, {1, 2, 3, 1, 2, 3, 1, 2, 3}),
       false,
       false,
       0},
      {"delta right 2, up 1",
       {0, 2, 2, 1, 1, 7, 7, 7, 0, 1},
       false,
       rows({}, {0, 0, 0, 0, 0, 0, 7, 7, 7}),
       false,
       false,
       5},
      {"run past the row's end clipped",
       {5, 1, 1, 1, 0, 1},
       false,
       rows({1, 1, 1, 1, 1, 1, 1, 1, 1}, {}),
       false,
       true,
       3},
      {"delta past the right edge",
       {0, 2, 4, 0, 0, 1},
       false,
       rows({}, {}),
       false,
       true,
       6},
      {"ends inside a triple", {3, 1, 2}, false, rows({}, {}), true, false, 6},
      {"ends inside an absolute run",
       {0, 3, 1, 2, 3, 4},
       false,
       rows({1, 2, 3}, {}),
       true,
       false,
       5},
      {"ends before the last row",
       {3, 1, 2, 3, 0, 0},
       false,
       rows({1, 2, 3, 1, 2, 3, 1, 2, 3}, {}),
       true,
       false,
       3},
      {"last row whole without an end",
       {3, 1, 2, 3, 0, 0, 3, 4, 5, 6},
       false,
       rows({1, 2, 3, 1, 2, 3, 1, 2, 3}, {4, 5, 6, 4, 5, 6, 4, 5, 6}),
       false,
       false,
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Decoded r = Decode(c.stream, 3, 2, 12, c.topDown);
    EXPECT_EQ(r.rows, c.want);
    EXPECT_EQ(r.result.truncated, c.truncated);
    EXPECT_EQ(r.result.clipped, c.clipped);
    EXPECT_EQ(r.result.unset, c.unset);
  }
}

// The picture is 4 x 2. The absolute run fills 3 pixels of the first row, and the run of 200 has
// room for one more, so its rest must be dropped. The guard check in Decode runs for every prefix.
TEST(Rle24, EveryPrefixStaysInsideTheRows) {
  const Bytes stream = {0, 3, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 200, 5,
                        5, 5, 0, 0, 0, 2, 1, 0, 3, 6, 6, 6, 0,   1};
  for (std::size_t n = 0; n <= stream.size(); ++n) {
    SCOPED_TRACE(n);
    const Decoded r = Decode(
        Bytes(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(n)),
        4, 2, 12);
    // The stream has 28 bytes. From 26 on, the run of 3 has reached the end of the last row, so a
    // missing end marker no longer counts as truncation, although the delta left that row's first
    // pixel unset. Prefixes of 0 to 25 bytes are truncated.
    EXPECT_EQ(r.result.truncated, n < stream.size() - 2) << n;
  }
}

// A refusal is reported through truncated, and the buffer must keep its fill: even the pixels that
// would fit in the 8 bytes are not written.
TEST(Rle24, TargetWithoutRoomIsRefusedBeforeAnyWrite) {
  Bytes rows(8, kGuard);
  Rle24Target t;
  t.rows = rows.data();
  t.rowBytes = 8;  // 3 pixels need 9
  t.width = 3;
  t.height = 1;
  EXPECT_TRUE(DecodeRle24(Bytes{3, 1, 2, 3}, t).truncated);
  EXPECT_EQ(rows, Bytes(8, kGuard));
}

TEST(Rle24, BmpSuitePictureMatchesItsUncompressedTwin) {
  // The suite's RLE24 picture is its 8-bit picture in 24 bits.
  const std::string dir = DIB_BMPSUITE_DIR;
  const test::SuiteDib rle = test::ReadSuiteDib(dir + "/q-rgb24rle24.dib");
  const test::SuiteDib plain = test::ReadSuiteDib(dir + "/g-pal8.dib");
  if (!rle.ok || !plain.ok) {
    dib::test::CorpusMissing("no q-rgb24rle24.dib or g-pal8.dib in " + dir);
    return;
  }
  ASSERT_EQ(rle.compression, 4);
  ASSERT_EQ(plain.bits, 8);
  ASSERT_EQ(rle.width, plain.width);
  ASSERT_EQ(rle.height, plain.height);
  const auto width = static_cast<std::size_t>(plain.width);
  const auto height = static_cast<std::size_t>(plain.height);
  // Both strides round up to 4 bytes: a width of 3 gives 12 for 24-bit rows and 4 for 8-bit rows.
  const std::size_t stride = (24 * width + 31) / 32 * 4;
  const std::size_t indexStride = (8 * width + 31) / 32 * 4;
  // The loop below indexes plain.bytes directly, so the file must hold all its rows.
  ASSERT_GE(plain.bytes.size(), plain.offset + indexStride * height);
  const Decoded r =
      Decode(Bytes(rle.bytes.begin() + static_cast<std::ptrdiff_t>(rle.offset),
                   rle.bytes.end()),
             rle.width, rle.height, stride);
  EXPECT_FALSE(r.result.truncated);
  EXPECT_FALSE(r.result.clipped);
  // Skipped pixels would read as black, so every pixel must come from the stream for the
  // comparison to mean anything.
  EXPECT_EQ(r.result.unset, 0u);
  int differing = 0;
  for (std::size_t y = 0; y < height; ++y)
    for (std::size_t x = 0; x < width; ++x) {
      // Both pictures are walked in stored row order, and table entries are 4 bytes with the
      // colour in the first 3, in the same order as the decoded triples. Row padding is not
      // compared.
      const std::size_t index = plain.bytes[plain.offset + y * indexStride + x];
      for (std::size_t c = 0; c < 3; ++c)
        differing += r.rows[y * stride + 3 * x + c] !=
                     plain.bytes[plain.table + 4 * index + c];
    }
  EXPECT_EQ(differing, 0);
}

}  // namespace
}  // namespace dib::codecs
