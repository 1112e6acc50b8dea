// The check of the module's report before any buffer is made: each
// refusal carries its dib_code as well as its words, and a report that
// passes gives buffers of the sizes READBITMAP writes. Most refusals need
// a module that misreports, so the report is made up here.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "load/import.h"

namespace dibload {
namespace {

using dib::format::InfoHeader;

InfoHeader Header(std::int64_t width, std::int64_t height, int bits) {
  InfoHeader h;
  h.width = width;
  h.height = height;
  h.bitCount = static_cast<std::uint16_t>(bits);
  return h;
}

// What a module that reads the header as it stands reports.
ModuleReport Report(const InfoHeader& h) {
  ModuleReport r;
  r.valid = DIB_OK;
  r.status = DIB_OK;
  r.info.width = static_cast<std::int16_t>(h.width);
  r.info.height = static_cast<std::int16_t>(h.height);
  r.info.depth = static_cast<std::int16_t>(h.bitCount == 4 ? 8 : h.bitCount);
  return r;
}

// 40 bytes of header, a table of 256 entries, two rows of 4 bytes.
constexpr std::size_t kWhole8Bit = 40 + 1024 + 8;

struct RefusalCase {
  const char* name;
  InfoHeader header;
  ModuleReport report;
  std::size_t fileBytes;
  int code;
  std::string words;
};

std::vector<RefusalCase> Refusals() {
  const InfoHeader plain = Header(4, 2, 8);
  std::vector<RefusalCase> cases;
  {
    ModuleReport r = Report(plain);
    r.valid = DIB_NOT_READABLE;
    cases.push_back({"GETBITMAPVALID refuses", plain, r, kWhole8Bit,
                     DIB_LOAD_MODULE_FAILED,
                     "the module refuses the packed copy: GETBITMAPVALID: " +
                         StatusWords(DIB_NOT_READABLE)});
  }
  {
    ModuleReport r = Report(plain);
    r.status = DIB_BAD_IMAGE;
    cases.push_back({"GETBITMAPINFO fails", plain, r, kWhole8Bit,
                     DIB_LOAD_MODULE_FAILED,
                     "GETBITMAPINFO: " + StatusWords(DIB_BAD_IMAGE)});
  }
  {
    InfoHeader h = plain;
    h.compression = 1;
    cases.push_back({"an RLE header", h, Report(h), kWhole8Bit,
                     DIB_LOAD_MODULE_FAILED,
                     "the copy for the module is not a plain packed DIB; not "
                     "converted (please report this file)"});
  }
  {
    const InfoHeader h = Header(40000, 2, 8);
    cases.push_back({"wider than 16 bits", h, Report(h), 1u << 20,
                     DIB_LOAD_TOO_LARGE,
                     "40000 x 2 is larger than the module's 16-bit geometry "
                     "(32767 x 32767)"});
  }
  {
    ModuleReport r = Report(plain);
    r.info.depth = 24;
    cases.push_back({"another depth", plain, r, kWhole8Bit,
                     DIB_LOAD_MODULE_FAILED,
                     "the module reports depth 24 for an 8-bit file"});
  }
  {
    const InfoHeader h = Header(21846, 1, 24);
    cases.push_back({"rows over 65535 bytes", h, Report(h), 1u << 20,
                     DIB_LOAD_TOO_LARGE,
                     "rows of 65540 bytes are longer than the module's 16-bit "
                     "stride (65535)"});
  }
  cases.push_back({"one byte short", plain, Report(plain), kWhole8Bit - 1,
                   DIB_LOAD_DAMAGED,
                   "truncated: the file holds 1071 bytes, its header needs "
                   "1072"});
  return cases;
}

TEST(SizeBuffers, EachRefusalHasItsCodeAndWords) {
  for (const RefusalCase& c : Refusals()) {
    SCOPED_TRACE(c.name);
    const auto layout = SizeBuffers(c.header, c.report, c.fileBytes);
    ASSERT_FALSE(layout.ok());
    EXPECT_EQ(layout.code(), c.code);
    EXPECT_EQ(layout.reason(), c.words);
  }
}

TEST(SizeBuffers, LayoutIsWhatReadBitmapWrites) {
  struct Case {
    const char* name;
    InfoHeader header;
    std::size_t fileBytes;
    int depth;
    std::size_t stride, tableEntries, pixelBytes;
  };
  InfoHeader fourBit = Header(5, 3, 4);
  fourBit.clrUsed = 3;  // the table is read whole; the picture uses 16
  InfoHeader bigTable = Header(4, 2, 1);
  bigTable.clrUsed = 5;  // more entries than 1 bit names: all are written
  const Case cases[] = {
      {"8-bit", Header(4, 2, 8), kWhole8Bit, 8, 4, 256, 8},
      {"4-bit arrives one index a byte", fourBit, 40 + 12 + 4 * 3, 8, 8, 16,
       24},
      {"1-bit with a table of 5", bigTable, 40 + 20 + 8, 1, 4, 5, 8},
      {"24-bit has no table", Header(3, 2, 24), 40 + 24, 24, 12, 0, 24},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto layout = SizeBuffers(c.header, Report(c.header), c.fileBytes);
    ASSERT_TRUE(layout.ok()) << layout.reason();
    EXPECT_EQ(layout->width, c.header.width);
    EXPECT_EQ(layout->height, c.header.height);
    EXPECT_EQ(layout->fileBits, c.header.bitCount);
    EXPECT_EQ(layout->depth, c.depth);
    EXPECT_EQ(layout->stride, c.stride);
    EXPECT_EQ(layout->tableEntries, c.tableEntries);
    EXPECT_EQ(layout->pixelBytes, c.pixelBytes);
  }
}

}  // namespace
}  // namespace dibload
