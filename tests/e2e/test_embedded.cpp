// The last BMP shapes through dibtool as a user runs it: a JPEG inside a
// BMP (decoded with libjpeg-turbo), a PNG inside a BMP (written out as it
// stands), alpha as the file declares it, and the resolution info shows.
// The pictures are the drawings of tools/sample_art.h, written by the
// project's own builders (tests/support/dib_shapes.h) and, for the JPEG,
// libjpeg-turbo's encoder at quality 100 without subsampling, so the
// decoded picture is the drawing within a small error.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

// jpeglib.h needs size_t and FILE declared before it.
#include <jpeglib.h>

#include "e2e.h"
#include "png_read.h"
#include "tests/support/dib_shapes.h"
#include "tests/support/icon_builder.h"

namespace dib::e2e {
namespace {

using Bytes = std::vector<std::uint8_t>;
using test::shapes::Bare;
using test::shapes::Header;
using test::shapes::Join;
using test::shapes::Sample;

// The sample as a JPEG: RGB, or its green channel as greyscale.
Bytes EncodeJpeg(const Sample& s, bool grey) {
  // The sample's size and colours come from samples::ColourAt, so the encoder's input and the
  // later check in Against share one source. The calls follow libjpeg's fixed order: error
  // manager, create, destination, image description, defaults, quality, start, rows, finish,
  // destroy.
  jpeg_compress_struct info{};
  jpeg_error_mgr errors{};
  // Set before jpeg_create_compress, which already reports its errors through it. The standard
  // manager prints a fatal error and exits the process, so no call below returns a failure to test
  // for.
  info.err = jpeg_std_error(&errors);
  jpeg_create_compress(&info);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  // With a null buffer and size 0 the library allocates the output with malloc and grows it as
  // needed. out and size hold their final values only after jpeg_finish_compress.
  jpeg_mem_dest(&info, &out, &size);
  info.image_width = static_cast<JDIMENSION>(s.width);
  info.image_height = static_cast<JDIMENSION>(s.height);
  info.input_components = grey ? 1 : 3;
  info.in_color_space = grey ? JCS_GRAYSCALE : JCS_RGB;
  // Needs in_color_space to be set already: from it the call picks the stream's colour space and
  // num_components. It also resets quality and sampling, so both are set after it.
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, 100, TRUE);
  // The defaults halve the chroma resolution of an RGB picture. Factors of 1 x 1 for each
  // component keep a chroma sample for every pixel; without this, sharp colour edges would miss
  // the limits the test sets.
  for (int c = 0; c < info.num_components; ++c)
    info.comp_info[c].h_samp_factor = info.comp_info[c].v_samp_factor = 1;
  jpeg_start_compress(&info, TRUE);
  Bytes row(static_cast<std::size_t>(s.width) * (grey ? 1 : 3));
  for (int y = 0; y < s.height; ++y) {
    for (int x = 0; x < s.width; ++x) {
      const samples::Rgb c = samples::ColourAt(s, x, y);
      const auto ux = static_cast<std::size_t>(x);
      if (grey) {
        row[ux] = c.g;
      } else {
        row[3 * ux] = c.r;
        row[3 * ux + 1] = c.g;
        row[3 * ux + 2] = c.b;
      }
    }
    // jpeg_write_scanlines takes an array of row pointers, here an array of one. JPEG rows run
    // from the top, so y = 0 goes in first, and row can be refilled once the call returns.
    JSAMPROW p = row.data();
    jpeg_write_scanlines(&info, &p, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  // Copied before the buffer is released: jpeg_destroy_compress frees the library's own memory,
  // but the malloc'ed output stays with the caller.
  Bytes jpeg(out, out + size);
  std::free(out);
  return jpeg;
}

// A 124-byte header of compression (4 JPEG, 5 PNG) with the stream behind
// it, biSizeImage its size unless told.
Bytes Inside(std::int32_t width,
             std::int32_t height,
             std::uint32_t compression,
             const Bytes& stream,
             std::int32_t pelsX = 3780,
             std::int32_t pelsY = 3780) {
  // The header and the stream are joined with nothing between them, so the stream starts at byte
  // 124 of the result, or at 138 once a 14-byte file header is put before it.
  Header h = Bare(width, height, 0, compression, 124);
  h.sizeImage = static_cast<std::uint32_t>(stream.size());
  h.xPelsPerMeter = pelsX;
  h.yPelsPerMeter = pelsY;
  return Join({test::shapes::InfoHeader(h), stream});
}

// Every pixel of png against the drawing: the largest channel difference
// and the mean of all of them.
struct Error {
  int largest = 0;
  double mean = 0;
};
// Both sides are compared as 0xRRGGBB values, channel by channel. The two figures catch different
// faults: largest finds a single bad pixel, mean a small error spread over the whole picture.
Error Against(const PngFile& png, const Sample& s, bool grey) {
  Error e;
  double sum = 0;
  for (int y = 0; y < s.height; ++y)
    for (int x = 0; x < s.width; ++x) {
      const samples::Rgb c = samples::ColourAt(s, x, y);
      // A grey value fills all three channels: green 0x40 times 0x010101 is 0x404040. The colour
      // branch puts red in bits 16 to 23, green in 8 to 15 and blue in 0 to 7.
      const std::uint32_t want =
          grey ? std::uint32_t{c.g} * 0x010101u
               : std::uint32_t{c.r} << 16 | std::uint32_t{c.g} << 8 | c.b;
      const std::uint32_t have = png.Pixel(static_cast<std::uint32_t>(x),
                                           static_cast<std::uint32_t>(y));
      // Shifts 0, 8 and 16 take blue, green and red in turn. The casts to int come before the
      // subtraction, which would wrap around in unsigned arithmetic whenever have is the smaller.
      for (int shift = 0; shift < 24; shift += 8) {
        const int d = std::abs(static_cast<int>((have >> shift) & 255) -
                               static_cast<int>((want >> shift) & 255));
        e.largest = std::max(e.largest, d);
        sum += d;
      }
    }
  // Three channels for each pixel, so the mean is per channel value and does not depend on the
  // picture's size.
  e.mean = sum / (3.0 * s.width * s.height);
  return e;
}

TEST(Embedded, JpegInsideABmpShowsTheDrawing) {
  struct Case {
    const char* name;
    const char* sample;
    bool grey;
    bool fileHeader;
    bool sizeGiven;
  };
  // The flags are, in order, grey, fileHeader and sizeGiven. The case with biSizeImage 0 makes
  // dibtool find the stream's length without the header's help, and its note must still give the
  // exact size.
  const Case cases[] = {
      {"colour, packed", "gradient-24.dib", false, false, true},
      {"colour, a BMP file", "palette-24.dib", false, true, true},
      {"colour, biSizeImage 0", "checker-24.dib", false, false, false},
      {"greyscale", "gradient-24.dib", true, false, true},
  };
  test::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Sample& s = test::shapes::Find(c.sample);
    const Bytes jpeg = EncodeJpeg(s, c.grey);
    Bytes file = Inside(s.width, s.height, 4, jpeg);
    // Bytes 20 to 23 of the info header are biSizeImage. They are cleared before a file header is
    // added, which would move the field on by 14 bytes.
    if (!c.sizeGiven)
      file[20] = file[21] = file[22] = file[23] = 0;
    if (c.fileHeader)
      file = test::shapes::WithFileHeader(file, 14 + 124);
    const std::string in = dir.Write("jpeg.bmp", file);
    const std::string out = (dir.path() / "jpeg.png").string();
    const RunResult r = Dibtool({"topng", in, out});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find("a JPEG image of " + std::to_string(jpeg.size()) +
                         " bytes inside the DIB, decoded with libjpeg-turbo "
                         "to 24-bit"),
              std::string::npos)
        << r.err;
    const PngFile png = ReadPng(out);
    ASSERT_TRUE(png.ok) << png.error;
    ASSERT_EQ(png.width, static_cast<std::uint32_t>(s.width));
    ASSERT_EQ(png.height, static_cast<std::uint32_t>(s.height));
    // Colour type 2 is RGB without alpha. It is expected of the greyscale JPEG as well, since that
    // too is delivered as 24-bit.
    EXPECT_EQ(png.colourType, 2);
    // Quality 100 without subsampling: what is left is rounding in the
    // colour transform and the DCT. Rows upside down or channels swapped
    // differ by far more.
    const Error e = Against(png, s, c.grey);
    EXPECT_LE(e.largest, 12);
    EXPECT_LT(e.mean, 1.5);
    // The BMP header's 3780 pixels a metre, as pHYs (unit: the metre).
    const Bytes bytes = ReadBytes(out);
    // PNG numbers are big-endian: 3780 is 0x0EC4, once for x and once for y. The search starts at
    // the chunk's type, so its length and CRC are not part of the pattern.
    const Bytes phys = {'p',  'H', 'Y', 's',  0,    0, 0x0E,
                        0xC4, 0,   0,   0x0E, 0xC4, 1};
    EXPECT_NE(std::search(bytes.begin(), bytes.end(), phys.begin(), phys.end()),
              bytes.end())
        << "no pHYs of 3780 x 3780 pixels a metre";

    const RunResult info = Dibtool({"info", in});
    EXPECT_EQ(info.exitCode, 0) << info.err;
    // 3780 pixels a metre times 0.0254 metres an inch is 96.01, shown as 96 dpi.
    EXPECT_NE(info.out.find("JPEG, bottom-up, delivered as 24-bit, 96 dpi"),
              std::string::npos)
        << info.out;
  }
}

TEST(Embedded, DamagedJpegInsideIsRefusedOrNoted) {
  const Sample& s = test::shapes::Find("gradient-24.dib");
  const Bytes jpeg = EncodeJpeg(s, false);
  struct Case {
    const char* name;
    Bytes file;
    bool converts;
    const char* words;
  };
  // Inside records the size of the half stream in biSizeImage, so header and file agree and only
  // the JPEG data itself is short. Its start still gives the picture's size, which is why this
  // case converts, with a note.
  Bytes cut(jpeg.begin(),
            jpeg.begin() + static_cast<std::ptrdiff_t>(jpeg.size() / 2));
  // The sample is 97 x 64, hence 98 for a header one pixel too wide. FF D8 FF D9 is a
  // start-of-image marker followed at once by end-of-image: it gets past the check for the start
  // marker and fails in the decoder. The last case drops exactly those two leading marker bytes.
  const Case cases[] = {
      {"another size than the header's", Inside(s.width + 1, s.height, 4, jpeg),
       false,
       "the JPEG image inside the DIB is 97 x 64, the header says 98 x 64; "
       "the file is damaged"},
      {"cut in half", Inside(s.width, s.height, 4, cut), true,
       "the JPEG data is damaged (libjpeg-turbo: "},
      {"no image behind its start",
       Inside(s.width, s.height, 4, {0xFF, 0xD8, 0xFF, 0xD9}), false,
       "the JPEG image inside the DIB does not decode (libjpeg-turbo: "},
      {"no start-of-image marker",
       Inside(s.width, s.height, 4, Bytes(jpeg.begin() + 2, jpeg.end())), false,
       "do not start with JPEG's start-of-image marker"},
  };
  test::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string in = dir.Write("bad.bmp", c.file);
    const std::string out = (dir.path() / "bad.png").string();
    // The cases share one output path, so a PNG left by the case that converts would make a later
    // refusal look as if it had written a file.
    std::filesystem::remove(out);
    const RunResult r = Dibtool({"topng", in, out});
    EXPECT_EQ(r.exitCode, c.converts ? 0 : 1) << r.err;
    EXPECT_EQ(std::filesystem::exists(out), c.converts);
    EXPECT_NE(r.err.find(c.words), std::string::npos) << r.err;
    EXPECT_EQ(Lines(r.err).size(), 1u) << r.err;
    // info says the same.
    const RunResult info = Dibtool({"info", in});
    // The exit code has to match topng's, but the words are looked for on stdout, where topng has
    // them on stderr.
    EXPECT_EQ(info.exitCode, c.converts ? 0 : 1) << info.out;
    EXPECT_NE(info.out.find(c.words), std::string::npos) << info.out;
  }
}

