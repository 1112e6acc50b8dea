// Each shape of DIB or BMP file that the normaliser accepts, made by the
// project's own generator from the drawings of tools/sample_art.h, then
// normalised and read back through the module's exports: every pixel must
// show the drawing's colour (through the fields' precision for 16- and
// 32-bit files), and the facts and changes must say what was done.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <string>
#include <vector>

#include "normalise_test.h"
#include "tests/support/dib_shapes.h"
#include "tests/support/huffman_encoder.h"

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

// An alpha ramp across the picture, opaque in the top left corner.
std::uint8_t Ramp(int x, int y, int w, int h) {
  return static_cast<std::uint8_t>(255 - (x + y) * 255 / (w + h - 2));
}
std::uint8_t Clear(int, int, int, int) {
  return 0;
}

// What a channel of c shows after a field of largest value max: stored
// rounded, read back as v * 255 / max rounded.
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

// The sample in a header of `size` bytes, with its table (entries of
// entrySize bytes) and rows; top-down when asked.
Bytes Versioned(const Sample& s,
                std::uint32_t size,
                int entrySize = 4,
                bool topDown = false) {
  Header h = shapes::HeaderFor(s, size);
  if (topDown)
    h.height = -h.height;
  const int entries = samples::TableEntries(s);
  return Join({shapes::InfoHeader(h), shapes::Table(s, entries, entrySize),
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

// The sample's colours at 16 or 32 bits: BI_RGB (masks only say what the
// rows hold), bit fields behind a 40-byte header (3 or 4 masks), or in a
// header of `size` bytes that carries them.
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

// The OS/2 codings in a 64-byte OS/2 2.x header: RLE24 (compression 4)
// of a 24-bit sample, Huffman 1D (compression 3) of a 1-bit one.
Bytes Os2Rle24(const Sample& s) {
  Header h = shapes::HeaderFor(s, 64);
  h.compression = 4;
  const Bytes stream = shapes::Rle24(s);
  h.sizeImage = static_cast<std::uint32_t>(stream.size());
  return Join({shapes::InfoHeader(h), stream});
}
Bytes Os2Huffman(const Sample& s, bool topDown = false) {
  Header h = shapes::HeaderFor(s, 64);
  h.compression = 3;
  if (topDown)
    h.height = -h.height;
  const Bytes rows = shapes::IndexedRows(s, 1, topDown);
  const Bytes stream = EncodeFax(
      rows.data(), static_cast<std::size_t>(shapes::RowBytes(1, s.width)),
      s.width, s.height);
  return Join({shapes::InfoHeader(h), shapes::Table(s, 2), stream});
}
Bytes Pixels64(const Sample& s, shapes::AlphaFn alpha) {
  Header h = shapes::HeaderFor(s);
  h.bitCount = 64;
  return Join({shapes::InfoHeader(h), shapes::Rows64(s, alpha)});
}
std::uint8_t Opaque(int, int, int, int) {
  return 255;
}

// Indices that rarely repeat, so RLE4 needs absolute runs (of odd
// lengths too: the picture is 61 pixels wide).
std::uint32_t Speckle(int x, int y, int, int) {
  return static_cast<std::uint32_t>((x * 5 + y * 3 + (x * y) % 7) % 16);
}
const Sample kSpeckle4 = {"speckle-4", 61, 33, 4, 0, samples::art::Classic16,
                          Speckle};

struct ShapeCase {
  const char* name;
  const Sample* sample;
  std::function<Bytes(const Sample&)> make;
  std::vector<const char*> changes;  // each held by one of the changes
  bool unchanged = false;
  Masks masks = {};  // the fields the colours went through; 0: exact
  shapes::AlphaFn alpha = nullptr;  // the alpha plane it must give
  int entries = 0;  // pixels indexing past this many entries are black
};

const ShapeCase kCases[] = {
    {"plain 1-bit, as it is", &shapes::Find("gradient-1.dib"), Plain, {}, true},
    {"plain 4-bit, as it is", &shapes::Find("palette-4.dib"), Plain, {}, true},
    {"plain 8-bit with 4 colours, as it is",
     &shapes::Find("checker-8.dib"),
     Plain,
     {},
     true},
    {"plain 24-bit, as it is",
     &shapes::Find("gradient-24.dib"),
     Plain,
     {},
     true},
    {"BMP file",
     &shapes::Find("palette-8.dib"),
     [](const Sample& s) {
       return shapes::WithFileHeader(Plain(s), 14 + 40 + 1024);
     },
     {"a BMP file header in front, removed"}},
    {"BMP file with a gap before the pixels",
     &shapes::Find("checker-24.dib"),
     [](const Sample& s) {
       const Bytes header = shapes::InfoHeader(shapes::HeaderFor(s));
       return shapes::WithFileHeader(
           Join({header, Bytes(6, 0xEE), shapes::DirectRows(s, 24)}),
           14 + 40 + 6);
     },
     {"BMP file header"}},
    {"BMP file whose offset leaves room for 4 of 256 entries",
     &shapes::Find("checker-8.dib"),
     [](const Sample& s) {
       Header h = shapes::HeaderFor(s);
       h.clrUsed = 0;  // claims the full table of 256
       return shapes::WithFileHeader(
           Join({shapes::InfoHeader(h), shapes::Table(s, 4),
                 shapes::IndexedRows(s, 8)}),
           14 + 40 + 16);
     },
     {"a colour table of 256 entries cut to 4"},
     false,
     {},
     nullptr,
     4},
    {"V4 header, 8-bit",
     &shapes::Find("gradient-8.dib"),
     [](const Sample& s) { return Versioned(s, 108); },
     {"header of 108 bytes (a V4 header), converted to 40 bytes"}},
    {"V5 header, 4-bit",
     &shapes::Find("palette-4.dib"),
     [](const Sample& s) { return Versioned(s, 124); },
     {"header of 124 bytes (a V5 header), converted to 40 bytes"}},
    {"V2 header, 24-bit",
     &shapes::Find("checker-24.dib"),
     [](const Sample& s) { return Versioned(s, 52); },
     {"(a V2 header)"}},
    {"V3 header, 1-bit",
     &shapes::Find("checker-1.dib"),
     [](const Sample& s) { return Versioned(s, 56); },
     {"(a V3 header)"}},
    {"OS/2 2.x header of 16 bytes, 8-bit",
     &shapes::Find("palette-8.dib"),
     [](const Sample& s) { return Versioned(s, 16); },
     {"header of 16 bytes (an OS/2 2.x header)"}},
    {"OS/2 2.x header of 64 bytes, 4-bit",
     &shapes::Find("checker-4.dib"),
     [](const Sample& s) { return Versioned(s, 64); },
     {"header of 64 bytes (an OS/2 2.x header)"}},
    {"OS/2 1.x header, 8-bit, 3-byte entries",
     &shapes::Find("gradient-8.dib"),
     [](const Sample& s) { return Versioned(s, 12, 3); },
     {"header of 12 bytes (an OS/2 1.x header)", "3-byte colour entries"}},
    {"OS/2 1.x header, 1-bit",
     &shapes::Find("palette-1.dib"),
     [](const Sample& s) { return Versioned(s, 12, 3); },
     {"(an OS/2 1.x header)"}},
    {"OS/2 1.x header, 24-bit",
     &shapes::Find("palette-24.dib"),
     [](const Sample& s) { return Versioned(s, 12, 3); },
     {"(an OS/2 1.x header)"}},
    {"24-bit with a colour table of 256 entries",
     &shapes::Find("gradient-24.dib"),
     [](const Sample& s) {
       Header h = shapes::HeaderFor(s);
       h.clrUsed = 256;
       return Join({shapes::InfoHeader(h), shapes::Table(s, 256),
                    shapes::DirectRows(s, 24)});
     },
     {"24-bit with a colour table of 256 entries, table dropped"}},
    {"top-down 1-bit",
     &shapes::Find("checker-1.dib"),
     [](const Sample& s) { return Versioned(s, 40, 4, true); },
     {"top-down, reordered"}},
    {"top-down 4-bit",
     &shapes::Find("checker-4.dib"),
     [](const Sample& s) { return Versioned(s, 40, 4, true); },
     {"top-down, reordered"}},
    {"top-down 8-bit in a V5 header",
     &shapes::Find("checker-8.dib"),
     [](const Sample& s) { return Versioned(s, 124, 4, true); },
     {"top-down, reordered", "(a V5 header)"}},
    {"top-down 24-bit",
     &shapes::Find("palette-24.dib"),
     [](const Sample& s) { return Versioned(s, 40, 4, true); },
     {"top-down, reordered"}},
    {"RLE8 with absolute runs of odd lengths",
     &shapes::Find("gradient-8.dib"),
     [](const Sample& s) { return Rle(s); },
     {"RLE8, decoded"}},
    {"RLE8 of many short runs",
     &shapes::Find("palette-8.dib"),
     [](const Sample& s) { return Rle(s); },
     {"RLE8, decoded"}},
    {"RLE4",
     &shapes::Find("gradient-4.dib"),
     [](const Sample& s) { return Rle(s); },
     {"RLE4, decoded"}},
    {"RLE4 of odd widths",
     &shapes::Find("checker-4.dib"),
     [](const Sample& s) { return Rle(s); },
     {"RLE4, decoded"}},
    {"RLE4 of absolute runs",
     &kSpeckle4,
     [](const Sample& s) { return Rle(s); },
     {"RLE4, decoded"}},
    {"top-down RLE8",
     &shapes::Find("palette-8.dib"),
     [](const Sample& s) { return Rle(s, true); },
     {"RLE8, decoded", "top-down RLE8"}},
    {"2-bit",
     &shapes::Find("checker-8.dib"),
     [](const Sample& s) {
       Header h = shapes::HeaderFor(s);
       h.bitCount = 2;
       return Join({shapes::InfoHeader(h), shapes::Table(s, 4),
                    shapes::IndexedRows(s, 2)});
     },
     {"2-bit, widened to 4-bit"}},
    {"16-bit 5-5-5",
     &shapes::Find("palette-24.dib"),
     [](const Sample& s) { return Direct(s, 16, k555, Fields::kRgb); },
     {"16-bit 5-5-5, widened to 24-bit"},
     false,
     k555},
    {"16-bit 5-6-5 bit fields",
     &shapes::Find("gradient-24.dib"),
     [](const Sample& s) { return Direct(s, 16, k565, Fields::kBehind3); },
     {"16-bit 5-6-5, widened to 24-bit"},
     false,
     k565},
    {"16-bit 4-4-4-4 with alpha in a V5 header",
     &shapes::Find("checker-24.dib"),
     [](const Sample& s) {
       return Direct(s, 16, k4444, Fields::kInHeader, 124, Ramp);
     },
     {"16-bit 4-4-4-4", "16-bit with alpha"},
     false,
     k4444,
     Ramp},
    {"32-bit BI_RGB",
     &shapes::Find("gradient-24.dib"),
     [](const Sample& s) { return Direct(s, 32, k888, Fields::kRgb); },
     {"32-bit 8-8-8, narrowed to 24-bit"},
     false,
     k888},
    {"32-bit bit fields",
     &shapes::Find("palette-24.dib"),
     [](const Sample& s) { return Direct(s, 32, k888, Fields::kBehind3); },
     {"32-bit 8-8-8"},
     false,
     k888},
    {"32-bit bit fields in an unusual order",
     &shapes::Find("checker-24.dib"),
     [](const Sample& s) { return Direct(s, 32, kShuffled, Fields::kBehind3); },
     {"32-bit 8-8-8"},
     false,
     kShuffled},
    {"32-bit 10-10-10 bit fields",
     &shapes::Find("gradient-24.dib"),
     [](const Sample& s) {
       return Direct(s, 32, k101010, Fields::kInHeader, 56);
     },
     {"32-bit 10-10-10, narrowed"},
     false,
     k101010},
    {"32-bit with alpha in a V5 header",
     &shapes::Find("palette-24.dib"),
     [](const Sample& s) {
       return Direct(s, 32, k8888, Fields::kInHeader, 124, Ramp);
     },
     {"32-bit 8-8-8-8", "32-bit with alpha"},
     false,
     k8888,
     Ramp},
    {"32-bit BI_RGB whose fourth byte carries alpha",
     &shapes::Find("checker-24.dib"),
     [](const Sample& s) {
       // The rows through the alpha mask, the header saying BI_RGB.
       return Direct(s, 32, k8888, Fields::kRgb, 40, Ramp);
     },
     {"32-bit with alpha"},
     false,
     k8888,
     Ramp},
    {"32-bit alpha bit fields behind a 40-byte header",
     &shapes::Find("gradient-24.dib"),
     [](const Sample& s) {
       return Direct(s, 32, k8888, Fields::kBehind4, 40, Ramp);
     },
     {"32-bit with alpha"},
     false,
     k8888,
     Ramp},
    {"32-bit with an alpha mask and alpha 0 everywhere: transparent",
     &shapes::Find("palette-24.dib"),
     [](const Sample& s) {
       return Direct(s, 32, k8888, Fields::kInHeader, 108, Clear);
     },
     {"alpha 0 everywhere: a transparent picture"},
     false,
     k8888,
     Clear},
    {"32-bit alpha bit fields behind a 40-byte header, alpha 0 everywhere",
     &shapes::Find("gradient-24.dib"),
     [](const Sample& s) {
       return Direct(s, 32, k8888, Fields::kBehind4, 40, Clear);
     },
     {"a transparent picture"},
     false,
     k8888,
     Clear},
    {"32-bit BI_RGB whose fourth byte is 0 everywhere: no alpha, opaque",
     &shapes::Find("palette-24.dib"),
     [](const Sample& s) {
       return Direct(s, 32, k8888, Fields::kRgb, 40, Clear);
     },
     {"32-bit 8-8-8, narrowed"},
     false,
     k888},
    {"top-down 32-bit with alpha",
     &shapes::Find("gradient-24.dib"),
     [](const Sample& s) {
       return Direct(s, 32, k8888, Fields::kInHeader, 124, Ramp, true);
     },
     {"top-down, reordered", "32-bit with alpha"},
     false,
     k8888,
     Ramp},
    {"OS/2 RLE24",
     &shapes::Find("palette-24.dib"),
     Os2Rle24,
     {"RLE24, decoded"}},
    {"OS/2 RLE24 of a picture with few repeats",
     &shapes::Find("gradient-24.dib"),
     Os2Rle24,
     {"RLE24, decoded"}},
    {"OS/2 Huffman 1D",
     &shapes::Find("checker-1.dib"),
     [](const Sample& s) { return Os2Huffman(s); },
     {"Huffman 1D (the fax code), decoded"}},
    {"OS/2 Huffman 1D of a dithered picture",
     &shapes::Find("gradient-1.dib"),
     [](const Sample& s) { return Os2Huffman(s); },
     {"Huffman 1D (the fax code), decoded"}},
    {"OS/2 Huffman 1D, top-down",
     &shapes::Find("palette-1.dib"),
     [](const Sample& s) { return Os2Huffman(s, true); },
     {"Huffman 1D (the fax code), decoded", "top-down, reordered"}},
    {"64-bit with alpha",
     &shapes::Find("gradient-24.dib"),
     [](const Sample& s) { return Pixels64(s, Ramp); },
     {"64-bit (16-bit linear-light channels), converted to 24-bit sRGB",
      "64-bit with alpha"},
     false,
     k8888,
     Ramp},
    {"64-bit with alpha 0 everywhere: transparent, as the format defines",
     &shapes::Find("palette-24.dib"),
     [](const Sample& s) { return Pixels64(s, Clear); },
     {"64-bit with alpha"},
     false,
     k8888,
     Clear},
    {"64-bit opaque: no alpha plane",
     &shapes::Find("checker-24.dib"),
     [](const Sample& s) { return Pixels64(s, Opaque); },
     {"converted to 24-bit sRGB"},
     false,
     k888},
    {"indices past a table of 200 entries",
     &shapes::Find("palette-8.dib"),
     [](const Sample& s) {
       Header h = shapes::HeaderFor(s);
       h.clrUsed = 200;
       return Join({shapes::InfoHeader(h), shapes::Table(s, 200),
                    shapes::IndexedRows(s, 8)});
     },
     {"pixels index past the colour table's 200 entries; shown as black"},
     false,
     {},
     nullptr,
     200},
    {"a table of 300 entries",
     &shapes::Find("gradient-8.dib"),
     [](const Sample& s) {
       Header h = shapes::HeaderFor(s);
       h.clrUsed = 300;
       return Join({shapes::InfoHeader(h), shapes::Table(s, 300),
                    shapes::IndexedRows(s, 8)});
     },
     {"a colour table of 300 entries; the first 256"}},
    {"the last row's padding missing",
     &shapes::Find("gradient-1.dib"),
     [](const Sample& s) {
       Bytes b = Plain(s);
       b.resize(b.size() - 2);  // 77 pixels: 10 bytes of a 12-byte row
       return b;
     },
     {}},
};

TEST(NormaliseShapes, EachShapeShowsTheDrawing) {
  for (const ShapeCase& t : kCases) {
    SCOPED_TRACE(t.name);
    const Sample& s = *t.sample;
    const Converted c = Convert(t.make(s));
    ASSERT_TRUE(c.n.ok) << c.n.reason;
    EXPECT_EQ(c.n.unchanged, t.unchanged) << Changes(c.n);
    if (t.unchanged) {
      EXPECT_TRUE(c.n.changes.empty()) << Changes(c.n);
    }
    for (const char* change : t.changes)
      EXPECT_TRUE(HasChange(c.n, change))
          << "no change says \"" << change << "\": " << Changes(c.n);
    const int delivered = s.bits == 24 || t.masks != Masks{} ? 24
                          : s.bits == 1                      ? 1
                                                             : 8;
    EXPECT_EQ(c.n.facts.bitsDelivered, delivered);
    EXPECT_TRUE(SamePicture(c.view, s.width, s.height, [&](int x, int y) {
      const samples::Rgb rgb = samples::ColourAt(s, x, y);
      if (t.entries != 0 && s.pixel(x, y, s.width, s.height) >=
                                static_cast<std::uint32_t>(t.entries))
        return 0u;
      std::uint32_t channels[3] = {rgb.r, rgb.g, rgb.b};
      for (std::size_t i = 0; i < 3 && t.masks != Masks{}; ++i)
        channels[i] = Through(channels[i], t.masks[i]);
      return channels[0] << 16 | channels[1] << 8 | channels[2];
    }));
    EXPECT_EQ(c.n.facts.alpha, t.alpha != nullptr);
    if (t.alpha == nullptr) {
      EXPECT_TRUE(c.n.alpha.empty());
      continue;
    }
    ASSERT_EQ(c.n.alpha.size(), static_cast<std::size_t>(s.width) *
                                    static_cast<std::size_t>(s.height));
    int wrong = 0;
    for (int y = 0; y < s.height; ++y) {
      for (int x = 0; x < s.width; ++x) {
        const std::uint32_t want =
            Through(t.alpha(x, y, s.width, s.height), t.masks[3]);
        const std::size_t at =
            static_cast<std::size_t>(y) * static_cast<std::size_t>(s.width) +
            static_cast<std::size_t>(x);
        if (c.n.alpha[at] != want && ++wrong <= 3)
          ADD_FAILURE() << "alpha at (" << x << ", " << y << "): have "
                        << int{c.n.alpha[at]} << ", want " << want;
      }
    }
  }
}

// The facts of a converted file, as dibtool's info prints them.
TEST(NormaliseShapes, FactsDescribeTheFileAsFound) {
  const Sample& s = shapes::Find("palette-8.dib");
  const Converted c = Convert(
      shapes::WithFileHeader(Versioned(s, 124, 4, true), 14 + 124 + 1024));
  ASSERT_TRUE(c.n.ok) << c.n.reason;
  const dibtool::DibFacts& f = c.n.facts;
  EXPECT_EQ(f.container, "BMP file");
  EXPECT_EQ(f.headerBytes, 124u);
  EXPECT_EQ(f.headerName, "V5 header (124 bytes)");
  EXPECT_EQ(f.width, s.width);
  EXPECT_EQ(f.height, -s.height);
  EXPECT_TRUE(f.topDown);
  EXPECT_EQ(f.bitsStored, 8);
  EXPECT_EQ(f.bitsDelivered, 8);
  EXPECT_EQ(f.colours, 256u);
  EXPECT_EQ(f.compressionName, "uncompressed");
  EXPECT_FALSE(f.alpha);
  EXPECT_FALSE(f.truncated);
  // In the order a reader meets them: container, header, rows.
  ASSERT_EQ(c.n.changes.size(), 3u) << Changes(c.n);
  EXPECT_EQ(c.n.changes[0], "a BMP file header in front, removed");
  EXPECT_EQ(c.n.changes[1],
            "header of 124 bytes (a V5 header), converted to 40 bytes");
  EXPECT_EQ(c.n.changes[2], "top-down, reordered");
}

// In place, a BMP file whose DIB is packed behind its file header is handed
// over from offset 14 with the note Normalise gives with its copy; a DIB
// whose rows do not follow its table, or that the module would read as
// another picture, still gets a copy.
TEST(NormaliseShapes, InPlaceHandsOverThePackedDibBehindAFileHeader) {
  const Sample& s8 = shapes::Find("palette-8.dib");
  const Sample& s24 = shapes::Find("gradient-24.dib");
  Bytes gap = Plain(s24);
  gap.insert(gap.begin() + 40, 4, 0xEE);
  struct Case {
    const char* name;
    Bytes file;
    bool inPlace;
  } const cases[] = {
      {"8-bit, rows behind the table",
       shapes::WithFileHeader(Plain(s8), 14 + 40 + 1024), true},
      {"24-bit", shapes::WithFileHeader(Plain(s24), 14 + 40), true},
      {"packed, no file header", Plain(s24), true},
      {"4 bytes between header and rows", shapes::WithFileHeader(gap, 58),
       false},
      {"top-down", shapes::WithFileHeader(Versioned(s24, 40, 4, true), 54),
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const dibtool::Normalised copy =
        dibtool::Normalise(c.file.data(), c.file.size());
    const dibtool::Normalised n =
        dibtool::NormaliseInPlace(c.file.data(), c.file.size());
    ASSERT_TRUE(n.ok && copy.ok) << n.reason;
    const bool framed = c.file[0] == 'B';
    EXPECT_EQ(n.unchanged, c.inPlace);
    EXPECT_EQ(copy.unchanged, c.inPlace && !framed);
    EXPECT_EQ(n.dibOffset, c.inPlace && framed ? 14u : 0u);
    EXPECT_EQ(n.changes, copy.changes);
    EXPECT_EQ(n.facts.container, copy.facts.container);
    if (n.unchanged && framed) {
      // What is handed over from offset 14 is the copy Normalise makes,
      // but for the header fields the module does not read.
      const Bytes behind(c.file.begin() + 14, c.file.end());
      ASSERT_EQ(behind.size(), copy.dib.size());
      EXPECT_TRUE(
          std::equal(behind.begin() + 40, behind.end(), copy.dib.begin() + 40));
    }
  }
}

}  // namespace
}  // namespace dib::test
