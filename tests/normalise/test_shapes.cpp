// Each shape of DIB or BMP file that the normaliser accepts, made by the
// project's own generator from the drawings of tools/sample_art.h, then
// normalised and read back through the module's exports: every pixel must
// show the drawing's colour (through the fields' precision for 16- and
// 32-bit files), and the facts and changes must say what was done.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "normalise_test.h"
#include "tests/support/dib_shapes.h"
#include "tests/support/shape_cases.h"

namespace dib::test {
namespace {

using namespace shape_cases;
using shapes::Sample;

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
    for (const char* change : t.words)
      EXPECT_TRUE(HasChange(c.n, change))
          << "no change says \"" << change << "\": " << Changes(c.n);
    const int delivered = s.bits == 24 || t.masks != Masks{} ? 24
                          : s.bits == 1                      ? 1
                                                             : 8;
    EXPECT_EQ(c.n.facts.bitsDelivered, delivered);
    EXPECT_TRUE(SamePicture(c.view, s.width, s.height,
                            [&](int x, int y) { return Drawn(t, x, y); }));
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
        const std::uint32_t want = DrawnAlpha(t, x, y);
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
