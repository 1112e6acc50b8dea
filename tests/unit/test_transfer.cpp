// test_transfer.cpp: ReadBitmap and ExpandFourBitRows. Every transfer goes
// into host buffers sized the way a host sizes them from GETBITMAPINFO's
// report (reported height x stride, stride the row size of the reported
// width and depth, a colour buffer of 4 x 2^bits for depths up to 8), each
// prefilled with a "prior" byte and followed by guard bytes. The oracle is
// the file itself: a byte lands in the host's buffer exactly when the read
// that covers it reaches it in the file; every other byte keeps the prior.
#include "dib/transfer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "common/narrow.h"
#include "common/status.h"
#include "dib/header.h"
#include "tests/support/corpus.h"
#include "tests/support/dib_builder.h"
#include "tests/support/host_file.h"
#include "tests/support/temp_dir.h"
#ifdef WINKERNEL_FAULT_SEAM
#include "winkernel/testing.h"
#endif

namespace dib::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint8_t kPrior = 0xEE;  // no widened pixel (0..15) equals it
constexpr std::uint8_t kGuardByte = 0xC7;
constexpr std::size_t kGuard = 64;
constexpr std::uint16_t kZeroedBefore = 0x1234;
constexpr std::uint16_t kUntouched = 0x5678;

// The file bytes of a builder, stopping after `limit` bytes (all of them when
// limit is negative). Generated lazily, so a header may claim rows far larger
// than the file that holds them.
Bytes FileBytes(const DibBuilder& dib, std::int64_t limit = -1) {
  Bytes out = HeaderBytes(dib.fields());
  const auto full = [&] { return limit >= 0 && std::ssize(out) >= limit; };
  for (std::int64_t i = 0; i < dib.tableBytes() && !full(); ++i)
    out.push_back(DibBuilder::TableByte(i));
  const std::int64_t rowBytes = dib.rowBytes();
  for (std::int64_t row = 0; row < dib.rowsInFile() && !full(); ++row)
    for (std::int64_t i = 0; i < rowBytes && !full(); ++i)
      out.push_back(dib.RowByte(row, i));
  if (limit >= 0 && std::ssize(out) > limit)
    out.resize(static_cast<std::size_t>(limit));
  return out;
}

// What a host prepares from GETBITMAPINFO's report.
struct HostSizes {
  std::int64_t pixelBytes;
  std::uint16_t stride;
  std::int64_t colourBytes;
};

HostSizes SizesFromReport(const InfoRecord& info, std::uint16_t fileBits) {
  const std::int64_t width = info.width;
  const std::int64_t height = info.height;
  const auto depth = static_cast<std::uint16_t>(info.depth);
  const std::uint16_t stride =
      width > 0 ? Low16(RowBytes(depth, width)) : std::uint16_t{0};
  const std::int64_t rows = std::max<std::int64_t>(height, 0);
  // The colour buffer comes from the file's depth: a full table for up to 8
  // bits, none for 24, 256 entries otherwise.
  const std::int64_t colours = fileBits == 24  ? 0
                               : fileBits <= 8 ? std::int64_t{4} << fileBits
                                               : 1024;
  return {rows * stride, stride, colours};
}

HostSizes AskHost(const std::string& path, std::uint16_t fileBits) {
  HostFile file(path);
  InfoRecord info{};
  // The compression verdict does not matter here; the report is filled.
  static_cast<void>(read::GetBitmapInfo(file.handle(), &info));
  return SizesFromReport(info, fileBits);
}

Bytes Prefilled(std::int64_t bytes) {
  Bytes b(static_cast<std::size_t>(bytes) + kGuard, kGuardByte);
  std::fill_n(b.begin(), bytes, kPrior);
  return b;
}

struct Outcome {
  std::int32_t result = 0;
  Bytes pixels;
  Bytes colours;
  std::uint16_t zeroed = 0;  // offset 20 after the call
  bool closedAfter = false;
  bool hostBytesIntact = false;
};

