// Files the module alone would deliver as another picture (its reader
// takes the colour table at offset 40 and none for 24 bits), made by the
// project's own builder: a BMP file header in front, 108- and 124-byte
// headers, a 24-bit file with a colour table, the 12-byte OS/2 header,
// top-down rows, 32 bits with alpha. dibtool hands the module a private
// packed DIB of the same picture: each converts to the builder's own
// picture, with one line saying what was changed. A refusal would at least
// be a reason and status 1, but it fails the test: these shapes convert.
#include <gtest/gtest.h>

#include "e2e.h"
#include "oracle.h"
#include "tests/support/dib_builder.h"

namespace dib::e2e {
namespace {

using Bytes = std::vector<std::uint8_t>;

void Put32(Bytes& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i)
    b[at + static_cast<std::size_t>(i)] =
        static_cast<std::uint8_t>(v >> (8 * i));
}

// The builder's file with its header made `size` bytes long: the 40 bytes,
// then the longer header's fields (no masks, an sRGB colour space), then
// the table and rows as they were.
Bytes LongHeader(const test::DibBuilder& dib, std::uint32_t size) {
  Bytes plain = dib.Bytes();
  Bytes out(plain.begin(), plain.begin() + 40);
  Put32(out, 0, size);
  Bytes extra(size - 40, 0);
  Put32(extra, 16, 0x73524742);  // bV4CSType 'sRGB'
  if (size >= 124)
    Put32(extra, 68, 4);  // bV5Intent: LCS_GM_IMAGES
  out.insert(out.end(), extra.begin(), extra.end());
  out.insert(out.end(), plain.begin() + 40, plain.end());
  return out;
}

// The 14-byte file header in front.
Bytes WithFileHeader(const test::DibBuilder& dib) {
  const Bytes inner = dib.Bytes();
  Bytes out(14, 0);
  out[0] = 'B';
  out[1] = 'M';
  Put32(out, 2, static_cast<std::uint32_t>(14 + inner.size()));
  Put32(out, 10, static_cast<std::uint32_t>(14 + dib.PixelOffset()));
  out.insert(out.end(), inner.begin(), inner.end());
  return out;
}

// The 12-byte OS/2 header (16-bit width and height) and 3-byte table
// entries, for the builder's picture.
Bytes Os2(const test::DibBuilder& dib) {
  const auto& f = dib.fields();
  Bytes out;
  test::PutLE(out, 12, 4);
  test::PutLE(out, static_cast<std::uint16_t>(f.width), 2);
  test::PutLE(out, static_cast<std::uint16_t>(f.height), 2);
  test::PutLE(out, 1, 2);
  test::PutLE(out, f.bitCount, 2);
  const Bytes plain = dib.Bytes();
  for (std::int64_t e = 0; e < std::int64_t{1} << f.bitCount; ++e)
    for (int k = 0; k < 3; ++k)
      out.push_back(test::DibBuilder::TableByte(4 * e + k));
  out.insert(out.end(), plain.begin() + dib.PixelOffset(), plain.end());
  return out;
}

struct Shape {
  const char* name;
  test::DibBuilder picture;  // the oracle
  Bytes file;
};

TEST(Shapes, ConvertToTheirOwnPictureOrAreRefused) {
  auto pal8 = [] { return test::DibBuilder(13, 7, 8); };
  const test::DibBuilder rgb24(11, 5, 24);
  const test::DibBuilder pal4(9, 6, 4);
  const test::DibBuilder topDown = test::DibBuilder(10, -6, 8);
  const Shape shapes[] = {
      {"a BMP file header", pal8(), WithFileHeader(pal8())},
      {"a 24-bit BMP file", rgb24, WithFileHeader(rgb24)},
      {"a 108-byte header", pal8(), LongHeader(pal8(), 108)},
      {"a 124-byte header, 24-bit", rgb24, LongHeader(rgb24, 124)},
      {"a 124-byte header, 4-bit", pal4, LongHeader(pal4, 124)},
      {"a 24-bit file with a colour table", rgb24,
       test::DibBuilder(11, 5, 24).ClrUsed(16).TableBytes(64).Bytes()},
      {"a 12-byte OS/2 header", pal8(), Os2(pal8())},
      {"top-down rows", topDown, topDown.Bytes()},
  };
  test::TempDir dir;
  for (const Shape& s : shapes) {
    SCOPED_TRACE(s.name);
    const std::string in = dir.Write("shape.dib", s.file);
    const std::string out = (dir.path() / "shape.png").string();
    std::filesystem::remove(out);
    const RunResult r = Dibtool({"topng", in, out});
    const std::vector<std::string> lines = Lines(r.err);
    ASSERT_EQ(lines.size(), 1u) << "one line saying what was done: " << r.err;
    // What converting changed is a note; a refusal is not.
    const std::string head =
        std::string(r.exitCode == 0 ? "dibtool: note: " : "dibtool: ") + in +
        ": ";
    EXPECT_EQ(lines[0].rfind(head, 0), 0u) << lines[0];
    if (r.exitCode != 0) {
      EXPECT_EQ(r.exitCode, 1);
      EXPECT_FALSE(std::filesystem::exists(out));
      ADD_FAILURE() << "refused: " << r.err;
      continue;
    }
    std::string why;
    EXPECT_TRUE(ShowsBuilderPicture(s.picture, out, &why)) << why;
  }
}

// 32 bits a pixel with alpha in the fourth byte: an RGBA PNG, the colours
// from the module (through a 24-bit copy), the alpha from the file.
TEST(Shapes, ThirtyTwoBitsWithAlphaGiveAnRgbaPng) {
  constexpr int kWidth = 5;
  constexpr int kHeight = 3;
  test::HeaderFields h;
  h.width = kWidth;
  h.height = kHeight;
  h.bitCount = 32;
  Bytes file = test::HeaderBytes(h);
  auto colour = [](int x, int y) {
    return static_cast<std::uint32_t>(0x203040 + x * 0x110000 + y * 0x2211);
  };
  auto alpha = [](int x, int y) {
    return static_cast<std::uint8_t>(x * 50 + y * 7);
  };
  for (int row = 0; row < kHeight; ++row) {
    const int y = kHeight - 1 - row;  // bottom-up
    for (int x = 0; x < kWidth; ++x) {
      const std::uint32_t c = colour(x, y);
      file.insert(
          file.end(),
          {static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(c >> 8),
           static_cast<std::uint8_t>(c >> 16), alpha(x, y)});
    }
  }
  test::TempDir dir;
  const std::string in = dir.Write("rgba.dib", file);
  const std::string out = (dir.path() / "rgba.png").string();
  const RunResult r = Dibtool({"topng", in, out});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(Lines(r.err).size(), 1u) << r.err;
  const PngFile png = ReadPng(out);
  ASSERT_TRUE(png.ok) << png.error;
  EXPECT_EQ(png.colourType, 6);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      SCOPED_TRACE(std::to_string(x) + ", " + std::to_string(y));
      EXPECT_EQ(png.Pixel(static_cast<std::uint32_t>(x),
                          static_cast<std::uint32_t>(y)),
                colour(x, y));
      EXPECT_EQ(png.alpha[static_cast<std::size_t>(y * kWidth + x)],
                alpha(x, y));
    }
  }
}

}  // namespace
}  // namespace dib::e2e
