// Each shape of DIB or BMP file the library reads, made by the project's
// own generator from the drawings of tools/sample_art.h and loaded from
// memory and from a file: every pixel must show the drawing's colour
// (through the fields' precision for 16- and 32-bit files), top row first,
// with the kind, depth, palette, resolution and notes the file calls for.
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "load_test.h"
#include "tests/support/dib_shapes.h"
#include "tests/support/temp_dir.h"

namespace dib::test {
namespace {

using shapes::Header;
using shapes::Join;
using shapes::Sample;
using Masks = std::array<std::uint32_t, 4>;

constexpr Masks k555 = {0x7C00, 0x03E0, 0x001F, 0};
constexpr Masks k565 = {0xF800, 0x07E0, 0x001F, 0};
constexpr Masks k4444 = {0x0F00, 0x00F0, 0x000F, 0xF000};
constexpr Masks k888 = {0x00FF0000, 0x0000FF00, 0x000000FF, 0};
constexpr Masks k8888 = {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000};
constexpr Masks kShuffled = {0xFF000000, 0x00000FF0, 0x000FF000, 0};
constexpr Masks k101010 = {0x3FF00000, 0x000FFC00, 0x000003FF, 0};

std::uint8_t Ramp(int x, int y, int w, int h) {
  return static_cast<std::uint8_t>(255 - (x + y) * 255 / (w + h - 2));
}
std::uint8_t Clear(int, int, int, int) {
  return 0;
}

// A channel of c after a field of that mask: stored rounded, read back as
// v * 255 / max rounded.
std::uint32_t Through(std::uint32_t c, std::uint32_t mask) {
  if (mask == 0)
    return 0;
  const std::uint32_t max = mask >> shapes::Shift(mask);
  const std::uint32_t v = shapes::Quantise(c, max);
  return static_cast<std::uint32_t>((std::uint64_t{v} * 510 + max) /
                                    (2 * std::uint64_t{max}));
}

Bytes Plain(const Sample& s) {
  return samples::EncodeDib(s);
}

Bytes Versioned(const Sample& s,
                std::uint32_t size,
                int entrySize = 4,
                bool topDown = false) {
  Header h = shapes::HeaderFor(s, size);
  if (topDown)
    h.height = -h.height;
  return Join({shapes::InfoHeader(h),
               shapes::Table(s, samples::TableEntries(s), entrySize),
               s.bits == 24 ? shapes::DirectRows(s, 24, {}, topDown)
                            : shapes::IndexedRows(s, s.bits, topDown)});
}

Bytes Rle(const Sample& s, bool topDown = false) {
  Header h = shapes::HeaderFor(s);
  h.compression = s.bits == 8 ? 1 : 2;
  const Bytes stream = shapes::Rle(s, s.bits, topDown);
  h.sizeImage = static_cast<std::uint32_t>(stream.size());
  if (topDown)
    h.height = -h.height;
  return Join({shapes::InfoHeader(h),
               shapes::Table(s, samples::TableEntries(s)), stream});
}

enum class Fields { kRgb, kBehind3, kBehind4, kInHeader };
Bytes Direct(const Sample& s,
             int bits,
             const Masks& masks,
             Fields fields,
             std::uint32_t size = 40,
             shapes::AlphaFn alpha = nullptr,
             bool topDown = false) {
  Header h = shapes::HeaderFor(s, size);
  h.bitCount = static_cast<std::uint16_t>(bits);
  h.clrUsed = 0;
  h.compression = fields == Fields::kRgb       ? 0
                  : fields == Fields::kBehind4 ? 6
                                               : 3;
  if (fields == Fields::kInHeader)
    h.masks = masks;
  if (topDown)
    h.height = -h.height;
  const int behind = fields == Fields::kBehind3   ? 3
                     : fields == Fields::kBehind4 ? 4
                                                  : 0;
  return Join({shapes::InfoHeader(h), shapes::Masks(masks, behind),
               shapes::DirectRows(s, bits, masks, topDown, alpha)});
}

std::uint32_t Speckle(int x, int y, int, int) {
  return static_cast<std::uint32_t>((x * 5 + y * 3 + (x * y) % 7) % 16);
}
const Sample kSpeckle4 = {"speckle-4", 61, 33, 4, 0, samples::art::Classic16,
                          Speckle};

const Sample& S(const char* name) {
  return shapes::Find(name);
}

struct ShapeCase {
  const char* name;
  const Sample* sample;
  std::function<Bytes(const Sample&)> make;
  std::vector<const char*> notes;   // each held by one of the notes
  Masks masks = {};                 // the fields the colours went through
  shapes::AlphaFn alpha = nullptr;  // the alpha it must give (DIB_RGBA)
  int entries = 0;  // pixels indexing past this many entries are black
  int stored = 0;   // bits_stored, when not the sample's
};

// 24 bits and an odd number of rows: the middle row of a picture turned
// top-down is a row of its own, turned to RGB where it stands.
const Sample kOdd24 = {
    "odd-24.dib",          33, 7, 24, 0, samples::art::NoPalette,
    samples::art::HueSweep};

const ShapeCase kCases[] = {
    {"plain 1-bit", &S("gradient-1.dib"), Plain, {}},
    {"plain 4-bit", &S("palette-4.dib"), Plain, {}},
    {"plain 8-bit with 4 colours", &S("checker-8.dib"), Plain, {}},
    {"plain 24-bit", &S("gradient-24.dib"), Plain, {}},
    {"BMP file",
     &S("palette-8.dib"),
     [](const Sample& s) {
       return shapes::WithFileHeader(Plain(s), 14 + 40 + 1024);
     },
     {"a BMP file header in front, removed"}},
    {"plain 24-bit, odd height", &kOdd24, Plain, {}},
    {"BMP file, 24-bit, odd height",
     &kOdd24,
     [](const Sample& s) { return shapes::WithFileHeader(Plain(s), 14 + 40); },
     {"a BMP file header in front, removed"}},
    {"BMP file, 1-bit, its rows right behind the table",
     &S("checker-1.dib"),
     [](const Sample& s) {
       return shapes::WithFileHeader(Plain(s), 14 + 40 + 8);
     },
     {"a BMP file header in front, removed"}},
    {"BMP file with a gap between its table and its rows",
     &S("gradient-24.dib"),
     [](const Sample& s) {
       const Bytes dib = Plain(s);
       return shapes::WithFileHeader(
           Join({Bytes(dib.begin(), dib.begin() + 40), Bytes(12, 0xEE),
                 Bytes(dib.begin() + 40, dib.end())}),
           14 + 40 + 12);
     },
     {"a BMP file header in front, removed"}},
    {"BMP file whose offset leaves room for 4 of 256 entries",
     &S("checker-8.dib"),
     [](const Sample& s) {
       Header h = shapes::HeaderFor(s);
       h.clrUsed = 0;
       return shapes::WithFileHeader(
           Join({shapes::InfoHeader(h), shapes::Table(s, 4),
                 shapes::IndexedRows(s, 8)}),
           14 + 40 + 16);
     },
     {"cut to 4"},
     {},
     nullptr,
     4},
    {"V4 header, 8-bit",
     &S("gradient-8.dib"),
     [](const Sample& s) { return Versioned(s, 108); },
     {"(a V4 header), converted to 40 bytes"}},
    {"V5 header, 4-bit",
     &S("palette-4.dib"),
     [](const Sample& s) { return Versioned(s, 124); },
     {"(a V5 header)"}},
    {"V2 header, 24-bit",
     &S("checker-24.dib"),
     [](const Sample& s) { return Versioned(s, 52); },
     {"(a V2 header)"}},
    {"V3 header, 1-bit",
     &S("checker-1.dib"),
     [](const Sample& s) { return Versioned(s, 56); },
     {"(a V3 header)"}},
    {"OS/2 2.x header of 16 bytes, 8-bit",
     &S("palette-8.dib"),
     [](const Sample& s) { return Versioned(s, 16); },
     {"(an OS/2 2.x header)"}},
    {"OS/2 2.x header of 64 bytes, 4-bit",
     &S("checker-4.dib"),
     [](const Sample& s) { return Versioned(s, 64); },
     {"(an OS/2 2.x header)"}},
    {"OS/2 1.x header, 8-bit, 3-byte entries",
     &S("gradient-8.dib"),
     [](const Sample& s) { return Versioned(s, 12, 3); },
     {"3-byte colour entries"}},
    {"OS/2 1.x header, 1-bit",
     &S("palette-1.dib"),
     [](const Sample& s) { return Versioned(s, 12, 3); },
     {"(an OS/2 1.x header)"}},
    {"OS/2 1.x header, 24-bit",
     &S("palette-24.dib"),
     [](const Sample& s) { return Versioned(s, 12, 3); },
     {"(an OS/2 1.x header)"}},
    {"24-bit with a colour table",
     &S("gradient-24.dib"),
     [](const Sample& s) {
       Header h = shapes::HeaderFor(s);
       h.clrUsed = 256;
       return Join({shapes::InfoHeader(h), shapes::Table(s, 256),
                    shapes::DirectRows(s, 24)});
     },
     {"table dropped"}},
    {"top-down 1-bit",
     &S("checker-1.dib"),
     [](const Sample& s) { return Versioned(s, 40, 4, true); },
     {"top-down, reordered"}},
    {"top-down 4-bit",
     &S("checker-4.dib"),
     [](const Sample& s) { return Versioned(s, 40, 4, true); },
     {"top-down, reordered"}},
    {"top-down 8-bit in a V5 header",
     &S("checker-8.dib"),
     [](const Sample& s) { return Versioned(s, 124, 4, true); },
     {"top-down, reordered", "(a V5 header)"}},
    {"top-down 24-bit",
     &S("palette-24.dib"),
     [](const Sample& s) { return Versioned(s, 40, 4, true); },
     {"top-down, reordered"}},
    {"RLE8",
     &S("gradient-8.dib"),
     [](const Sample& s) { return Rle(s); },
     {"RLE8, decoded"}},
    {"RLE8 of many short runs",
     &S("palette-8.dib"),
     [](const Sample& s) { return Rle(s); },
     {"RLE8, decoded"}},
    {"RLE4",
     &S("gradient-4.dib"),
     [](const Sample& s) { return Rle(s); },
     {"RLE4, decoded"}},
    {"RLE4 of odd widths",
     &S("checker-4.dib"),
     [](const Sample& s) { return Rle(s); },
     {"RLE4, decoded"}},
    {"RLE4 of absolute runs",
     &kSpeckle4,
     [](const Sample& s) { return Rle(s); },
     {"RLE4, decoded"}},
    {"top-down RLE8",
     &S("palette-8.dib"),
     [](const Sample& s) { return Rle(s, true); },
     {"top-down RLE8"}},
    {"2-bit",
     &S("checker-8.dib"),
     [](const Sample& s) {
       Header h = shapes::HeaderFor(s);
       h.bitCount = 2;
       return Join({shapes::InfoHeader(h), shapes::Table(s, 4),
                    shapes::IndexedRows(s, 2)});
     },
     {"2-bit, widened to 4-bit"},
     {},
     nullptr,
     0,
     2},
    {"16-bit 5-5-5",
     &S("palette-24.dib"),
     [](const Sample& s) { return Direct(s, 16, k555, Fields::kRgb); },
     {"16-bit 5-5-5, widened to 24-bit"},
     k555,
     nullptr,
     0,
     16},
    {"16-bit 5-6-5 bit fields",
     &S("gradient-24.dib"),
     [](const Sample& s) { return Direct(s, 16, k565, Fields::kBehind3); },
     {"16-bit 5-6-5"},
     k565,
     nullptr,
     0,
     16},
    {"16-bit 4-4-4-4 with alpha in a V5 header",
     &S("checker-24.dib"),
     [](const Sample& s) {
       return Direct(s, 16, k4444, Fields::kInHeader, 124, Ramp);
     },
     {"16-bit with alpha"},
     k4444,
     Ramp,
     0,
     16},
    {"32-bit BI_RGB",
     &S("gradient-24.dib"),
     [](const Sample& s) { return Direct(s, 32, k888, Fields::kRgb); },
     {"32-bit 8-8-8, narrowed to 24-bit"},
     k888,
     nullptr,
     0,
     32},
    {"32-bit bit fields in an unusual order",
     &S("checker-24.dib"),
     [](const Sample& s) { return Direct(s, 32, kShuffled, Fields::kBehind3); },
     {"32-bit 8-8-8"},
     kShuffled,
     nullptr,
     0,
     32},
    {"32-bit 10-10-10 bit fields",
     &S("gradient-24.dib"),
     [](const Sample& s) {
       return Direct(s, 32, k101010, Fields::kInHeader, 56);
     },
     {"32-bit 10-10-10, narrowed"},
     k101010,
     nullptr,
     0,
     32},
    {"32-bit with alpha in a V5 header",
     &S("palette-24.dib"),
     [](const Sample& s) {
       return Direct(s, 32, k8888, Fields::kInHeader, 124, Ramp);
     },
     {"32-bit with alpha"},
     k8888,
     Ramp,
     0,
     32},
    {"32-bit BI_RGB whose fourth byte carries alpha",
     &S("checker-24.dib"),
     [](const Sample& s) {
       return Direct(s, 32, k8888, Fields::kRgb, 40, Ramp);
     },
     {"32-bit with alpha"},
     k8888,
     Ramp,
     0,
     32},
    {"32-bit alpha bit fields behind a 40-byte header",
     &S("gradient-24.dib"),
     [](const Sample& s) {
       return Direct(s, 32, k8888, Fields::kBehind4, 40, Ramp);
     },
     {"32-bit with alpha"},
     k8888,
     Ramp,
     0,
     32},
    {"32-bit with an alpha mask and alpha 0 everywhere: transparent",
     &S("palette-24.dib"),
     [](const Sample& s) {
       return Direct(s, 32, k8888, Fields::kInHeader, 108, Clear);
     },
     {"alpha 0 everywhere: a transparent picture"},
     k8888,
     Clear,
     0,
     32},
    {"32-bit BI_RGB whose fourth byte is 0 everywhere: opaque",
     &S("palette-24.dib"),
     [](const Sample& s) {
       return Direct(s, 32, k8888, Fields::kRgb, 40, Clear);
     },
     {"32-bit 8-8-8, narrowed"},
     k888,
     nullptr,
     0,
     32},
    {"top-down 32-bit with alpha",
     &S("gradient-24.dib"),
     [](const Sample& s) {
       return Direct(s, 32, k8888, Fields::kInHeader, 124, Ramp, true);
     },
     {"top-down, reordered"},
     k8888,
     Ramp,
     0,
     32},
    {"indices past a table of 200 entries",
     &S("palette-8.dib"),
     [](const Sample& s) {
       Header h = shapes::HeaderFor(s);
       h.clrUsed = 200;
       return Join({shapes::InfoHeader(h), shapes::Table(s, 200),
                    shapes::IndexedRows(s, 8)});
     },
     {"shown as black"},
     {},
     nullptr,
     200},
    {"a table of 300 entries",
     &S("gradient-8.dib"),
     [](const Sample& s) {
       Header h = shapes::HeaderFor(s);
       h.clrUsed = 300;
       return Join({shapes::InfoHeader(h), shapes::Table(s, 300),
                    shapes::IndexedRows(s, 8)});
     },
     {"the first 256"}},
    {"the last row's padding missing",
     &S("gradient-1.dib"),
     [](const Sample& s) {
       Bytes b = Plain(s);
       b.resize(b.size() - 2);
       return b;
     },
     {}},
};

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
  for (const char* note : t.notes)
    EXPECT_TRUE(HasNote(p, note))
        << "no note says \"" << note << "\": " << Notes(p);
  if (t.notes.empty()) {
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
    alpha = [&](int x, int y) {
      return static_cast<std::uint8_t>(
          Through(t.alpha(x, y, s.width, s.height), t.masks[3]));
    };
  EXPECT_TRUE(SamePicture(
      p, s.width, s.height,
      [&](int x, int y) {
        if (t.entries != 0 && s.pixel(x, y, s.width, s.height) >=
                                  static_cast<std::uint32_t>(t.entries))
          return 0u;
        const samples::Rgb rgb = samples::ColourAt(s, x, y);
        std::uint32_t c[3] = {rgb.r, rgb.g, rgb.b};
        for (std::size_t i = 0; i < 3 && t.masks != Masks{}; ++i)
          c[i] = Through(c[i], t.masks[i]);
        return c[0] << 16 | c[1] << 8 | c[2];
      },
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

// A 4-bit table of two colours whose pixels use index 9: the palette's
// meaningful entries reach the index, black past the file's table.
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

}  // namespace
}  // namespace dib::test