// One READBITMAP worker call on a closed record, as a host makes it.
Outcome Transfer(const std::string& path, const HostSizes& sizes) {
  Outcome out;
  out.pixels = Prefilled(sizes.pixelBytes);
  out.colours = Prefilled(sizes.colourBytes);
  const BITMAPINFOHEADER sentinel{};
  ImageRecord image{};
  image.pixels = out.pixels.data();
  image.left = 1;
  image.top = 2;
  image.right = 3;
  image.bottom = 4;
  image.stride = sizes.stride;
  image.colours = reinterpret_cast<RGBQUAD*>(out.colours.data());
  image.untouched = kUntouched;
  image.zeroed = kZeroedBefore;
  image.header = &sentinel;
  CallbackRecord callbacks{};
  HostFile file(path);
  out.result = ToHost(read::ReadBitmap(file.handle(), &image, &callbacks));
  out.closedAfter = file.fileHandle() == -1;
  out.hostBytesIntact = file.HostBytesIntact();

  // Nothing but offset 20 of the record changes. Packed fields are copied
  // out before they are compared.
  const std::uint8_t* pixels = image.pixels;
  const RGBQUAD* colours = image.colours;
  const std::uint16_t bounds[] = {image.left, image.top, image.right,
                                  image.bottom};
  const std::uint16_t stride = image.stride;
  const std::uint16_t untouched = image.untouched;
  const BITMAPINFOHEADER* header = image.header;
  EXPECT_EQ(pixels, out.pixels.data());
  EXPECT_EQ(static_cast<const void*>(colours), out.colours.data());
  EXPECT_EQ(bounds[0], 1);
  EXPECT_EQ(bounds[1], 2);
  EXPECT_EQ(bounds[2], 3);
  EXPECT_EQ(bounds[3], 4);
  EXPECT_EQ(stride, sizes.stride);
  EXPECT_EQ(untouched, kUntouched);
  EXPECT_EQ(header, &sentinel);
  out.zeroed = image.zeroed;
  return out;
}

void ExpectGuardsIntact(const Outcome& out, const HostSizes& sizes) {
  for (std::size_t i = 0; i < kGuard; ++i) {
    ASSERT_EQ(out.pixels[static_cast<std::size_t>(sizes.pixelBytes) + i],
              kGuardByte)
        << "pixel guard byte " << i << " overwritten";
    ASSERT_EQ(out.colours[static_cast<std::size_t>(sizes.colourBytes) + i],
              kGuardByte)
        << "colour guard byte " << i << " overwritten";
  }
}

// The file's byte at offset, or the host's prior byte when the file ends
// first (no read delivers it).
std::uint8_t FileOr(const Bytes& file,
                    std::int64_t offset,
                    std::uint8_t prior) {
  return offset >= 0 && offset < std::ssize(file)
             ? file[static_cast<std::size_t>(offset)]
             : prior;
}

struct Want {
  std::int64_t colourBytes;   // copied from file offset 40
  std::int64_t rowsAt;        // file offset of the first row
  std::int64_t rows;          // rows transferred
  std::int64_t pixelsPerRow;  // 4-bit: pixels widened per row
};

// The host's colour buffer after the call.
Bytes WantColours(const Bytes& file, const HostSizes& sizes, const Want& want) {
  Bytes b = Prefilled(sizes.colourBytes);
  for (std::int64_t k = 0; k < want.colourBytes; ++k)
    b[static_cast<std::size_t>(k)] = FileOr(file, 40 + k, kPrior);
  return b;
}

// The host's pixel buffer after the call: rows of `stride` bytes read one
// after another from rowsAt, or for 4 bits rows of the file's row size
// widened one pixel per byte at the 8-bit row size of the pixels placed.
Bytes WantPixels(const Bytes& file,
                 const HostSizes& sizes,
                 const Want& want,
                 std::uint16_t bitCount,
                 std::int64_t fileRowBytes) {
  Bytes b = Prefilled(sizes.pixelBytes);
  if (bitCount != 4) {
    for (std::int64_t i = 0; i < want.rows * sizes.stride; ++i)
      b[static_cast<std::size_t>(i)] = FileOr(file, want.rowsAt + i, kPrior);
    return b;
  }
  const std::int64_t destinationRow = RowBytes(8, want.pixelsPerRow);
  for (std::int64_t r = 0; r < want.rows; ++r) {
    for (std::int64_t j = 0; j < want.pixelsPerRow; ++j) {
      const std::int64_t at = want.rowsAt + r * fileRowBytes + j / 2;
      if (at >= std::ssize(file))
        continue;
      const std::uint8_t pair = file[static_cast<std::size_t>(at)];
      b[static_cast<std::size_t>(r * destinationRow + j)] =
          static_cast<std::uint8_t>(j % 2 == 0 ? pair >> 4 : pair & 0x0F);
    }
  }
  return b;
}

// The first index where two buffers differ, for a readable failure.
std::string FirstDifference(const Bytes& have, const Bytes& want) {
  for (std::size_t i = 0; i < std::min(have.size(), want.size()); ++i) {
    if (have[i] != want[i]) {
      return "byte " + std::to_string(i) + ": have " + std::to_string(have[i]) +
             ", want " + std::to_string(want[i]);
    }
  }
  return have.size() == want.size() ? "" : "sizes differ";
}

