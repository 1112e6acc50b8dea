// RLE8 and RLE4 streams written by hand for the cases an encoder does not
// make: runs and deltas that pass the row or the picture, data that ends
// early, codes after the end. Each is decoded through the normaliser and
// read back through the module's exports, index for index.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "normalise_test.h"
#include "tests/support/dib_shapes.h"

namespace dib::test {
namespace {

struct RleCase {
  const char* name;
  int bits;    // 8: RLE8, 4: RLE4
  int height;  // 3, or -3 for a top-down stream
  Bytes stream;
  std::vector<const char*> rows;  // 5 indices a row in hex, top row first
  bool truncated = false;
  bool clipped = false;
  std::uint64_t unset = 0;  // pixels no code set, when not truncated
};

// The picture is 5 x 3; the stream's first row is the bottom one unless
// the height is negative.
const RleCase kCases[] = {
    {"encoded runs and ends of line",
     8,
     3,
     {3, 1, 2, 2, 0, 0, 5, 3, 0, 0, 1, 4, 4, 5, 0, 1},
     {"45555", "33333", "11122"}},
    {"an absolute run of odd length is padded to 16 bits",
     8,
     3,
     {0, 3, 6, 7, 8, 0, 2, 9, 0, 1},
     {"00000", "00000", "67899"},
     false,
     false,
     10},
    {"an encoded run past the row's end is clipped",
     8,
     3,
     {9, 1, 0, 0, 2, 2, 0, 1},
     {"00000", "22000", "11111"},
     false,
     true,
     8},
    {"an absolute run past the row's end is clipped",
     8,
     3,
     {0, 7, 1, 2, 3, 4, 5, 6, 7, 0, 0, 0, 1, 8, 0, 1},
     {"00000", "80000", "12345"},
     false,
     true,
     9},
    {"a delta skips pixels, which stay index 0",
     8,
     3,
     {1, 1, 0, 2, 2, 1, 1, 2, 0, 1},
     {"00000", "00020", "10000"},
     false,
     false,
     13},
    {"a delta past the last row ends the picture there",
     8,
     3,
     {1, 1, 0, 2, 0, 5, 1, 2, 1, 3},
     {"00000", "00000", "10000"},
     false,
     true,
     14},
    {"a delta past the right edge clips what follows on that row",
     8,
     3,
     {0, 2, 7, 0, 1, 3, 0, 0, 1, 4, 0, 1},
     {"00000", "40000", "00000"},
     false,
     true,
     14},
    {"a delta to just past the last row is the end",
     8,
     3,
     {5, 1, 0, 0, 5, 2, 0, 0, 5, 3, 0, 2, 0, 1, 5, 9},
     {"33333", "22222", "11111"}},
    {"data that ends inside a row leaves the rest index 0",
     8,
     3,
     {5, 1, 0, 0, 2, 2},
     {"00000", "22000", "11111"},
     true},
    {"data that ends inside an absolute run keeps what arrived",
     8,
     3,
     {0, 5, 1, 2},
     {"00000", "00000", "12000"},
     true},
    {"data that ends inside a delta",
     8,
     3,
     {1, 1, 0, 2, 1},
     {"00000", "00000", "10000"},
     true},
    {"an end of bitmap alone is a blank picture",
     8,
     3,
     {0, 1},
     {"00000", "00000", "00000"},
     false,
     false,
     15},
    {"a whole picture needs no end of bitmap, even with a byte left over",
     8,
     3,
     {5, 1, 0, 0, 5, 2, 0, 0, 5, 3, 7},
     {"33333", "22222", "11111"}},
    {"codes after the last row are ignored",
     8,
     3,
     {5, 1, 0, 0, 5, 2, 0, 0, 5, 3, 0, 0, 5, 9, 0, 1},
     {"33333", "22222", "11111"}},
    {"an early end of bitmap is no truncation",
     8,
     3,
     {5, 1, 0, 1, 5, 2},
     {"00000", "00000", "11111"},
     false,
     false,
     10},
    {"a top-down stream starts with the top row",
     8,
     -3,
     {5, 1, 0, 0, 5, 2, 0, 0, 5, 3, 0, 1},
     {"11111", "22222", "33333"}},
    {"RLE4: an encoded run alternates its two indices",
     4,
     3,
     {5, 0x12, 0, 0, 4, 0x33, 1, 0x40, 0, 0, 2, 0x5F, 3, 0x66, 0, 1},
     {"5F666", "33334", "12121"}},
    {"RLE4: an absolute run of 5 takes 3 bytes and a pad",
     4,
     3,
     {0, 5, 0x12, 0x34, 0x50, 0, 0, 0, 0, 3, 0xAB, 0xC0, 2, 0xDE, 0, 1},
     {"00000", "ABCDE", "12345"},
     false,
     false,
     5},
    {"RLE4: an encoded run past the row's end is clipped",
     4,
     3,
     {7, 0x12, 0, 0, 0, 7, 0x34, 0x56, 0x78, 0x90, 0, 1},
     {"00000", "34567", "12121"},
     false,
     true,
     5},
    {"RLE4: data that ends inside an absolute run",
     4,
     3,
     {0, 5, 0x12},
     {"00000", "00000", "12000"},
     true},
};

Bytes RleFile(const RleCase& t) {
  Bytes file = shapes::InfoHeader(shapes::Bare(
      5, t.height, static_cast<std::uint16_t>(t.bits), t.bits == 8 ? 1 : 2));
  // Entry i is a colour of its own, so indices can be told apart.
  for (int i = 0; i < 1 << t.bits; ++i) {
    file.insert(file.end(), {static_cast<std::uint8_t>(i),
                             static_cast<std::uint8_t>(255 - i),
                             static_cast<std::uint8_t>(i * 7), 0});
  }
  file.insert(file.end(), t.stream.begin(), t.stream.end());
  return file;
}

TEST(NormaliseRle, StreamsDecodeIndexForIndex) {
  for (const RleCase& t : kCases) {
    SCOPED_TRACE(t.name);
    const Converted c = Convert(RleFile(t));
    ASSERT_TRUE(c.n.ok) << c.n.reason;
    ASSERT_TRUE(c.view.ok());
    ASSERT_EQ(c.view.width, 5);
    ASSERT_EQ(c.view.height, 3);
    for (int y = 0; y < 3; ++y) {
      std::string have;
      for (int x = 0; x < 5; ++x)
        have += "0123456789ABCDEF"[c.view.Byte(x, y) & 15];
      EXPECT_EQ(have, t.rows[static_cast<std::size_t>(y)]) << "row " << y;
    }
    EXPECT_EQ(c.n.facts.truncated, t.truncated);
    EXPECT_EQ(HasChange(c.n, "ends early; the rest is index 0"), t.truncated)
        << Changes(c.n);
    EXPECT_EQ(HasChange(c.n, "clipped"), t.clipped) << Changes(c.n);
    const std::string skips = std::to_string(t.unset) +
                              (t.unset == 1 ? " pixel the " : " pixels the");
    EXPECT_EQ(HasChange(c.n, skips), t.unset != 0) << Changes(c.n);
  }
}

// What a decoder must never do, whatever the stream: write past the rows.
// A picture one pixel wide and every code at its largest.
TEST(NormaliseRle, LargestRunsStayInsideAOnePixelPicture) {
  for (const int bits : {8, 4}) {
    SCOPED_TRACE(bits);
    RleCase t{"largest", bits, 1, {}, {}};
    t.stream = {255, 0xFF, 0, 255};
    t.stream.insert(t.stream.end(), 128, 0xEE);
    t.stream.insert(t.stream.end(), {0, 2, 255, 0, 255, 0xAA});
    Bytes file = shapes::InfoHeader(shapes::Bare(
        1, 1, static_cast<std::uint16_t>(bits), bits == 8 ? 1 : 2));
    file.insert(file.end(), std::size_t{4} << bits, 0x40);
    file.insert(file.end(), t.stream.begin(), t.stream.end());
    const dibtool::Normalised n = dibtool::Normalise(file.data(), file.size());
    ASSERT_TRUE(n.ok) << n.reason;
    // 40 + the table + one row of 4 bytes, the first pixel from the run.
    ASSERT_EQ(n.dib.size(), 40u + (std::size_t{4} << bits) + 4u);
    EXPECT_EQ(n.dib[n.dib.size() - 4], bits == 8 ? 0xFF : 0xF0);
    EXPECT_TRUE(HasChange(n, "clipped")) << Changes(n);
  }
}

}  // namespace
}  // namespace dib::test
