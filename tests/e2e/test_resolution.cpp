// The resolution a file's header gives reaches the PNG as its pHYs chunk,
// in pixels a metre, for a file that goes to the module as it is and for
// one converted through a packed copy; a resolution of 0 or below in
// either direction says nothing, and the PNG has no pHYs.
#include <gtest/gtest.h>
#include <png.h>

#include <cstdio>

#include "e2e.h"
#include "format/write.h"
#include "png_read.h"
#include "tests/support/dib_builder.h"

namespace dib::e2e {
namespace {

struct Phys {
  bool present = false;
  png_uint_32 x = 0, y = 0;
  int unit = -1;
};

// The pHYs chunk as libpng reads it (with its CRC checked).
Phys ReadPhys(const std::string& path) {
  Phys phys;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr)
    return phys;
  png_structp png =
      png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png)) == 0) {
    png_init_io(png, f);
    png_read_info(png, info);
    phys.present = png_get_pHYs(png, info, &phys.x, &phys.y, &phys.unit) != 0;
  }
  png_destroy_read_struct(&png, &info, nullptr);
  std::fclose(f);
  return phys;
}

TEST(Resolution, HeaderResolutionBecomesPhys) {
  struct Case {
    const char* name;
    std::int32_t x, y;
    bool bmp;  // with a BM file header in front: converted through a copy
    bool want;
  };
  const Case cases[] = {
      {"300 dpi", 11811, 11811, false, true},
      {"unequal", 3780, 1890, false, true},
      {"unequal, BMP", 3780, 1890, true, true},
      {"none", 0, 0, false, false},
      {"x only", 2835, 0, false, false},
      {"negative", -2835, 2835, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    for (const int bits : {1, 4, 8, 24}) {
      SCOPED_TRACE(bits);
      test::DibBuilder b(5, 3, static_cast<std::uint16_t>(bits));
      b.fields().xPelsPerMeter = c.x;
      b.fields().yPelsPerMeter = c.y;
      std::vector<std::uint8_t> bytes = b.Bytes();
      if (c.bmp) {
        // "BM", the file's size, two reserved words, the pixels' offset.
        const auto size = static_cast<std::uint32_t>(bytes.size() + 14);
        const auto offset = static_cast<std::uint32_t>(14 + b.PixelOffset());
        const std::vector<std::uint8_t> head =
            format::FileHeaderBytes(size, offset);
        bytes.insert(bytes.begin(), head.begin(), head.end());
      }
      const std::string in = dir.Write("in.bmp", bytes);
      const std::string out = (dir.path() / "out.png").string();
      std::filesystem::remove(out);
      const RunResult r = Dibtool({"topng", "-q", in, out});
      ASSERT_EQ(r.exitCode, 0) << r.err;
      const PngFile decoded = ReadPng(out);
      ASSERT_TRUE(decoded.ok) << decoded.error;
      const Phys phys = ReadPhys(out);
      EXPECT_EQ(phys.present, c.want);
      if (c.want) {
        EXPECT_EQ(phys.x, static_cast<png_uint_32>(c.x));
        EXPECT_EQ(phys.y, static_cast<png_uint_32>(c.y));
        EXPECT_EQ(phys.unit, PNG_RESOLUTION_METER);
      }
    }
  }
}

}  // namespace
}  // namespace dib::e2e