class TransferTest : public ::testing::Test {
 protected:
  void SetUp() override {
#ifdef WINKERNEL_FAULT_SEAM
    winkernel::testing::ResetFaults();
    blocksBefore_ = winkernel::testing::LiveGlobalBlocks();
    filesBefore_ = winkernel::testing::OpenFiles();
#endif
  }
  void TearDown() override {
#ifdef WINKERNEL_FAULT_SEAM
    winkernel::testing::ResetFaults();
    EXPECT_EQ(winkernel::testing::LiveGlobalBlocks(), blocksBefore_)
        << "a global block leaked";
    EXPECT_EQ(winkernel::testing::OpenFiles(), filesBefore_)
        << "a file stayed open";
#endif
  }

  // Runs one case end to end and checks every byte of both host buffers.
  void Check(const DibBuilder& dib,
             const Bytes& file,
             const Want& want,
             const HostSizes& sizes) {
    const std::string path = dir_.Write("case.dib", file);
    const Outcome out = Transfer(path, sizes);
    EXPECT_EQ(out.result, 0);
    EXPECT_EQ(out.zeroed, 0);
    EXPECT_TRUE(out.closedAfter) << "the record was left open";
    EXPECT_TRUE(out.hostBytesIntact);
    ExpectGuardsIntact(out, sizes);
    const Bytes wantColours = WantColours(file, sizes, want);
    EXPECT_TRUE(out.colours == wantColours)
        << "colours: " << FirstDifference(out.colours, wantColours);
    const Bytes wantPixels =
        WantPixels(file, sizes, want, dib.fields().bitCount, dib.rowBytes());
    EXPECT_TRUE(out.pixels == wantPixels)
        << "pixels: " << FirstDifference(out.pixels, wantPixels);
  }

  TempDir dir_;
#ifdef WINKERNEL_FAULT_SEAM
  std::size_t blocksBefore_ = 0;
  std::size_t filesBefore_ = 0;
#endif
};

DibBuilder Dib(std::int32_t width, std::int32_t height, std::uint16_t bits) {
  return DibBuilder(width, height, bits);
}

struct Case {
  const char* name;
  DibBuilder dib;
  Want want;
  std::int64_t cutTo = -1;  // the file ends after this many bytes
  int stride = -1;          // a host stride other than the reported one
};

