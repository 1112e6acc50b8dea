// Each shape of DIB or BMP file the library reads, made by the project's
// own generator from the drawings of tools/sample_art.h and loaded from
// memory and from a file: every pixel must show the drawing's colour
// (through the fields' precision for 16- and 32-bit files), top row first,
// with the kind, depth, palette, resolution and notes the file calls for.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "load_test.h"
#include "tests/support/dib_shapes.h"
#include "tests/support/shape_cases.h"
#include "tests/support/temp_dir.h"

namespace dib::test {
namespace {

using namespace shape_cases;
using shapes::Header;
using shapes::Join;
using shapes::Sample;

// The info header's size: at offset 14 behind a BMP file header.
std::uint32_t HeaderSize(const Bytes& file) {
  const std::size_t at = file[0] == 'B' && file[1] == 'M' ? 14 : 0;
  return static_cast<std::uint32_t>(file[at] | file[at + 1] << 8);
}

void Check(const ShapeCase& t, const Bytes& file, const dib_picture& p) {
  const Sample& s = *t.sample;
  const bool direct = s.bits == 24 || t.masks != Masks{};
  EXPECT_EQ(p.kind, t.alpha != nullptr ? DIB_RGBA
                    : direct           ? DIB_RGB
                                       : DIB_INDEXED);
  EXPECT_EQ(p.bits_stored, t.stored != 0 ? t.stored : s.bits);
  // The drawing's 72 dots per inch; OS/2 headers of 12 and 16 bytes have
  // no field for them.
  const std::int32_t resolution = HeaderSize(file) >= 40 ? 2835 : 0;
  EXPECT_EQ(p.x_pixels_per_metre, resolution);
  EXPECT_EQ(p.y_pixels_per_metre, resolution);
  const std::size_t bytes = p.kind == DIB_INDEXED ? 1
                            : p.kind == DIB_RGB   ? 3
                                                  : 4;
  EXPECT_GE(p.stride, bytes * static_cast<std::size_t>(p.width));
  for (const char* note : t.words)
    EXPECT_TRUE(HasNote(p, note))
        << "no note says \"" << note << "\": " << Notes(p);
  if (t.words.empty()) {
    EXPECT_EQ(p.note_count, 0u) << Notes(p);
    EXPECT_EQ(p.notes, nullptr);
  }
  if (p.kind == DIB_INDEXED) {
    EXPECT_GE(p.palette_size, 1u);
    EXPECT_LE(p.palette_size, 256u);
    EXPECT_TRUE(IndicesInPalette(p));
  } else {
    EXPECT_EQ(p.palette_size, 0u);
  }
  std::function<std::uint8_t(int, int)> alpha;
  if (t.alpha != nullptr)
    alpha = [&](int x, int y) { return DrawnAlpha(t, x, y); };
  EXPECT_TRUE(SamePicture(
      p, s.width, s.height, [&](int x, int y) { return Drawn(t, x, y); },
      alpha));
}

TEST(LoadShapes, EachShapeFromMemoryShowsTheDrawing) {
  for (const ShapeCase& t : kCases) {
    SCOPED_TRACE(t.name);
    const Bytes file = t.make(*t.sample);
    Loaded l;
    LoadMemory(file, &l);
    ASSERT_EQ(l.code, DIB_LOAD_OK) << l.message();
    EXPECT_EQ(l.error.code, DIB_LOAD_OK);
    Check(t, file, l.picture);
  }
}

TEST(LoadShapes, EachShapeFromAFileShowsTheDrawing) {
  const TempDir dir;
  for (const ShapeCase& t : kCases) {
    SCOPED_TRACE(t.name);
    const Bytes file = t.make(*t.sample);
    Loaded l;
    LoadPath(dir.Write("shape.bmp", file), &l);
    ASSERT_EQ(l.code, DIB_LOAD_OK) << l.message();
    Check(t, file, l.picture);
  }
}

// The probe tells what a load gives without the pixels.
TEST(LoadShapes, TheProbeAgreesWithTheLoad) {
  for (const ShapeCase& t : kCases) {
    SCOPED_TRACE(t.name);
    const Bytes file = t.make(*t.sample);
    dib_facts f{};
    f.struct_size = sizeof f;
    dib_error e{};
    ASSERT_EQ(dib_probe_memory(file.data(), file.size(), nullptr, &f, &e),
              DIB_LOAD_OK)
        << e.message;
    Loaded l;
    LoadMemory(file, &l);
    EXPECT_TRUE(f.converts);
    EXPECT_EQ(f.kind, l.picture.kind);
    EXPECT_EQ(f.bits_stored, l.picture.bits_stored);
    EXPECT_EQ(f.width, t.sample->width);
    EXPECT_EQ(f.height < 0 ? -f.height : f.height, t.sample->height);
    EXPECT_EQ(f.alpha != 0, t.alpha != nullptr);
    EXPECT_EQ(f.x_pixels_per_metre, l.picture.x_pixels_per_metre);
    EXPECT_EQ(std::string(f.notes), Notes(l.picture));
  }
}

// A 24-bit file past the first bytes the probe reads, whole or cut short,
// from memory and from a file: the probe, which copies only the headers of
// such a file, says what a load finds, in its words.
TEST(LoadShapes, TheProbeOfALargeFileAgreesWithTheLoad) {
  const Sample big = {
      "big-24.dib",          301, 250, 24, 0, samples::art::NoPalette,
      samples::art::HueSweep};
  const Bytes plain = Plain(big);
  const Bytes framed = shapes::WithFileHeader(plain, 14 + 40);
  const Bytes cut(framed.begin(), framed.end() - 1000);
  const Bytes topDown = Versioned(big, 124, 4, true);
  const TempDir dir;
  for (const Bytes* file : {&plain, &framed, &cut, &topDown}) {
    SCOPED_TRACE(file->size());
    ASSERT_GT(file->size(), std::size_t{3} << 16);
    const std::string path = dir.Write("big.bmp", *file);
    for (const bool fromPath : {false, true}) {
      SCOPED_TRACE(fromPath ? "path" : "memory");
      dib_facts f{};
      f.struct_size = sizeof f;
      dib_error e{};
      ASSERT_EQ(fromPath ? dib_probe_path(path.c_str(), nullptr, &f, &e)
                         : dib_probe_memory(file->data(), file->size(), nullptr,
                                            &f, &e),
                DIB_LOAD_OK)
          << e.message;
      Loaded l;
      if (fromPath)
        LoadPath(path, &l);
      else
        LoadMemory(*file, &l);
      EXPECT_EQ(f.converts != 0, l.code == DIB_LOAD_OK);
      EXPECT_EQ(f.truncated != 0, file == &cut);
      if (l.code == DIB_LOAD_OK) {
        EXPECT_EQ(f.kind, l.picture.kind);
        EXPECT_EQ(std::string(f.notes), Notes(l.picture));
      } else {
        EXPECT_EQ(f.refusal.code, l.code);
        EXPECT_STREQ(f.refusal.message, l.error.message);
      }
    }
  }
}

// A 4-bit table of two colours whose pixels use index 9: the palette's
// meaningful entries reach the index, black past the file's table.
TEST(LoadShapes, IndicesPastAShortTableStayInsideThePalette) {
  Header h = shapes::Bare(4, 2, 4);
  h.clrUsed = 2;
  const Bytes file = Join({shapes::InfoHeader(h),
                           {0, 0, 255, 0, 0, 255, 0, 0},
                           {0x19, 0x01, 0, 0, 0x90, 0x00, 0, 0}});
  Loaded l;
  LoadMemory(file, &l);
  ASSERT_EQ(l.code, DIB_LOAD_OK) << l.message();
  EXPECT_EQ(l.picture.palette_size, 10u);
  EXPECT_TRUE(IndicesInPalette(l.picture));
  EXPECT_EQ(RgbAt(l.picture, 0, 0), 0x000000u);  // index 9, top row
  EXPECT_EQ(RgbAt(l.picture, 1, 0), 0xFF0000u);  // index 0
  EXPECT_EQ(RgbAt(l.picture, 0, 1), 0x00FF00u);  // index 1, bottom row
}

// The header's resolution reaches the picture and the probe, whether the
// file goes to the module as it is or through a copy (a V5 header, RLE8,
// an OS/2 2.x header, 64-bit pixels); the OS/2 1.x header has none.
TEST(LoadShapes, TheResolutionReachesThePicture) {
  const Sample& s = S("palette-8.dib");
  auto indexed = [&](std::uint32_t size, std::int32_t x, std::int32_t y) {
    Header h = shapes::HeaderFor(s, size);
    h.xPelsPerMeter = x;
    h.yPelsPerMeter = y;
    return Join({shapes::InfoHeader(h),
                 shapes::Table(s, samples::TableEntries(s), size == 12 ? 3 : 4),
                 shapes::IndexedRows(s, 8)});
  };
  auto rle = [&](std::int32_t x, std::int32_t y) {
    Header h = shapes::HeaderFor(s);
    h.compression = 1;
    h.xPelsPerMeter = x;
    h.yPelsPerMeter = y;
    return Join({shapes::InfoHeader(h),
                 shapes::Table(s, samples::TableEntries(s)),
                 shapes::Rle(s, 8)});
  };
  auto wide = [&](std::int32_t x, std::int32_t y) {
    const Sample& w = S("gradient-24.dib");
    Header h = shapes::HeaderFor(w);
    h.bitCount = 64;
    h.xPelsPerMeter = x;
    h.yPelsPerMeter = y;
    return Join({shapes::InfoHeader(h), shapes::Rows64(w)});
  };
  struct Case {
    const char* name;
    Bytes file;
    std::int32_t x, y;
  };
  const Case cases[] = {
      {"packed, as it is", indexed(40, 3780, 2835), 3780, 2835},
      {"a V5 header", indexed(124, 11811, 11811), 11811, 11811},
      {"RLE8", rle(1, 7), 1, 7},
      {"an OS/2 2.x header of 64 bytes", indexed(64, 5000, 6000), 5000, 6000},
      {"64-bit pixels", wide(2835, 3780), 2835, 3780},
      {"an OS/2 1.x header: none", indexed(12, 0, 0), 0, 0},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(t.name);
    Loaded l;
    LoadMemory(t.file, &l);
    ASSERT_EQ(l.code, DIB_LOAD_OK) << l.message();
    EXPECT_EQ(l.picture.x_pixels_per_metre, t.x);
    EXPECT_EQ(l.picture.y_pixels_per_metre, t.y);
    dib_facts f{};
    f.struct_size = sizeof f;
    dib_error e{};
    ASSERT_EQ(dib_probe_memory(t.file.data(), t.file.size(), nullptr, &f, &e),
              DIB_LOAD_OK);
    EXPECT_EQ(f.x_pixels_per_metre, t.x);
    EXPECT_EQ(f.y_pixels_per_metre, t.y);
  }
}

// An RGBA picture is made in the buffer the module filled, widened row by
// row from three bytes a pixel to four: every width and height, the
// narrowest included, must come out whole, each pixel its own.
TEST(LoadShapes, AlphaPicturesOfEveryWidthComeOutWhole) {
  auto value = [](std::size_t x, std::size_t y, std::size_t channel) {
    return static_cast<std::uint8_t>(x * 37 + y * 11 + channel * 71 + 1);
  };
  for (const std::int32_t w : {1, 2, 3, 4, 5, 7, 8, 13, 33}) {
    for (const std::int32_t h : {1, 2, 3, 8}) {
      SCOPED_TRACE(std::to_string(w) + " x " + std::to_string(h));
      Bytes rows;
      // Bottom-up, blue, green, red, alpha.
      for (std::int32_t r = h - 1; r >= 0; --r) {
        for (std::int32_t x = 0; x < w; ++x) {
          for (const std::size_t c : {2u, 1u, 0u, 3u})
            rows.push_back(value(static_cast<std::size_t>(x),
                                 static_cast<std::size_t>(r), c));
        }
      }
      const Bytes file =
          Join({shapes::InfoHeader(shapes::Bare(w, h, 32, 6)),
                shapes::Masks({0xFF0000, 0xFF00, 0xFF, 0xFF000000}, 4), rows});
      Loaded l;
      LoadMemory(file, &l);
      ASSERT_EQ(l.code, DIB_LOAD_OK) << l.message();
      const dib_picture& p = l.picture;
      ASSERT_EQ(p.kind, DIB_RGBA);
      ASSERT_EQ(p.stride, 4 * static_cast<std::size_t>(w));
      int wrong = 0;
      for (std::int32_t y = 0; y < h; ++y) {
        for (std::int32_t x = 0; x < w; ++x) {
          const std::uint8_t* px = p.pixels +
                                   static_cast<std::size_t>(y) * p.stride +
                                   4 * static_cast<std::size_t>(x);
          for (std::size_t c = 0; c < 4; ++c)
            wrong += px[c] != value(static_cast<std::size_t>(x),
                                    static_cast<std::size_t>(y), c);
        }
      }
      EXPECT_EQ(wrong, 0);
    }
  }
}

}  // namespace
}  // namespace dib::test