TEST(Embedded, PngInsideABmpIsWrittenOutAsItStands) {
  // x steps the top byte and y the next one, so all 45 pixels differ: (2, 1) is 0x32313080. The
  // largest x and y, 8 and 4, give 0x98 and 0x64, so no byte carries into its neighbour.
  const Bytes png = test::RgbaPng(9, 5, [](std::uint32_t x, std::uint32_t y) {
    return 0x10203000u + x * 0x11000000u + y * 0x00110000u + 0x80u;
  });
  test::TempDir dir;
  struct Case {
    const char* name;
    Bytes file;
  };
  Bytes trailing = Inside(9, 5, 5, png);
  // Bytes behind IEND (biSizeImage says so) are no part of the PNG.
  trailing.insert(trailing.end(), {1, 2, 3, 4});
  // biSizeImage is little-endian, so these are its two low bytes. The upper two stay as Inside
  // wrote them, which is enough for a PNG this small.
  trailing[20] = static_cast<std::uint8_t>(png.size() + 4);
  trailing[21] = static_cast<std::uint8_t>((png.size() + 4) >> 8);
  const Case cases[] = {
      {"packed", Inside(9, 5, 5, png)},
      {"a BMP file", test::shapes::WithFileHeader(Inside(9, 5, 5, png), 138)},
      {"bytes behind its IEND", trailing},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string in = dir.Write("png.bmp", c.file);
    const std::string out = (dir.path() / "png.png").string();
    const RunResult r = Dibtool({"topng", in, out});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // Compared as bytes, not pixels: a PNG decoded and encoded again could show the same picture
    // and still fail here. For the trailing case it also proves that the four extra bytes were cut
    // off.
    EXPECT_EQ(ReadBytes(out), png);
    EXPECT_NE(r.err.find("a PNG image of " + std::to_string(png.size()) +
                         " bytes inside the DIB, written out as it stands"),
              std::string::npos)
        << r.err;
  }
  // The header is one row taller than the PNG's 5. Although the stream is whole, the disagreement
  // must be refused and leave no output.
  const std::string in = dir.Write("other.bmp", Inside(9, 6, 5, png));
  const RunResult r = Dibtool({"topng", in, (dir.path() / "o.png").string()});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("the PNG image inside the DIB is 9 x 5, the header "
                       "says 9 x 6; the file is damaged"),
            std::string::npos)
      << r.err;
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "o.png"));
}