// Files whose geometry fits: the table and rows exactly where the format
// puts them.
TEST_F(TransferTest, TableAndRowsOfFilesThatFit) {
  const Case cases[] = {
      {"8-bit, clrUsed 0: rows at 1064", Dib(7, 3, 8), {1024, 1064, 3, 0}},
      {"8-bit, clrUsed 16: rows at 104",
       Dib(7, 3, 8).ClrUsed(16),
       {64, 104, 3, 0}},
      {"1-bit, clrUsed 0: rows at 48", Dib(13, 3, 1), {8, 48, 3, 0}},
      {"4-bit, clrUsed 0: rows at 104", Dib(9, 3, 4), {64, 104, 3, 9}},
      {"4-bit, clrUsed 3", Dib(9, 3, 4).ClrUsed(3), {12, 52, 3, 9}},
      {"24-bit: no table, rows at 40", Dib(5, 3, 24), {0, 40, 3, 0}},
      {"24-bit, clrUsed 256: still no table",
       Dib(5, 3, 24).ClrUsed(256),
       {0, 40, 3, 0}},
      {"biSize 108: table still at 40",
       Dib(7, 3, 8).Size(108),
       {1024, 1064, 3, 0}},
      {"BI_RLE8: bytes copied raw",
       Dib(7, 3, 8).Compression(BI_RLE8),
       {1024, 1064, 3, 0}},
      {"8-bit width 10: padding bytes copied",
       Dib(10, 2, 8),
       {1024, 1064, 2, 0}},
      {"8-bit, host stride 8 for 12-byte rows: read out of step",
       Dib(10, 3, 8),
       {1024, 1064, 3, 0},
       -1,
       8},
      {"4-bit odd width 7", Dib(7, 2, 4), {64, 104, 2, 7}},
      {"4-bit width 1", Dib(1, 3, 4), {64, 104, 3, 1}},
      {"4-bit width 2", Dib(2, 3, 4), {64, 104, 3, 2}},
      {"4-bit width 3", Dib(3, 3, 4), {64, 104, 3, 3}},
      {"top-down 8-bit: table, no rows", Dib(7, -3, 8), {1024, 1064, 0, 0}},
      {"top-down 4-bit: table, no rows", Dib(9, -3, 4), {64, 104, 0, 9}},
      {"height 0: table, no rows",
       Dib(7, 0, 8).RowsInFile(2),
       {1024, 1064, 0, 0}},
      {"16-bit, clrUsed 0 (Choice: no table)", Dib(5, 3, 16), {0, 40, 3, 0}},
      {"32-bit, clrUsed 2: two entries",
       Dib(5, 3, 32).ClrUsed(2),
       {8, 48, 3, 0}},
      // Files that end early: what no read delivers keeps the prior bytes.
      {"8-bit ending inside row 1",
       Dib(7, 3, 8),
       {1024, 1064, 3, 0},
       1064 + 8 + 5},
      {"24-bit ending inside row 2",
       Dib(5, 3, 24),
       {0, 40, 3, 0},
       40 + 2 * 16 + 7},
      {"1-bit ending inside the table", Dib(13, 3, 1), {8, 48, 3, 0}, 45},
      {"4-bit ending inside row 0 (fresh row buffer)",
       Dib(9, 3, 4),
       {64, 104, 3, 9},
       104 + 2},
      {"4-bit ending inside row 1 (row 0 still in the buffer)",
       Dib(9, 3, 4),
       {64, 104, 3, 9},
       104 + 8 + 3},
      {"4-bit width 3 ending after one byte of row 2",
       Dib(3, 3, 4),
       {64, 104, 3, 3},
       104 + 8 + 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes file = FileBytes(c.dib, c.cutTo);
    HostSizes sizes =
        AskHost(dir_.Write("ask.dib", file), c.dib.fields().bitCount);
    if (c.stride >= 0) {
      sizes.stride = static_cast<std::uint16_t>(c.stride);
      sizes.pixelBytes = c.want.rows * c.stride;
    }
    Check(c.dib, file, c.want, sizes);
  }
}

// Headers that lie: the host's buffers, sized from the report, are never
// overrun, and the file is read where the format puts things.
TEST_F(TransferTest, HeadersThatLieStayInsideTheHostsBuffers) {
  constexpr std::int64_t kNoRows = -1;
  const Case cases[] = {
      // Colour tables longer than the depth allows: the first 2^bits entries
      // (256 for wider depths) are copied, the rows follow the whole table.
      {"8-bit, clrUsed 300", Dib(7, 3, 8).ClrUsed(300), {1024, 1240, 3, 0}},
      {"1-bit, clrUsed 300", Dib(13, 3, 1).ClrUsed(300), {8, 1240, 3, 0}},
      {"4-bit, clrUsed 300", Dib(9, 3, 4).ClrUsed(300), {64, 1240, 3, 9}},
      {"16-bit, clrUsed 300", Dib(5, 3, 16).ClrUsed(300), {1024, 1240, 3, 0}},
      // A depth below 8 other than 1 and 4 indexes 2^bits entries, and a
      // host sizes its buffer for that many: no more are copied.
      {"2-bit, clrUsed 300 (4 entries)",
       Dib(9, 3, 2).ClrUsed(300),
       {16, 1240, 3, 0}},
      {"2-bit, clrUsed 9 (4 entries)", Dib(9, 3, 2).ClrUsed(9), {16, 76, 3, 0}},
      {"2-bit, clrUsed 3 (3 entries)", Dib(9, 3, 2).ClrUsed(3), {12, 52, 3, 0}},
      {"0-bit, clrUsed 5 (1 entry)", Dib(9, 3, 0).ClrUsed(5), {4, 60, 3, 0}},
      {"7-bit, clrUsed 200 (128 entries)",
       Dib(9, 3, 7).ClrUsed(200),
       {512, 840, 3, 0}},
      {"9-bit, clrUsed 300 (256 entries)",
       Dib(9, 3, 9).ClrUsed(300),
       {1024, 1240, 3, 0}},
      // Tables whose end no 32-bit offset reaches: no row is read.
      {"8-bit, clrUsed 0xFFFFFFFF",
       Dib(7, 3, 8).ClrUsed(0xFFFFFFFFu).TableBytes(1100),
       {1024, kNoRows, 0, 0}},
      {"4-bit, clrUsed 0xFFFFFFFF",
       Dib(9, 3, 4).ClrUsed(0xFFFFFFFFu).TableBytes(100),
       {64, kNoRows, 0, 9}},
      {"8-bit, clrUsed 0x40000000 (4n wraps to 0 in 32 bits)",
       Dib(7, 3, 8).ClrUsed(0x40000000u).TableBytes(1100),
       {1024, kNoRows, 0, 0}},
      {"8-bit, clrUsed 0x1FFFFFF0 (rows beyond the file's end)",
       Dib(7, 3, 8).ClrUsed(0x1FFFFFF0u).TableBytes(1100),
       {1024, 40 + 4 * std::int64_t{0x1FFFFFF0}, 3, 0}},
      // Heights beyond 16 bits: the reported height bounds the rows.
      {"8-bit, height 65552 (reported 16)",
       Dib(7, 65552, 8).RowsInFile(20),
       {1024, 1064, 16, 0}},
      {"24-bit, height 65552",
       Dib(5, 65552, 24).RowsInFile(20),
       {0, 40, 16, 0}},
      {"4-bit, height 65552",
       Dib(9, 65552, 4).RowsInFile(20),
       {64, 104, 16, 9}},
      {"8-bit, height 40000 (reported negative)",
       Dib(7, 40000, 8).RowsInFile(3),
       {1024, 1064, 0, 0}},
      {"4-bit, height 40000", Dib(9, 40000, 4).RowsInFile(3), {64, 104, 0, 9}},
      {"8-bit, height -65535 (reported 1, top-down)",
       Dib(7, -65535, 8).RowsInFile(2),
       {1024, 1064, 0, 0}},
      // Widths beyond 16 bits: the reported width bounds the pixels placed,
      // the file's rows keep their full size.
      {"4-bit, width 70000 (reported 4464)",
       Dib(70000, 3, 4),
       {64, 104, 3, 4464}},
      {"4-bit, width 65539 (reported 3)", Dib(65539, 3, 4), {64, 104, 3, 3}},
      {"4-bit, width 140000 (rows longer than one read)",
       Dib(140000, 2, 4),
       {64, 104, 2, 8928}},
      {"4-bit, width 0x7FFF0010 (reported 16, 1 GB rows)",
       Dib(0x7FFF0010, 3, 4),
       {64, 104, 3, 16},
       104 + 6},
      {"4-bit, width 40000 (reported negative)",
       Dib(40000, 2, 4),
       {64, 104, 2, 0}},
      {"4-bit, width 65536 (reported 0)", Dib(65536, 2, 4), {64, 104, 2, 0}},
      {"4-bit, width -65535 (reported 1, negative in 32 bits)",
       Dib(-65535, 2, 4).TableBytes(64 + 16),
       {64, 104, 2, 0}},
      {"8-bit, width 70000: stride bytes per row",
       Dib(70000, 2, 8),
       {1024, 1064, 2, 0}},
      {"4-bit, width 70000, ending mid-row",
       Dib(70000, 3, 4),
       {64, 104, 3, 4464},
       104 + 35000 + 1001},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes file = FileBytes(c.dib, c.cutTo);
    const HostSizes sizes =
        AskHost(dir_.Write("ask.dib", file), c.dib.fields().bitCount);
    Check(c.dib, file, c.want, sizes);
  }
}

// The worked example: a 5-pixel 4-bit row 12 34 5F 00 becomes 01 02 03 04
// 05; bytes 5 to 7 of the 8-byte destination row keep what they held, and
// rows lie 8 bytes apart whatever the host's stride says.
TEST_F(TransferTest, FourBitRowsWidenAtTheEightBitRowSize) {
  Bytes file = HeaderBytes(Dib(5, 2, 4).fields());
  for (int i = 0; i < 64; ++i)
    file.push_back(DibBuilder::TableByte(i));
  const Bytes rows = {0x12, 0x34, 0x5F, 0x00, 0xAB, 0xCD, 0xEF, 0x01};
  file.insert(file.end(), rows.begin(), rows.end());
  const std::string path = dir_.Write("worked.dib", file);
  const HostSizes sizes{200, 100, 64};
  const Outcome out = Transfer(path, sizes);
  EXPECT_EQ(out.result, 0);
  ExpectGuardsIntact(out, sizes);
  const Bytes want = {0x01, 0x02, 0x03, 0x04, 0x05, kPrior, kPrior, kPrior,
                      0x0A, 0x0B, 0x0C, 0x0D, 0x0E, kPrior, kPrior, kPrior};
  EXPECT_TRUE(std::equal(want.begin(), want.end(), out.pixels.begin()))
      << FirstDifference(Bytes(out.pixels.begin(), out.pixels.begin() + 16),
                         want);
  EXPECT_TRUE(std::all_of(out.pixels.begin() + 16, out.pixels.begin() + 200,
                          [](std::uint8_t b) { return b == kPrior; }));
}

// An 8-bit row 10 pixels wide is 12 bytes in the file; with stride 12 the
// two padding bytes arrive too (the builder writes them as 0xAA, 0xAB).
TEST_F(TransferTest, PaddingBytesAreCopied) {
  const DibBuilder dib = Dib(10, 2, 8);
  const Bytes file = FileBytes(dib);
  const HostSizes sizes{24, 12, 1024};
  const Outcome out = Transfer(dir_.Write("pad.dib", file), sizes);
  EXPECT_EQ(out.pixels[10], 0xAA);
  EXPECT_EQ(out.pixels[11], 0xAB);
  EXPECT_EQ(out.pixels[22], 0xAA);
  EXPECT_EQ(out.pixels[23], 0xAB);
  EXPECT_EQ(out.pixels[12], dib.RowByte(1, 0));
}

// Every prefix of a small file of each depth: the bytes the file holds
// arrive, the rest keep the host's, and nothing lands outside the buffers.
TEST_F(TransferTest, EveryPrefixOfAFile) {
  const DibBuilder files[] = {Dib(13, 3, 1), Dib(5, 3, 4), Dib(3, 2, 4),
                              Dib(6, 3, 8).ClrUsed(5), Dib(5, 3, 24)};
  for (const DibBuilder& dib : files) {
    const Bytes whole = FileBytes(dib);
    const std::uint16_t bits = dib.fields().bitCount;
    const HostSizes sizes = AskHost(dir_.Write("whole.dib", whole), bits);
    const Want want{dib.tableBytes(), dib.PixelOffset(), dib.rowsInFile(),
                    bits == 4 ? dib.fields().width : 0};
    for (std::int64_t n = 0; n <= std::ssize(whole); ++n) {
      SCOPED_TRACE("depth " + std::to_string(bits) + ", first " +
                   std::to_string(n) + " bytes");
      Check(
          dib,
          Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(n)),
          want, sizes);
      if (HasFailure())
        return;
    }
  }
}

