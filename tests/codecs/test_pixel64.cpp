// 64-bit pixels: the curve at the points the format and sRGB fix, the
// channel order, and the BMP suite's 64-bit picture against its 32-bit
// twin.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "codecs/pixel64.h"
#include "tests/codecs/bmpsuite_dib.h"
#include "tests/support/corpus.h"

namespace dib::codecs {
namespace {

// Each value is checked twice, once through the sRGB curve and once through the linear alpha
// scale, with 8192 standing for 1.0. For 4096 the colour is 0.735 * 255 = 187.4, expected as 188
// from the unrounded curve, while alpha is 0.5 * 255 = 127.5, rounded up to 128. Values with the
// top bit set are negative and clamp to 0; those above 8192 clamp to 255.
TEST(Pixel64, ChannelValues) {
  struct Case {
    const char* name;
    std::uint16_t value;
    int colour, alpha;
  };
  const Case cases[] = {
      {"0", 0, 0, 0},
      {"1.0", 8192, 255, 255},
      {"0.5: sRGB 0.735", 4096, 188, 128},
      {"0.18: sRGB 0.461", 1475, 118, 46},
      {"the linear segment: 0.002", 16, 6, 0},
      {"above 1.0 (3.99)", 0x7FFF, 255, 255},
      {"1.0 and a bit", 8193, 255, 255},
      {"below 0 (-0.0001)", 0xFFFF, 0, 0},
      {"-4.0", 0x8000, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(LinearToSrgb8(c.value), c.colour);
    EXPECT_EQ(Alpha8(c.value), c.alpha);
  }
  // The curve may stay level between neighbouring inputs but must not fall anywhere from 0 to 1.0.
  int last = 0;
  for (std::uint16_t v = 0; v <= 8192; ++v) {
    EXPECT_GE(LinearToSrgb8(v), last) << v;
    last = LinearToSrgb8(v);
  }
}

TEST(Pixel64, RowsComeOutRgba) {
  // Blue 1.0, green 0, red 0.5, alpha 0.25; then all 0.
  const std::vector<std::uint8_t> in = {
      0x00, 0x20, 0, 0, 0x00, 0x10, 0x00, 0x08, 0, 0, 0, 0, 0, 0, 0, 0};
  // Two pixels fill 8 bytes; the 4 bytes behind them must keep 0xEE, which shows a write past the
  // row.
  std::vector<std::uint8_t> out(8 + 4, 0xEE);
  Row64ToRgba8(in.data(), 2, out.data());
  EXPECT_EQ(out, (std::vector<std::uint8_t>{188, 0, 255, 64, 0, 0, 0, 0, 0xEE,
                                            0xEE, 0xEE, 0xEE}));
}

TEST(Pixel64, BmpSuitePictureMatchesIts32BitTwin) {
  const std::string dir = DIB_BMPSUITE_DIR;
  const test::SuiteDib wide = test::ReadSuiteDib(dir + "/q-rgba64.dib");
  // Red, green, blue and alpha masks behind its 40-byte header.
  const test::SuiteDib narrow =
      test::ReadSuiteDib(dir + "/q-rgba32abf.dib", 16);
  if (!wide.ok || !narrow.ok) {
    dib::test::CorpusMissing("no q-rgba64.dib or q-rgba32abf.dib in " + dir);
    return;
  }
  ASSERT_EQ(wide.bits, 64);
  ASSERT_EQ(wide.width, narrow.width);
  ASSERT_EQ(wide.height, narrow.height);
  const std::uint32_t masks[4] = {narrow.Le(40, 4), narrow.Le(44, 4),
                                  narrow.Le(48, 4), narrow.Le(52, 4)};
  // Pixels of 8 and 4 bytes need no row padding, so the whole picture can be converted as one long
  // row.
  const auto pixels = static_cast<std::size_t>(wide.width * wide.height);
  ASSERT_GE(wide.bytes.size(), wide.offset + 8 * pixels);
  ASSERT_GE(narrow.bytes.size(), narrow.offset + 4 * pixels);
  std::vector<std::uint8_t> rgba(4 * pixels);
  Row64ToRgba8(wide.bytes.data() + wide.offset, pixels, rgba.data());
  int off = 0;
  for (std::size_t i = 0; i < pixels; ++i) {
    const std::uint32_t p = narrow.Le(narrow.offset + 4 * i, 4);
    for (int c = 0; c < 4; ++c) {
      // The shift is the mask's lowest set bit: 0x00FF0000 gives 16. The value is not rescaled
      // afterwards, so the comparison relies on masks 8 bits wide.
      int shift = 0;
      while (((masks[c] >> shift) & 1) == 0)
        ++shift;
      const int want = static_cast<int>((p & masks[c]) >> shift);
      const int have = rgba[4 * i + static_cast<std::size_t>(c)];
      // Both were rounded from the same picture: at most 1 apart.
      EXPECT_LE(std::abs(have - want), 1) << "pixel " << i << " channel " << c;
      off += have != want;
    }
  }
  // Channel values are counted against pixels: for 1000 pixels, at most 19 of the 4000 values may
  // differ.
  EXPECT_LT(off, static_cast<int>(pixels / 50));
}

}  // namespace
}  // namespace dib::codecs