// A 32-bit picture whose alpha is 0 everywhere: transparent where the
// header declares an alpha mask, opaque where it does not (BI_RGB).
TEST(Embedded, AlphaAsTheFileDeclaresIt) {
  const Sample& s = test::shapes::Find("palette-24.dib");
  // Masks in the order red, green, blue, alpha, so a pixel is 0xAARRGGBB.
  constexpr std::array<std::uint32_t, 4> k8888 = {0x00FF0000, 0x0000FF00,
                                                  0x000000FF, 0xFF000000};
  auto clear = [](int, int, int, int) -> std::uint8_t { return 0; };
  // The four cases get the same pixel rows; only the header's size, compression and masks differ,
  // so a different result can come only from what the file declares.
  auto file = [&](std::uint32_t size, std::uint32_t compression) {
    Header h = test::shapes::HeaderFor(s, size);
    h.bitCount = 32;
    h.compression = compression;
    // Headers of 56 bytes or more have room for all four masks inside them; a 40-byte one does
    // not.
    if (size >= 56)
      h.masks = k8888;
    // Compression 6 (alpha bit fields) with a 40-byte header puts the four masks between header
    // and rows. BI_RGB has none there, and 16 extra bytes would shift its rows.
    const Bytes behind = size == 40 && compression == 6
                             ? test::shapes::Masks(k8888, 4)
                             : Bytes();
    return Join({test::shapes::InfoHeader(h), behind,
                 test::shapes::DirectRows(s, 32, k8888, false, clear)});
  };
  struct Case {
    const char* name;
    Bytes file;
    bool transparent;
  };
  const Case cases[] = {
      {"V5 bit fields with an alpha mask", file(124, 3), true},
      {"V4 bit fields with an alpha mask", file(108, 3), true},
      {"alpha bit fields", file(40, 6), true},
      {"BI_RGB: no mask", file(40, 0), false},
  };
  test::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string in = dir.Write("alpha.dib", c.file);
    const std::string out = (dir.path() / "alpha.png").string();
    const RunResult r = Dibtool({"topng", in, out});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const PngFile png = ReadPng(out);
    ASSERT_TRUE(png.ok) << png.error;
    EXPECT_EQ(png.colourType, c.transparent ? 6 : 2);
    const std::uint8_t want = c.transparent ? 0 : 255;
    // Mismatches are counted and checked once, so a failure prints one number instead of a message
    // for each pixel.
    std::size_t wrong = 0;
    for (const std::uint8_t a : png.alpha)
      wrong += a != want;
    EXPECT_EQ(wrong, 0u);
    // The colours stay the drawing's, transparent or not.
    const samples::Rgb c0 = samples::ColourAt(s, 3, 2);
    // Alpha 0 must not make dibtool blank or premultiply the colour; one pixel is taken as the
    // sample.
    EXPECT_EQ(png.Pixel(3, 2),
              std::uint32_t{c0.r} << 16 | std::uint32_t{c0.g} << 8 | c0.b);
  }
}

