// dibtool extract over PE, icon and cursor files that tests/support writes:
// every picture's PNG against the drawing it was made from, pixel for
// pixel (a bitmap through its palette; an icon through its palette with its
// AND mask as alpha, or its own alpha; a PNG image byte for byte), the
// names, --largest, and refusals in words; and info's lines for them.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "format/write.h"
#include "tests/e2e/e2e.h"
#include "tests/e2e/png_read.h"
#include "tests/support/corpus.h"
#include "tests/support/dib_builder.h"
#include "tests/support/icon_builder.h"
#include "tests/support/pe_builder.h"

namespace dib::e2e {
namespace {

using Bytes = std::vector<std::uint8_t>;
using test::DibBuilder;
using test::IconImageShape;

// The colour of palette entry i as DibBuilder writes it, 0xRRGGBB.
std::uint32_t TableColour(std::uint32_t i) {
  // Entries are four bytes long and stored blue, green, red, so red comes from the highest of the
  // three offsets. Entry 3 starts at byte 12: blue is byte 12, green 13, red 14.
  const std::int64_t at = 4 * std::int64_t{i};
  return std::uint32_t{DibBuilder::TableByte(at + 2)} << 16 |
         std::uint32_t{DibBuilder::TableByte(at + 1)} << 8 |
         DibBuilder::TableByte(at);
}

// Expects the PNG at path to show the indexed picture of shape (or of b),
// with the mask as alpha when masked.
void ExpectIndexed(
    const std::string& path,
    const DibBuilder& b,
    const std::function<int(std::int64_t, std::int64_t)>& alpha) {
  SCOPED_TRACE(path);
  const PngFile png = ReadPng(path);
  // A failed ASSERT leaves this helper but not the test that called it. Returning here and on a
  // wrong size keeps the pixel loop from indexing past the decoded picture.
  ASSERT_TRUE(png.ok) << png.error;
  const std::int64_t w = b.fields().width;
  const std::int64_t h = b.fields().height;
  ASSERT_EQ(png.width, w);
  ASSERT_EQ(png.height, h);
  // Mismatches are counted and reported once, so a broken picture gives one failure instead of one
  // per pixel. A pixel wrong in both colour and alpha adds two.
  int wrong = 0;
  for (std::int64_t y = 0; y < h; ++y)
    for (std::int64_t x = 0; x < w; ++x) {
      const std::int64_t row = h - 1 - y;  // rows are bottom-up
      const auto ux = static_cast<std::uint32_t>(x);
      const auto uy = static_cast<std::uint32_t>(y);
      // The colour is compared even where alpha is 0, so a masked-out pixel still has to keep its
      // palette colour.
      wrong += png.Pixel(ux, uy) != TableColour(b.PixelAt(x, row));
      wrong += png.alpha[uy * png.width + ux] != alpha(x, row);
    }
  EXPECT_EQ(wrong, 0);
}

// Keeps the source drawings beside the program built from them, so that a test can compare what
// extract writes with what went in. The constructor must finish changing a shape before it takes
// that shape's bytes; a later change would alter the expected picture but not the file.
struct Fixture {
  IconImageShape small;  // 16 x 16, 4 bits, masked
  // Differs from small in its depth, set in the constructor. Two images of one size in a group are
  // what force the depth into the output names.
  IconImageShape small8;
  IconImageShape rgba;   // 8 x 8, 32 bits with alpha
  IconImageShape arrow;  // the cursor: 16 x 16, 1 bit
  Bytes png;
  // Five 8-bit pixels do not fill a multiple of four bytes, so the stored rows carry padding that
  // a reader has to skip.
  DibBuilder bitmap{5, 3, 8};
  test::BuiltPe pe;

