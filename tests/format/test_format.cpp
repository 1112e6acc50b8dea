// test_format.cpp: the format leaf's headers written and parsed back for
// every version, the refusals of headers that cannot be parsed, and the
// row size at its edges. The writer and the parser are separate code, so a
// field put at the wrong offset or in the wrong version's layout shows as
// a field that does not come back.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "format/bytes.h"
#include "format/header.h"
#include "format/parse.h"
#include "format/write.h"

namespace dib::format {
namespace {

Bytes View(const std::vector<std::uint8_t>& b) {
  return Bytes{b.data(), b.size()};
}

// A header with every field set to something no default holds.
InfoHeader Distinct(std::uint32_t size) {
  InfoHeader h;
  h.size = size;
  h.width = 40000;  // past 16 signed bits: OS/2 1.x keeps it unsigned
  h.height = -300;
  h.planes = 3;
  h.bitCount = 24;
  h.compression = 7;
  h.sizeImage = 0x01020304;
  h.xPelsPerMeter = -5;
  h.yPelsPerMeter = 77;
  h.clrUsed = 0x11223344;
  h.clrImportant = 9;
  h.masks = {0xF00, 0xF0, 0xF, 0xF000};
  return h;
}

TEST(Format, EveryVersionComesBackAsWritten) {
  for (const std::uint32_t size : {12u, 16u, 40u, 52u, 56u, 64u, 108u, 124u}) {
    SCOPED_TRACE("header of " + std::to_string(size) + " bytes");
    const InfoHeader in = Distinct(size);
    const std::vector<std::uint8_t> bytes = InfoHeaderBytes(in);
    ASSERT_EQ(bytes.size(), size);
    const Result<InfoHeader> parsed = ParseInfoHeader(View(bytes));
    ASSERT_TRUE(parsed.ok()) << parsed.reason();
    const InfoHeader& out = parsed.value();
    EXPECT_EQ(out.size, size);
    EXPECT_EQ(out.planes, in.planes);
    EXPECT_EQ(out.bitCount, in.bitCount);
    if (size == 12) {
      // 16-bit sizes: the height's low 16 bits, read unsigned.
      EXPECT_EQ(out.width, 40000);
      EXPECT_EQ(out.height, 65536 - 300);
    } else {
      EXPECT_EQ(out.width, in.width);
      EXPECT_EQ(out.height, in.height);
    }
    // Fields a version leaves out read as 0, not as a default header's.
    const bool fields40 = size >= 40;  // the 40-byte header's fields
    EXPECT_EQ(out.compression, fields40 ? in.compression : 0u);
    EXPECT_EQ(out.sizeImage, fields40 ? in.sizeImage : 0u);
    EXPECT_EQ(out.xPelsPerMeter, fields40 ? in.xPelsPerMeter : 0);
    EXPECT_EQ(out.yPelsPerMeter, fields40 ? in.yPelsPerMeter : 0);
    EXPECT_EQ(out.clrUsed, fields40 ? in.clrUsed : 0u);
    EXPECT_EQ(out.clrImportant, fields40 ? in.clrImportant : 0u);
    const int masks = MasksInHeader(size);
    EXPECT_EQ(masks, size == 52 ? 3 : size >= 56 && size != 64 ? 4 : 0);
    for (int i = 0; i < 4; ++i) {
      const auto at = static_cast<std::size_t>(i);
      EXPECT_EQ(out.masks[at], i < masks ? in.masks[at] : 0u) << "mask " << i;
    }
    // Past the version's last field (an OS/2 2.x header's own fields, a
    // V4 or V5 header's colour space) every byte is 0.
    const std::size_t end = size == 12 ? 12
                            : size < 40
                                ? 16
                                : 40 + 4 * static_cast<std::size_t>(masks);
    for (std::size_t i = end; i < bytes.size(); ++i)
      EXPECT_EQ(bytes[i], 0) << "byte " << i;
  }
}

// A test may claim one size in another's layout; the claim is written as
// it stands and the layout decides the bytes.
TEST(Format, LayoutAndClaimAreSeparate) {
  InfoHeader h = Distinct(12);
  const std::vector<std::uint8_t> bytes = InfoHeaderBytes(h, 40);
  ASSERT_EQ(bytes.size(), 40u);
  EXPECT_EQ(ClaimedHeaderSize(View(bytes)), 12u);
  EXPECT_EQ(Le32(bytes.data() + 4), 40000u);
  EXPECT_EQ(Le32(bytes.data() + 32), h.clrUsed);
}

TEST(Format, HeadersThatCannotBeParsedSaySo) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    std::string want;
  };
  std::vector<std::uint8_t> v5 = InfoHeaderBytes(Distinct(124));
  v5.resize(123);
  std::vector<std::uint8_t> odd = InfoHeaderBytes(Distinct(40));
  odd[0] = 66;
  const Case cases[] = {
      {"three bytes", {40, 0, 0}, "the file ends before its info header"},
      {"a size no version has", odd,
       "an info header of 66 bytes, a size no DIB version has; save the "
       "picture again as BMP with another program"},
      {"a V5 header a byte short", v5,
       "the file ends inside its V5 header (124 bytes): 123 of its 124 bytes "
       "are there; the file is cut short"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Result<InfoHeader> parsed = ParseInfoHeader(View(c.bytes));
    ASSERT_FALSE(parsed.ok());
    EXPECT_EQ(parsed.reason(), c.want);
  }
}

TEST(Format, FileHeaderComesBackAsWritten) {
  const std::vector<std::uint8_t> bytes = FileHeaderBytes(0x12345678, 1078);
  ASSERT_EQ(bytes.size(), kFileHeaderBytes);
  EXPECT_EQ(bytes[0], 'B');
  EXPECT_EQ(bytes[1], 'M');
  const FileHeader f = ParseFileHeader(View(bytes));
  EXPECT_EQ(f.fileSize, 0x12345678u);
  EXPECT_EQ(f.bitsOffset, 1078u);
}

TEST(Format, RowsArePaddedTo32Bits) {
  struct Case {
    std::int64_t bits, width, want;
  };
  const Case cases[] = {
      {1, 1, 4},   {1, 32, 4}, {1, 33, 8},         {2, 17, 8},
      {4, 9, 8},   {8, 5, 8},  {24, 1, 4},         {24, 21844, 65532},
      {32, 3, 12}, {16, 0, 0}, {24, 32767, 98304}, {1, 32767, 4096},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RowBytes(c.bits, c.width), c.want)
        << c.bits << " bits, " << c.width << " wide";
  }
}

}  // namespace
}  // namespace dib::format