TEST_F(TransferTest, FileOpenOnEntryStaysOpenAtZero) {
  const DibBuilder dib = Dib(7, 3, 8);
  const Bytes file = FileBytes(dib);
  const std::string path = dir_.Write("open.dib", file);
  const HostSizes sizes = AskHost(path, 8);
  Bytes pixels = Prefilled(sizes.pixelBytes);
  Bytes colours = Prefilled(sizes.colourBytes);
  ImageRecord image{};
  image.pixels = pixels.data();
  image.stride = sizes.stride;
  image.colours = reinterpret_cast<RGBQUAD*>(colours.data());
  image.zeroed = kZeroedBefore;
  CallbackRecord callbacks{};
  HostFile host(path);
  const std::int32_t handle = host.OpenDirect();
  ASSERT_NE(handle, -1);
  ASSERT_EQ(_llseek(handle, 17, FILE_BEGIN), 17);
  EXPECT_EQ(ToHost(read::ReadBitmap(host.handle(), &image, &callbacks)), 0);
  EXPECT_EQ(host.fileHandle(), handle);
  EXPECT_EQ(host.Position(), 0);
  const std::uint16_t zeroed = image.zeroed;
  EXPECT_EQ(zeroed, 0);
  // The header was read from 0, whatever the position on entry.
  EXPECT_EQ(pixels[0], dib.RowByte(0, 0));
  EXPECT_EQ(colours[0], DibBuilder::TableByte(0));
}

