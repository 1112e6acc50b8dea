// Icons and cursors: the split of an image into its picture and its AND
// mask at every depth, with and without the mask, the mask as alpha, PNG
// images, and damaged directories and images refused in words. The images
// come from tests/support/icon_builder.h, whose pixel and mask models are
// the oracle.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "format/le.h"
#include "icon/icon_image.h"
#include "tests/support/icon_builder.h"

namespace dib::icon {
namespace {

using Bytes = std::vector<std::uint8_t>;
using test::IconImageShape;

// Copies a view into an owning vector, because a std::span has no operator== and EXPECT_EQ needs
// two values it can compare and print.
Bytes Span(std::span<const std::uint8_t> s) {
  return {s.begin(), s.end()};
}

// good with the low n bytes of v written at `at`, little-endian.
Bytes Patched(Bytes good, std::size_t at, std::uint32_t v, int n) {
  // good came in by value, so the caller's bytes stay intact and one good image can serve a whole
  // table of damaged ones. The caller must keep at + n within the buffer, as nothing here checks
  // it.
  format::PutLe(good.data() + at, v, n);
  return good;
}

TEST(IconImage, SplitsPictureAndMaskAtEveryDepth) {
  for (const int depth : {1, 4, 8, 24, 32}) {
    const auto bits = static_cast<std::uint16_t>(depth);
    for (const bool withMask : {true, false}) {
      // The widths sit around the padding of rows to 4 bytes: a 1-bit mask row of 1, 13 or 32
      // pixels takes 4 bytes, one of 33 takes 8. Width 13 also leaves a partly used byte at 1 and
      // 4 bits.
      for (const std::int32_t width : {1, 13, 32, 33}) {
        SCOPED_TRACE(std::to_string(bits) + " bits, width " +
                     std::to_string(width) +
                     (withMask ? ", mask" : ", no mask"));
        IconImageShape shape;
        shape.width = width;
        shape.height = 7;
        shape.bitCount = bits;
        shape.withMask = withMask;
        const Image image = ReadImage(test::IconImageBytes(shape));
        ASSERT_TRUE(image.ok) << image.error;
        EXPECT_EQ(image.kind, ImageKind::Dib);
        EXPECT_EQ(image.width, width);
        EXPECT_EQ(image.height, 7);
        EXPECT_EQ(image.bitCount, bits);
        // The expected picture is built from the shape, not cut out of the encoded image, so a
        // wrong split cannot agree with itself.
        EXPECT_EQ(image.xorDib, test::IconPicture(shape).Bytes());
        if (withMask) {
          EXPECT_EQ(image.andMask, test::MaskRows(shape));
          EXPECT_EQ(image.maskStride,
                    static_cast<std::size_t>(test::RowBytes(1, width)));
        } else {
          // An image that ends after its picture is still ok; the empty mask is how a caller tells
          // that there was none.
          EXPECT_TRUE(image.andMask.empty());
        }
      }
    }
  }
}

// Rows of decoded RGBA, top-down, every alpha `alpha`.
Bytes Rgba(std::int32_t width, std::int32_t height, std::uint8_t alpha) {
  // 0x55 fills the colour bytes so that a stray write to one of them shows up; the loop then sets
  // only the fourth byte of each pixel.
  Bytes b(4 * static_cast<std::size_t>(width * height), 0x55);
  for (std::size_t i = 3; i < b.size(); i += 4)
    b[i] = alpha;
  return b;
}

TEST(IconImage, MaskBecomesAlpha) {
  IconImageShape shape;
  shape.width = 11;
  shape.height = 5;
  shape.bitCount = 8;
  const Image image = ReadImage(test::IconImageBytes(shape));
  ASSERT_TRUE(image.ok) << image.error;
  // 77 is neither 0 nor 255, the two values a mask can give, so an alpha that ApplyAndMask skipped
  // cannot pass for one it wrote.
  Bytes rgba = Rgba(11, 5, 77);
  // The numbers are the stride, the bytes in a row and the rows: 11 pixels of 4 bytes make 44,
  // with no padding between rows.
  ASSERT_TRUE(ApplyAndMask(image, rgba.data(), 44, 44, 5));
  for (std::int32_t y = 0; y < 5; ++y)
    for (std::int32_t x = 0; x < 11; ++x) {
      // Top row y is the mask's file row 4 - y.
      const bool clear = shape.mask(x, 4 - y);
      const std::size_t at = 4 * static_cast<std::size_t>(y * 11 + x);
      // A set mask bit makes the pixel transparent, a clear one opaque.
      EXPECT_EQ(rgba[at + 3], clear ? 0 : 255) << x << ", " << y;
      EXPECT_EQ(rgba[at], 0x55);  // colours untouched
    }
}

TEST(IconImage, AlphaFromThePictureOrOpaque) {
  struct Case {
    const char* name;
    std::uint16_t bits;
    bool withMask;
    std::uint32_t alphaByte;  // the fourth byte of each 32-bit pixel
    int want;                 // the alpha after: -1 the mask's, else this
  };
  // The 77 in the first case is the alpha the caller's rows already held, not the picture's 0x80:
  // ApplyAndMask leaves the alpha alone when the picture has its own, even though a mask is there.
  // One that is 0 throughout counts as none, so the mask decides, or 255 where there is no mask.
  const Case cases[] = {
      {"32 bits with alpha keep it", 32, true, 0x80, 77},
      {"32 bits, alpha all 0: the mask", 32, true, 0, -1},
      {"32 bits, alpha all 0, no mask: opaque", 32, false, 0, 255},
      {"24 bits without a mask: opaque", 24, false, 0, 255},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    IconImageShape shape;
    shape.width = 6;
    shape.height = 4;
    shape.bitCount = c.bits;
    shape.withMask = c.withMask;
    // 32-bit rows are written bytewise from the pixel function.
    shape.pixel = [a = c.alphaByte](std::int64_t index, std::int64_t) {
      // For 32-bit pixels the index counts bytes along the row, so every fourth one, from index 3,
      // is an alpha byte.
      return index % 4 == 3 ? a : 0x31u;
    };
    const Image image = ReadImage(test::IconImageBytes(shape));
    ASSERT_TRUE(image.ok) << image.error;
    EXPECT_EQ(image.ownAlpha, c.bits == 32 && c.alphaByte != 0);
    Bytes rgba = Rgba(6, 4, 77);
    ASSERT_TRUE(ApplyAndMask(image, rgba.data(), 24, 24, 4));
    for (std::int32_t y = 0; y < 4; ++y)
      for (std::int32_t x = 0; x < 6; ++x) {
        // The mask is stored bottom-up and the rows are top-down, so with 4 rows y = 0 looks up
        // mask row 3.
        const int want =
            c.want >= 0 ? c.want : (shape.mask(x, 3 - y) ? 0 : 255);
        EXPECT_EQ(rgba[4 * static_cast<std::size_t>(y * 6 + x) + 3], want);
      }
  }
}

TEST(IconImage, RowsTooSmallForTheMaskAreLeftAlone) {
  IconImageShape shape;
  shape.width = 8;
  shape.height = 8;
  const Image image = ReadImage(test::IconImageBytes(shape));
  ASSERT_TRUE(image.ok);
  Bytes rgba = Rgba(8, 8, 77);
  // The copy proves that a refusal comes before the first write: with 7 rows of the 8 needed, not
  // even those 7 may change.
  const Bytes before = rgba;
  EXPECT_FALSE(ApplyAndMask(image, rgba.data(), 32, 32, 7));  // a row short
  EXPECT_FALSE(ApplyAndMask(image, rgba.data(), 28, 28, 8));  // narrow rows
  EXPECT_FALSE(ApplyAndMask(image, rgba.data(), 28, 32, 8));  // stride < row
  EXPECT_EQ(rgba, before);
}

TEST(IconImage, PngImagesAreHandedOverWhole) {
  const Bytes png = test::RgbaPng(
      300, 2, [](std::uint32_t x, std::uint32_t y) { return x * 7 + y; });
  // The size has to come from the PNG itself, since ReadImage is given no directory entry.
  const Image image = ReadImage(png);
  ASSERT_TRUE(image.ok) << image.error;
  EXPECT_EQ(image.kind, ImageKind::Png);
  EXPECT_EQ(image.width, 300);
  EXPECT_EQ(image.height, 2);
  EXPECT_EQ(image.png, png);
  EXPECT_TRUE(image.xorDib.empty());

  // Only the 8-byte PNG signature is kept. The zeros bring it to 40 bytes, the length of a DIB
  // header, so it is not refused merely for being short.
  Bytes noHeader(png.begin(), png.begin() + 8);
  noHeader.resize(40, 0);
  EXPECT_FALSE(ReadImage(noHeader).ok);
  Bytes empty = png;
  // Bytes 16 to 23 of a PNG are the width and height in its IHDR chunk.
  for (int i = 16; i < 24; ++i)
    empty[static_cast<std::size_t>(i)] = 0;  // 0 x 0
  EXPECT_FALSE(ReadImage(empty).ok);
}

TEST(IconImage, DamagedImagesAreRefusedInWords) {
  IconImageShape shape;
  shape.width = 16;
  shape.height = 16;
  shape.bitCount = 4;
  const Bytes good = test::IconImageBytes(shape);
  struct Case {
    const char* name;
    Bytes bytes;
    const char* want;
  };
  // 40 bytes of header, 16 colours of 4 bytes and 16 rows of 8 bytes make 232. The mask adds 16
  // rows of 4 bytes, so the whole image has 296.
  const std::size_t pictureEnd = 40 + 64 + 8 * 16;
  // The header's height counts picture and mask together, so this 16 x 16 image stores 32. That is
  // why 33 is refused as odd and why the width case reads "0 x 32". The patched offsets are those
  // of BITMAPINFOHEADER: 4 width, 8 height, 14 bits a pixel, 16 compression, 32 colours used.
  const Case cases[] = {
      {"short", Bytes(good.begin(), good.begin() + 39), "neither a PNG nor"},
      {"header past the end", Patched(good, 0, 0x10000, 4),
       "a header of 65536"},
      {"odd height", Patched(good, 8, 33, 4), "16 x 33"},
      {"negative height", Patched(good, 8, 0xFFFFFFE0u, 4), "16 x -32"},
      {"no width", Patched(good, 4, 0, 4), "0 x 32"},
      {"7 bits", Patched(good, 14, 7, 2), "7 bits a pixel"},
      {"RLE4", Patched(good, 16, 2, 4), "compression 2"},
      {"clrUsed 1000", Patched(good, 32, 1000, 4), "1000 colours"},
      {"picture cut", Bytes(good.begin(), good.begin() + pictureEnd - 1),
       "its picture needs 232"},
      {"cut inside the mask", Bytes(good.begin(), good.end() - 1),
       "cut inside its AND mask (63 of 64 bytes)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Image image = ReadImage(c.bytes);
    EXPECT_FALSE(image.ok);
    EXPECT_NE(image.error.find(c.want), std::string::npos)
        << "have \"" << image.error << "\", want \"" << c.want << "\"";
    EXPECT_TRUE(image.xorDib.empty());
  }
  // Every other prefix: whole with its mask, whole without it (cut just
  // at the mask), or refused.
  for (std::size_t n = 0; n <= good.size(); ++n) {
    // Of the lengths 0 to 296 only 232 and 296 may pass. The bound is inclusive so that the
    // undamaged image is tried too.
    const Image image = ReadImage(
        Bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(n)));
    EXPECT_EQ(image.ok, n == good.size() || n == pictureEnd) << n;
  }
}

TEST(IconFile, DirectoryOfIconsAndCursors) {
  IconImageShape a;
  IconImageShape b;
  b.width = b.height = 48;
  b.bitCount = 32;
  const Bytes png = test::RgbaPng(
      256, 256, [](std::uint32_t, std::uint32_t) { return 0xFF0000FFu; });
  // The directory stores a width or height in one byte, so 256 is written as 0 and has to be read
  // back as 256.
  const std::vector<test::IconFileEntry> entries = {
      {test::IconImageBytes(a), 16, 16, 4},
      {test::IconImageBytes(b), 48, 48, 32},
      {png, 0, 0, 32}};
  const Bytes ico = test::IconFileBytes(entries, false);
  const Directory d = ReadDirectory(ico.data(), ico.size());
  ASSERT_TRUE(d.ok) << d.error;
  EXPECT_FALSE(d.cursor);
  ASSERT_EQ(d.entries.size(), 3u);
  const int sizes[] = {16, 48, 256};
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(d.entries[i].width, sizes[i]);
    EXPECT_EQ(d.entries[i].height, sizes[i]);
    // This ties each entry's offset and size to the exact bytes that went in, so an entry pointing
    // at its neighbour's image fails.
    EXPECT_EQ(Span(EntryBytes(ico.data(), ico.size(), d.entries[i])),
              entries[i].bytes);
  }
  EXPECT_EQ(d.entries[0].colourCount, 16);
  EXPECT_EQ(d.entries[1].bitCount, 32);
  EXPECT_EQ(ReadImage(EntryBytes(ico.data(), ico.size(), d.entries[2])).kind,
            ImageKind::Png);