// The header's pixels a metre, as info shows them.
TEST(Embedded, InfoShowsTheResolutionInDpi) {
  struct Case {
    std::int32_t x, y;
    const char* words;  // empty: none shown
  };
  // dpi is pixels a metre times 0.0254: 2835 gives 72.01, 11811 and 5906 give 300.00 and 150.01,
  // 39 gives 0.9906. Equal axes are shown as one number, and a zero or negative value on one axis
  // is enough to hide both.
  const Case cases[] = {
      {2835, 2835, ", 72 dpi"}, {11811, 5906, ", 300 x 150 dpi"},
      {39, 39, ", 0.99 dpi"},   {0, 0, ""},
      {-2835, 2835, ""},
  };
  const Sample& s = test::shapes::Find("palette-8.dib");
  test::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.x);
    Header h = test::shapes::HeaderFor(s);
    h.xPelsPerMeter = c.x;
    h.yPelsPerMeter = c.y;
    const std::string in = dir.Write(
        "res.dib", Join({test::shapes::InfoHeader(h),
                         test::shapes::Table(s, samples::TableEntries(s)),
                         test::shapes::IndexedRows(s, 8)}));
    const RunResult r = Dibtool({"info", in});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::string line = in +
                             ": 8-bit palette, 96 x 96, 256 colours, "
                             "uncompressed, bottom-up" +
                             c.words + "\n";
    // The whole output is compared, so a resolution shown where words is empty fails too. The 96 x
    // 96 in the line is the picture's size, not its dpi.
    EXPECT_EQ(r.out, line);
  }
}

}  // namespace
}  // namespace dib::e2e