TEST_F(TransferTest, ClosedFileThatFailsToOpenTouchesNothing) {
  const std::string path = (dir_.path() / "missing.dib").string();
  const HostSizes sizes{24, 8, 1024};
  const Outcome out = Transfer(path, sizes);
  EXPECT_EQ(out.result, -43);
  EXPECT_EQ(out.zeroed, kZeroedBefore);
  EXPECT_TRUE(out.closedAfter);
  EXPECT_TRUE(out.pixels == Prefilled(sizes.pixelBytes));
  EXPECT_TRUE(out.colours == Prefilled(sizes.colourBytes));
}

// A file of `size` bytes holding `pieces` at their offsets and zeros
// elsewhere, written sparse: files past 2 GB cost no disk.
std::string WriteSparse(
    const TempDir& dir,
    const std::string& name,
    std::int64_t size,
    const std::vector<std::pair<std::int64_t, Bytes>>& pieces) {
  std::string path = (dir.path() / name).string();
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  for (const auto& [at, bytes] : pieces) {
    out.seekp(static_cast<std::streamoff>(at));
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
  }
  out.seekp(static_cast<std::streamoff>(size - 1));
  out.put('\0');
  out.close();
  EXPECT_TRUE(out.good()) << "could not write " << path;
  EXPECT_EQ(std::filesystem::file_size(path),
            static_cast<std::uintmax_t>(size));
  return path;
}