  // The hotspot's 3 and 12 differ, so swapped fields would show, and 12 is no usual bit depth, so
  // a cursor's entry must not be checked as if it held one.
  const Bytes cur =
      test::IconFileBytes({{test::IconImageBytes(a), 16, 16, 1, 3, 12}}, true);
  const Directory c = ReadDirectory(cur.data(), cur.size());
  ASSERT_TRUE(c.ok) << c.error;
  EXPECT_TRUE(c.cursor);
  EXPECT_EQ(c.entries.at(0).planes, 3);     // hotspot x
  EXPECT_EQ(c.entries.at(0).bitCount, 12);  // hotspot y
}

TEST(IconFile, HostileDirectoriesAreRefusedInWords) {
  IconImageShape a;
  const Bytes good = test::IconFileBytes({{test::IconImageBytes(a), 16, 16, 4},
                                          {test::IconImageBytes(a), 16, 16, 4}},
                                         false);
  struct Case {
    const char* name;
    Bytes bytes;
    const char* want;
  };
  // The directory is 6 bytes and then 16 for each image, with the size at 8 and the offset at 12
  // of an entry; 6 + 16 + 12 is thus the second image's offset. A size of 0xFFFFFFFF added to an
  // offset in 32 bits would wrap to one less than the offset and look as if it fitted. 65535
  // images would need 1,048,566 bytes of directory alone.
  const Case cases[] = {
      {"short", Bytes(good.begin(), good.begin() + 5), "shorter than an icon"},
      {"type 3", Patched(good, 2, 3, 2), "not an icon or cursor"},
      {"reserved set", Patched(good, 0, 1, 2), "not an icon or cursor"},
      {"no images", Patched(good, 4, 0, 2), "no images"},
      {"65535 images", Patched(good, 4, 0xFFFF, 2), "65535 images in"},
      {"offset past the end", Patched(good, 6 + 16 + 12, 0xFFFFFF00u, 4),
       "image 2 of 2"},
      {"size past the end", Patched(good, 6 + 8, 0xFFFFFFFFu, 4),
       "image 1 of 2"},
      {"no bytes", Patched(good, 6 + 8, 0, 4), "its 0 bytes"},
      {"cut", Bytes(good.begin(), good.end() - 1), "image 2 of 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Directory d = ReadDirectory(c.bytes.data(), c.bytes.size());
    EXPECT_FALSE(d.ok);
    // One bad entry refuses the whole directory: even when only image 2 is damaged, image 1 is not
    // handed out.
    EXPECT_TRUE(d.entries.empty());
    EXPECT_NE(d.error.find(c.want), std::string::npos)
        << "have \"" << d.error << "\", want \"" << c.want << "\"";
  }
}

}  // namespace
}  // namespace dib::icon