  explicit Fixture(bool is64) {
    small8.bitCount = 8;
    rgba.width = rgba.height = 8;
    rgba.bitCount = 32;
    // Called with a byte index, not a pixel index, and the low byte of the result counts. The
    // alpha bytes this gives run from 16 to 253, so an alpha taken from the mask, which is 0 or
    // 255, cannot pass for them.
    rgba.pixel = [](std::int64_t i, std::int64_t row) {
      return static_cast<std::uint32_t>(i * 29 + row * 7 + 1);
    };
    arrow.bitCount = 1;
    // x and y land in separate bytes, so no two of the 400 pixels are alike.
    png = test::RgbaPng(20, 20, [](std::uint32_t x, std::uint32_t y) {
      return x << 24 | y << 16 | 0x3380u;
    });
    // A full table of 256 entries takes 1024 bytes; the resource compiler test adds that number
    // into its pixel offset.
    bitmap.ClrUsed(256);
    // An RT_CURSOR resource starts with its hotspot as two little-endian 16-bit numbers, here 3
    // and 4, ahead of the image. The size in the group entry therefore includes these four bytes.
    Bytes cursor = {3, 0, 4, 0};
    const Bytes arrowBytes = test::IconImageBytes(arrow);
    cursor.insert(cursor.end(), arrowBytes.begin(), arrowBytes.end());
    auto size = [](const Bytes& b) {
      return static_cast<std::uint32_t>(b.size());
    };
    const Bytes s = test::IconImageBytes(small);
    const Bytes s8 = test::IconImageBytes(small8);
    const Bytes r = test::IconImageBytes(rgba);
    // Rows are type, name, language and data: 2 is a bitmap, 3 an icon image, 14 an icon group, 1
    // a cursor image, 12 a cursor group. The last number of a group entry is the id of the image
    // it refers to. Keep the order: RefusalsInWords finds the cursor group as entry 9, counted
    // from 0.
    pe = test::BuildPe(
        {
            {2, 101, 1033, bitmap.Bytes()},
            {2, "LOGO", 1031, bitmap.Bytes()},
            {2, "LOGO", 1033, bitmap.Bytes()},
            {3, 1, 1033, s},
            {3, 2, 1033, s8},
            {3, 3, 1033, r},
            {3, 4, 1033, png},
            {14, "MAIN", 1033,
             test::GroupBytes({{16, 16, 4, size(s), 1},
                               {16, 16, 8, size(s8), 2},
                               {8, 8, 32, size(r), 3},
                               {20, 20, 32, size(png), 4}},
                              false)},
            {1, 7, 1033, cursor},
            {12, 9, 1033,
             test::GroupBytes({{16, 16, 1, size(cursor), 7}}, true)},
        },
        is64);
  }
};

// A set makes the comparison independent of the order in which the folder lists its files. The
// iterator throws if dir does not exist, which fails the test.
std::set<std::string> Names(const std::filesystem::path& dir) {
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    names.insert(e.path().filename().string());
  return names;
}

TEST(Extract, EveryPictureOfAProgram) {
  for (const bool is64 : {false, true}) {
    SCOPED_TRACE(is64 ? "PE32+" : "PE32");
    // A new folder for each format, so that pictures left by the PE32 pass cannot satisfy the
    // PE32+ pass.
    const test::TempDir dir;
    const Fixture f(is64);
    const std::string in = dir.Write("app.exe", f.pe.file);
    const auto out = dir.path() / "out";
    const RunResult r = Dibtool({"extract", "-q", "-o", out.string(), in});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // The language appears where one name exists in two languages, and the depth where two images
    // of a group share a size. Icons and cursors go by their group's name: the cursor is 9, not 7,
    // the id of its image.
    const std::set<std::string> want = {
        "app.exe-bitmap-101.png",           "app.exe-bitmap-LOGO-1031.png",
        "app.exe-bitmap-LOGO-1033.png",     "app.exe-icon-MAIN-16x16-4bit.png",
        "app.exe-icon-MAIN-16x16-8bit.png", "app.exe-icon-MAIN-8x8.png",
        "app.exe-icon-MAIN-20x20.png",      "app.exe-cursor-9-16x16.png",
    };
    EXPECT_EQ(Names(out), want);

    // The bitmap through its palette, opaque.
    ExpectIndexed((out / "app.exe-bitmap-101.png").string(), f.bitmap,
                  [](std::int64_t, std::int64_t) { return 255; });
    // Icons and the cursor: the mask as alpha.
    const std::pair<const char*, const IconImageShape*> masked[] = {
        {"app.exe-icon-MAIN-16x16-4bit.png", &f.small},
        {"app.exe-icon-MAIN-16x16-8bit.png", &f.small8},
        {"app.exe-cursor-9-16x16.png", &f.arrow}};
    for (const auto& m : masked) {
      const IconImageShape* shape = m.second;
      ExpectIndexed((out / m.first).string(), test::IconPicture(*shape),
                    [shape](std::int64_t x, std::int64_t row) {
                      // A set AND mask bit lets the background show through, hence alpha 0.
                      return shape->mask(x, row) ? 0 : 255;
                    });
    }
    // The 32-bit icon keeps its own alpha, whatever its mask says.
    const PngFile rgba = ReadPng((out / "app.exe-icon-MAIN-8x8.png").string());
    ASSERT_TRUE(rgba.ok) << rgba.error;
    // PNG colour type 6 is truecolour with an alpha channel.
    EXPECT_EQ(rgba.colourType, 6);
    int wrong = 0;
    for (std::uint32_t y = 0; y < 8; ++y)
      for (std::uint32_t x = 0; x < 8; ++x) {
        const std::int64_t row = 7 - y;
        // Pixels are stored blue, green, red, alpha, so k = 3 is the alpha. For x = 7 in row 7
        // that is byte 31: 31 * 29 + 7 * 7 + 1 = 949, whose low byte is 181.
        auto byte = [&](std::uint32_t k) {
          return static_cast<std::uint8_t>(f.rgba.pixel(4 * x + k, row));
        };
        const std::uint32_t colour = std::uint32_t{byte(2)} << 16 |
                                     std::uint32_t{byte(1)} << 8 | byte(0);
        wrong += rgba.alpha[y * 8 + x] != byte(3);
        // Colour is left out of the comparison where alpha is 0, since such a pixel shows nothing.
        wrong += byte(3) != 0 && rgba.Pixel(x, y) != colour;
      }
    EXPECT_EQ(wrong, 0);
    // The PNG image as it was stored.
    EXPECT_EQ(ReadBytes(out / "app.exe-icon-MAIN-20x20.png"), f.png);
  }
}

TEST(Extract, LargestImageOfEachGroup) {
  const test::TempDir dir;
  const Fixture f(false);
  const std::string in = dir.Write("app.dll", f.pe.file);
  const auto out = dir.path() / "out";
  const RunResult r =
      Dibtool({"extract", "-q", "--largest", "-o", out.string(), in});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // The choice is made within a group: MAIN shrinks to its 20x20 image, while the bitmaps all
  // stay, both languages of LOGO included.
  const std::set<std::string> want = {
      "app.dll-bitmap-101.png", "app.dll-bitmap-LOGO-1031.png",
      "app.dll-bitmap-LOGO-1033.png", "app.dll-icon-MAIN-20x20.png",
      "app.dll-cursor-9-16x16.png"};
  EXPECT_EQ(Names(out), want);
}

TEST(Extract, IconAndCursorFiles) {
  const test::TempDir dir;
  const Fixture f(false);
  const std::string ico = dir.Write(
      "a.ico", test::IconFileBytes({{test::IconImageBytes(f.small), 16, 16, 4},
                                    {f.png, 20, 20, 32}},
                                   false));
  // A cursor file keeps the hotspot (3, 4) in its directory entry, so the image bytes go in
  // without the four-byte prefix that the resource form needs.
  const std::string cur = dir.Write(
      "b.cur", test::IconFileBytes(
                   {{test::IconImageBytes(f.arrow), 16, 16, 1, 3, 4}}, true));
  const auto out = dir.path() / "out";
  // Both files hold a 16x16 picture; the input's file name at the front of the output name keeps
  // them apart in one folder.
  const RunResult r = Dibtool({"extract", "-q", "-o", out.string(), ico, cur});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(Names(out),
            (std::set<std::string>{"a.ico-16x16.png", "a.ico-20x20.png",
                                   "b.cur-16x16.png"}));
  ExpectIndexed((out / "a.ico-16x16.png").string(), test::IconPicture(f.small),
                [&](std::int64_t x, std::int64_t row) {
                  return f.small.mask(x, row) ? 0 : 255;
                });

  const RunResult info = Dibtool({"info", ico, cur});
  EXPECT_EQ(info.exitCode, 0) << info.err;
  EXPECT_NE(info.out.find("a.ico: an icon file of 2 images: 16x16 4-bit "
                          "20x20 PNG"),
            std::string::npos)
      << info.out;
  EXPECT_NE(info.out.find("b.cur: a cursor file of 1 images: 16x16 1-bit"),
            std::string::npos)
      << info.out;
}

TEST(Extract, RefusalsInWords) {
  const test::TempDir dir;
  Fixture f(false);
  // The cursor group names image 8, which the file lacks.
  test::BuiltPe missing = f.pe;
  // The group header takes 6 bytes, and the image id is the last two bytes of a 14-byte entry, at
  // offset 12. This turns id 7 into 8.
  test::PatchLE(missing.file, missing.dataOffsets[9] + 6 + 12, 8, 2);
  // A name directory that loops to the root.
  test::BuiltPe loop = f.pe;
  // Past the 16-byte directory header, the second half of the first entry is its offset. The high
  // bit marks a subdirectory and the other bits count from the start of the resources, so
  // 0x80000000 means the directory at 0, the one the message names.
  test::PatchLE(loop.file, loop.rsrcFile + loop.directories[1] + 16 + 4,
                0x80000000u, 4);
  const std::string a = dir.Write("missing.exe", missing.file);
  const std::string b = dir.Write("loop.exe", loop.file);
  const std::string c = dir.Write("text.txt", {'h', 'i', '\n'});
  const auto out = dir.path() / "out";
  // Run without -q, because the summary on standard output is checked below.
  const RunResult r = Dibtool({"extract", "-o", out.string(), a, b, c});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("missing.exe: RT_GROUP_CURSOR 9 (language 1033) image "
                       "8: no RT_CURSOR 8 in the file"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("loop.exe: a resource directory at 0x0 is reached "
                       "twice (a loop in the resource directory)"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("text.txt: not a PE file"), std::string::npos) << r.err;
  // The rest of missing.exe is written; the summary counts the refusal.
  EXPECT_EQ(Names(out).size(), 7u);
  // All of these come from missing.exe: three bitmaps, four icons and the refused cursor, which
  // counts as found but not as written. The other two inputs add to the file count alone.
  EXPECT_NE(r.out.find("8 pictures found in 3 files, 7 written"),
            std::string::npos)
      << r.out;

  EXPECT_EQ(Dibtool({"extract", a}).exitCode, 2);  // no -o
  // A mistake on the command line gives status 2, while a refused file or picture gives 1.
  EXPECT_EQ(Dibtool({"info", "--largest", a}).exitCode, 2);
}

TEST(Extract, ProgramTheResourceCompilerMade) {
  const std::string windres = DIB_WINDRES;
  const std::string cc = DIB_MINGW_CC;
  // An empty path means the build was given no such tool. The test then reports that through
  // CorpusMissing and stops before writing anything.
  if (windres.empty() || cc.empty()) {
    test::CorpusMissing(
        "no i686-w64-mingw32-windres or -gcc (bash scripts/deps.sh --all)");
    return;
  }
  const test::TempDir dir;
  const Fixture f(false);
  const Bytes dib = f.bitmap.Bytes();
  // A bitmap resource has no file header, so a .bmp needs one put in front. The pixels start after
  // 14 bytes of file header, 40 of info header and 1024 of colour table, at 1078.
  Bytes bmp = format::FileHeaderBytes(
      static_cast<std::uint32_t>(14 + dib.size()), 14 + 40 + 1024);
  bmp.insert(bmp.end(), dib.begin(), dib.end());
  dir.Write("a.bmp", bmp);
  // The 8-bit icon is left out, so no two images share a size and the expected names carry no
  // depth.
  dir.Write("b.ico",
            test::IconFileBytes({{test::IconImageBytes(f.small), 16, 16, 4},
                                 {test::IconImageBytes(f.rgba), 8, 8, 32},
                                 {f.png, 20, 20, 32}},
                                false));
  dir.Write("c.cur",
            test::IconFileBytes(
                {{test::IconImageBytes(f.arrow), 16, 16, 1, 3, 4}}, true));
  const std::string rc =
      "101 BITMAP \"a.bmp\"\n1 ICON \"b.ico\"\nPOINTER CURSOR \"c.cur\"\n";
  dir.Write("r.rc", Bytes(rc.begin(), rc.end()));
  const std::string main = "int main(void) { return 0; }\n";
  dir.Write("m.c", Bytes(main.begin(), main.end()));
  const std::string d = dir.path().string();
  // The script and the outputs are named relative to the folder, so the cd must come first. The &&
  // chain stops at the first step that fails, and its status reaches the ASSERT.
  const std::string build = "cd '" + d + "' && '" + windres +
                            "' -i r.rc -o r.o && '" + cc +
                            "' -o prog.exe m.c r.o";
  ASSERT_EQ(std::system(build.c_str()), 0) << build;
  const auto out = dir.path() / "out";
  const RunResult r =
      Dibtool({"extract", "-q", "-o", out.string(), d + "/prog.exe"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(Names(out), (std::set<std::string>{
                            "prog.exe-bitmap-101.png",
                            "prog.exe-icon-1-16x16.png",
                            "prog.exe-icon-1-8x8.png",
                            "prog.exe-icon-1-20x20.png",
                            "prog.exe-cursor-POINTER-16x16.png",
                        }));
  ExpectIndexed((out / "prog.exe-bitmap-101.png").string(), f.bitmap,
                [](std::int64_t, std::int64_t) { return 255; });
  ExpectIndexed((out / "prog.exe-icon-1-16x16.png").string(),
                test::IconPicture(f.small),
                [&f](std::int64_t x, std::int64_t row) {
                  return f.small.mask(x, row) ? 0 : 255;
                });
  // The resource compiler moves the hotspot from the .cur directory to the front of the image
  // data. A matching picture shows that extract skips it in a file the test's own builder did not
  // lay out.
  ExpectIndexed((out / "prog.exe-cursor-POINTER-16x16.png").string(),
                test::IconPicture(f.arrow),
                [&f](std::int64_t x, std::int64_t row) {
                  return f.arrow.mask(x, row) ? 0 : 255;
                });
  EXPECT_EQ(ReadBytes(out / "prog.exe-icon-1-20x20.png"), f.png);
}

TEST(Extract, InfoListsResources) {
  const test::TempDir dir;
  const Fixture f(true);
  const std::string in = dir.Write("app.exe", f.pe.file);
  const RunResult r = Dibtool({"info", in});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("app.exe: a PE32+ file with 10 resources\n"),
            std::string::npos)
      << r.out;
  // 62 bytes are a 6-byte header and four entries of 14. The numbers in brackets are the image
  // ids. The PNG image is listed with the depth from its group entry, where info on an .ico file
  // says PNG.
  EXPECT_NE(r.out.find("app.exe: RT_GROUP_ICON MAIN, language 1033, 62 bytes: "
                       "16x16 4-bit (1) 16x16 8-bit (2) 8x8 32-bit (3) "
                       "20x20 32-bit (4)\n"),
            std::string::npos)
      << r.out;
  // The match ends at the comma, so the size of the bitmap is left open; the language shows that
  // the two LOGO bitmaps are told apart.
  EXPECT_NE(r.out.find("app.exe: RT_BITMAP LOGO, language 1031,"),
            std::string::npos)
      << r.out;
}

}  // namespace
}  // namespace dib::e2e