// 4-bit rows longer than one FileRead are read as a prefix and the rest of
// each row skipped with a seek. Near the end of what a 32-bit offset
// reaches, a row that begins beyond it is not read at all: the rows land
// where the file has them or keep what the host had, never shifted. Rows
// of 65544 bytes (width 0x20010, reported 16: an 8-byte prefix each); where
// the rows begin counts, whether behind a long colour table or behind many
// rows.
TEST_F(TransferTest, FourBitRowsNearTheLastThirtyTwoBitOffsetStayInStep) {
  constexpr std::int32_t kWidth = 0x20010;
  constexpr std::int64_t kRow = 65544;
  const struct {
    const char* name;
    std::uint32_t clrUsed;
    std::int32_t height;
    std::vector<std::int64_t> marked;  // rows with bytes of their own
    std::int64_t firstUnread;          // rows from here begin beyond reach
  } cases[] = {
      // Rows at 2147418000: row 1 begins at 2147483544, row 2 beyond.
      {"a table of 536854490 entries, 3 rows", 536854490u, 3, {0, 1, 2}, 2},
      // Rows at 104: row 32764 begins at 2147483720.
      {"32765 rows", 0, 32765, {0, 32762, 32763, 32764}, 32764},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DibBuilder dib = Dib(kWidth, c.height, 4).ClrUsed(c.clrUsed);
    const std::int64_t rowsAt =
        40 + 4 * std::int64_t{c.clrUsed == 0 ? 16u : c.clrUsed};
    std::vector<std::pair<std::int64_t, Bytes>> pieces = {
        {0, HeaderBytes(dib.fields())}};
    // Sixteen bytes of each marked row: the prefix read, and the bytes a
    // read that came eight bytes too late would widen.
    for (const std::int64_t r : c.marked) {
      Bytes mark(16);
      for (std::size_t i = 0; i < mark.size(); ++i)
        mark[i] =
            static_cast<std::uint8_t>(0x11 * (std::int64_t(i) % 15 + 1) + r);
      pieces.emplace_back(rowsAt + r * kRow, mark);
    }
    const std::int64_t size = rowsAt + c.height * kRow;
    ASSERT_GT(size, std::int64_t{0x7FFFFFFF});
    const std::string path = WriteSparse(dir_, "far.dib", size, pieces);
    const HostSizes sizes = AskHost(path, 4);
    ASSERT_EQ(sizes.pixelBytes, c.height * 16);
    const Outcome out = Transfer(path, sizes);
    EXPECT_EQ(out.result, 0);
    ExpectGuardsIntact(out, sizes);

    Bytes want = Prefilled(sizes.pixelBytes);
    for (std::int64_t r = 0; r < c.firstUnread; ++r)
      std::fill_n(want.begin() + static_cast<std::ptrdiff_t>(r * 16), 16, 0);
    for (const auto& [at, bytes] : pieces) {
      const std::int64_t r = (at - rowsAt) / kRow;
      if (at < rowsAt || r >= c.firstUnread)
        continue;
      for (std::int64_t j = 0; j < 16; ++j) {
        const std::uint8_t pair = bytes[static_cast<std::size_t>(j / 2)];
        want[static_cast<std::size_t>(r * 16 + j)] =
            static_cast<std::uint8_t>(j % 2 == 0 ? pair >> 4 : pair & 0x0F);
      }
    }
    EXPECT_TRUE(out.pixels == want)
        << "pixels: " << FirstDifference(out.pixels, want);
    std::filesystem::remove(path);
  }
}

#ifdef WINKERNEL_FAULT_SEAM
using winkernel::testing::Call;
using winkernel::testing::FailCall;

TEST_F(TransferTest, FailedCloseIsTheResultAndKeepsTheHandle) {
  const DibBuilder dib = Dib(7, 2, 8);
  const std::string path = dir_.Write("close.dib", FileBytes(dib));
  const HostSizes sizes = AskHost(path, 8);
  Bytes pixels = Prefilled(sizes.pixelBytes);
  Bytes colours = Prefilled(sizes.colourBytes);
  ImageRecord image{};
  image.pixels = pixels.data();
  image.stride = sizes.stride;
  image.colours = reinterpret_cast<RGBQUAD*>(colours.data());
  CallbackRecord callbacks{};
  HostFile host(path);  // closes the handle the failed close kept
  FailCall(Call::kLclose);
  EXPECT_EQ(ToHost(read::ReadBitmap(host.handle(), &image, &callbacks)), -50);
  EXPECT_NE(host.fileHandle(), -1);
  EXPECT_EQ(host.status(), -50);
  EXPECT_EQ(pixels[0], dib.RowByte(0, 0));
}

// A refused row buffer transfers no 4-bit row; the table is still read,
// offset 20 still cleared, and the result is the close's.
TEST_F(TransferTest, RefusedRowBufferTransfersNoFourBitRow) {
  const DibBuilder dib = Dib(9, 3, 4);
  const Bytes file = FileBytes(dib);
  const std::string path = dir_.Write("nomem.dib", file);
  const HostSizes sizes = AskHost(path, 4);
  winkernel::testing::ResetFaults();
  // The first allocation is the host's FileRecord, the second the row
  // buffer, the only one of the call.
  FailCall(Call::kGlobalAlloc, 2);
  const Outcome out = Transfer(path, sizes);
  EXPECT_EQ(winkernel::testing::CallCount(Call::kGlobalAlloc), 2);
  EXPECT_EQ(out.result, 0);
  EXPECT_EQ(out.zeroed, 0);
  EXPECT_TRUE(out.closedAfter);
  EXPECT_TRUE(out.colours == WantColours(file, sizes, {64, 104, 3, 9}));
  EXPECT_TRUE(out.pixels == Prefilled(sizes.pixelBytes));
}

// A failed row read delivers nothing: that row keeps the host's bytes rather
// than the previous row still in the row buffer, and the transfer goes on.
TEST_F(TransferTest, FailedFourBitRowReadWidensNothing) {
  const DibBuilder dib = Dib(9, 3, 4);
  const Bytes file = FileBytes(dib);
  const std::string path = dir_.Write("badread.dib", file);
  const HostSizes sizes = AskHost(path, 4);
  winkernel::testing::ResetFaults();
  // Reads of the call: the header, the table, then the three rows in one.
  // That read fails as row 0's would: row 0 keeps what the host had, and
  // the next read, from the same place, brings the file's rows 0 and 1
  // into rows 1 and 2.
  FailCall(Call::kLread, 3);
  const Outcome out = Transfer(path, sizes);
  EXPECT_EQ(winkernel::testing::CallCount(Call::kLread), 4);
  EXPECT_EQ(out.result, 0);
  ExpectGuardsIntact(out, sizes);
  const Bytes want = WantPixels(file, sizes, {64, 104, 3, 9}, 4, 8);
  EXPECT_TRUE(std::all_of(out.pixels.begin(), out.pixels.begin() + 12,
                          [](std::uint8_t b) { return b == kPrior; }))
      << "row 0 was written from a read that failed";
  EXPECT_TRUE(
      std::equal(want.begin(), want.begin() + 24, out.pixels.begin() + 12))
      << "rows 1 and 2 are not the file's rows 0 and 1";
}

TEST_F(TransferTest, RefusedRowBufferLockTransfersNoRowAndFreesTheBlock) {
  const DibBuilder dib = Dib(9, 3, 4);
  const std::string path = dir_.Write("nolock.dib", FileBytes(dib));
  HostFile host(path);
  ASSERT_NE(host.OpenDirect(), -1);
  ASSERT_EQ(_llseek(host.fileHandle(), 104, FILE_BEGIN), 104);
  BITMAPINFOHEADER header{};
  header.biWidth = 9;
  header.biHeight = 3;
  header.biBitCount = 4;
  Bytes pixels = Prefilled(std::int64_t{3} * 12);
  winkernel::testing::ResetFaults();
  // BlockAlloc locks the new block once to write its length; the second
  // lock is the row buffer's.
  FailCall(Call::kGlobalLock, 2);
  read::ExpandFourBitRows(host.handle(), header, 104, pixels.data());
  EXPECT_EQ(winkernel::testing::CallCount(Call::kGlobalAlloc), 1);
  EXPECT_EQ(winkernel::testing::CallCount(Call::kGlobalLock), 2);
  EXPECT_TRUE(pixels == Prefilled(std::int64_t{3} * 12));
  // The file was not read: the rows are still ahead.
  EXPECT_EQ(host.Position(), 104);
}
#endif

// Real-world input from a public BMP suite: whatever the header says, the
// transfer stays inside buffers sized from the report. The module opens
// each file exclusively, so it reads a copy: other tests open the same
// suite at the same time.
TEST_F(TransferTest, BmpSuiteStaysInsideTheHostsBuffers) {
  const std::filesystem::path suite = DIB_BMPSUITE_DIR;
  if (!std::filesystem::is_directory(suite)) {
    test::CorpusMissing("no BMP suite at " + suite.string());
    return;
  }
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(suite)) {
    if (entry.path().extension() != ".dib" &&
        entry.path().extension() != ".bmp")
      continue;
    ++files;
    SCOPED_TRACE(entry.path().filename().string());
    std::ifstream in(entry.path(), std::ios::binary);
    const Bytes file((std::istreambuf_iterator<char>(in)),
                     std::istreambuf_iterator<char>());
    const std::uint16_t bits =
        file.size() >= 16 ? static_cast<std::uint16_t>(file[14] | file[15] << 8)
                          : std::uint16_t{0};
    const std::string path = dir_.Write(entry.path().filename().string(), file);
    const HostSizes sizes = AskHost(path, bits);
    const Outcome out = Transfer(path, sizes);
    EXPECT_EQ(out.result, 0);
    EXPECT_TRUE(out.closedAfter);
    ExpectGuardsIntact(out, sizes);
  }
  EXPECT_GT(files, 0);
}

}  // namespace
}  // namespace dib::test
