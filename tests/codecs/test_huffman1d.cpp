// The fax-code decoder: its tables against the code's own properties, round
// trips through the encoder of tests/support/huffman_encoder.h, streams
// netpbm's pbmtog3 wrote (an encoder of its own), the BMP suite's OS/2
// picture against its uncompressed twin, and damaged streams.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "codecs/huffman1d.h"
#include "tests/codecs/bmpsuite_dib.h"
#include "tests/support/corpus.h"
#include "tests/support/huffman_encoder.h"
#include "tests/support/temp_dir.h"

namespace dib::codecs {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Bytes per stored row: whole 32-bit words, as in a DIB. Widths 1 to 32 give 4 bytes; 37 gives (37
// + 31) / 32 = 2 words, so 8 bytes.
std::size_t Stride(std::int64_t width) {
  return static_cast<std::size_t>((width + 31) / 32 * 4);
}

// Rows of 1-bit pixels in runs of random lengths up to maxRun, padding 0.
Bytes RandomRows(std::int64_t width,
                 std::int64_t height,
                 std::int64_t maxRun,
                 std::uint32_t seed) {
  // A fixed seed gives the same rows on each run, so a failing case can be repeated.
  std::mt19937 gen(seed);
  const std::size_t stride = Stride(width);
  Bytes rows(stride * static_cast<std::size_t>(height), 0);
  for (std::int64_t y = 0; y < height; ++y) {
    // The first run may be of either colour, so some rows begin with black and need a white run of
    // 0 at their start.
    bool black = gen() % 2 == 0;
    for (std::int64_t x = 0; x < width;) {
      // Gives 1 to maxRun pixels, never 0, so x moves on and the loop ends. maxRun must be at
      // least 1, since it is the divisor.
      const std::int64_t run =
          1 +
          static_cast<std::int64_t>(gen() % static_cast<std::uint32_t>(maxRun));
      // The last run is cut at the row's edge, so the padding bits keep the 0 from the allocation.
      // The tests compare whole rows, padding included, and rely on that.
      for (std::int64_t i = x; i < x + run && i < width; ++i)
        if (black)
          rows[static_cast<std::size_t>(y) * stride +
               static_cast<std::size_t>(i / 8)] |=
              static_cast<std::uint8_t>(0x80 >> (i % 8));
      x += run;
      black = !black;
    }
  }
  return rows;
}

struct Decoded {
  HuffmanResult result;
  Bytes rows;
};

// Runs the decoder on a buffer of its own. The rows start out as 0xEE, not 0, so a byte the
// decoder leaves unwritten, padding included, shows when the caller compares whole rows. Sixteen
// more bytes behind them catch writes past the last row.
Decoded Decode(const Bytes& stream,
               std::int64_t width,
               std::int64_t height,
               bool lsbFirst = false,
               bool topDown = false) {
  Decoded d;
  d.rows.assign(Stride(width) * static_cast<std::size_t>(height) + 16, 0xEE);
  HuffmanTarget t;
  t.rows = d.rows.data();
  t.rowBytes = Stride(width);
  t.width = width;
  t.height = height;
  t.lsbFirst = lsbFirst;
  t.topDown = topDown;
  d.result = DecodeHuffman1d(stream, t);
  // Nothing behind the rows.
  for (std::size_t i = d.rows.size() - 16; i < d.rows.size(); ++i)
    EXPECT_EQ(d.rows[i], 0xEE) << "byte " << i << " behind the rows";
  // Dropping the guard bytes leaves exactly height rows, so callers can compare them with the
  // source using ==. It has to come after the guard check.
  d.rows.resize(d.rows.size() - 16);
  return d;
}

TEST(Huffman1d, TablesHoldEveryRunOnceAndArePrefixFree) {
  for (const bool black : {false, true}) {
    SCOPED_TRACE(black ? "black" : "white");
    const auto codes = black ? BlackCodes() : WhiteCodes();
    std::set<int> runs;
    for (const FaxCode& c : codes) {
      // insert reports false for a run already in the set, which is how a duplicate shows.
      EXPECT_TRUE(runs.insert(c.run).second) << "run " << c.run << " twice";
      EXPECT_GE(c.length, 2);
      EXPECT_LE(c.length, 13);
      // The code must fit in its own length: a 5-bit code has to be below 32.
      EXPECT_LT(c.bits, 1u << c.length);
      EXPECT_NE(c.bits, 0) << "an all-0 code reads as fill";
    }
    // Terminating codes: one for each of the runs 0 to 63.
    for (int r = 0; r < 64; ++r)
      EXPECT_EQ(runs.count(r), 1u) << r;
    // Make-up codes: the multiples of 64 up to 2560, which is 40 of them.
    for (int r = 64; r <= 2560; r += 64)
      EXPECT_EQ(runs.count(r), 1u) << r;
    // With the 104 expected runs found above, an equal count means that the table holds no other
    // run.
    EXPECT_EQ(runs.size(), 64u + 40u);
    for (const FaxCode& a : codes)
      for (const FaxCode& b : codes) {
        // Only a code of the same length or shorter can be a prefix. Equal lengths stay in, so two
        // runs sharing one code fail as well.
        if (&a == &b || a.length > b.length)
          continue;
        // The shift keeps the first a.length bits of b. White 10 is 00111 and white 0 is 00110101:
        // shifted right by 3 the latter gives 00110, which differs, so the pair passes.
        EXPECT_NE(b.bits >> (b.length - a.length), a.bits)
            << "code of run " << a.run << " is a prefix of run " << b.run;
      }
  }
}

TEST(Huffman1d, RoundTrips) {
  struct Case {
    const char* name;
    std::int64_t width, height, maxRun;
    dib::test::FaxOptions options;
  };
  // The widths and run limits choose which codes are needed. Runs up to 63 take a terminating code
  // alone, longer ones a make-up code first. Above 2560 + 63 one make-up code is not enough: 6000
  // is 2560 + 2560 + 832 + 48.
  const Case cases[] = {
      {"1 wide", 1, 9, 2, {}},
      {"short runs", 37, 20, 4, {}},
      {"no end-of-line codes", 127, 12, 9, {false, false}},
      {"runs to 200", 700, 6, 200, {true, false}},
      {"make-up runs", 1728, 4, 1728, {}},
      {"runs past 2560", 6000, 3, 6000, {}},
  };
  std::uint32_t seed = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case takes the next seed, so adding a case in the middle changes the rows of those
    // after it.
    const Bytes rows = RandomRows(c.width, c.height, c.maxRun, seed++);
    const Bytes stream = dib::test::EncodeFax(rows.data(), Stride(c.width),
                                              c.width, c.height, c.options);
    const Decoded d = Decode(stream, c.width, c.height);
    EXPECT_EQ(d.result.status, HuffmanStatus::Ok) << d.result.error;
    EXPECT_EQ(d.result.rows, c.height);
    EXPECT_EQ(d.rows, rows);
  }
  // Whole rows of one colour, and alternate pixels.
  for (const int value : {0x00, 0xFF, 0xAA, 0x55}) {
    const auto fill = static_cast<std::uint8_t>(value);
    SCOPED_TRACE(value);
    Bytes rows(Stride(64) * 3, fill);
    const Bytes stream = dib::test::EncodeFax(rows.data(), Stride(64), 64, 3);
    EXPECT_EQ(Decode(stream, 64, 3).rows, rows);
  }
}

// A top-down stream fills the stored rows from the last: stream row y is
// stored row height - 1 - y, the same rows otherwise.
TEST(Huffman1d, TopDownStreamFillsTheRowsFromTheLast) {
  // Height 1 must come out unchanged, 2 is a plain swap, and 7 has a middle row that stays in
  // place.
  for (const std::int64_t height : {1, 2, 7}) {
    SCOPED_TRACE(height);
    const std::int64_t width = 45;
    const Bytes rows = RandomRows(width, height, 9, 7);
    const Bytes stream =
        dib::test::EncodeFax(rows.data(), Stride(width), width, height);
    const Decoded d = Decode(stream, width, height, false, true);
    ASSERT_EQ(d.result.status, HuffmanStatus::Ok) << d.result.error;
    EXPECT_EQ(d.result.rows, height);
    Bytes reversed;
    // Builds the expected picture by appending the source rows from last to first, each with its
    // padding.
    for (std::int64_t y = height - 1; y >= 0; --y) {
      const auto at =
          rows.begin() + static_cast<std::ptrdiff_t>(
                             static_cast<std::size_t>(y) * Stride(width));
      reversed.insert(reversed.end(), at,
                      at + static_cast<std::ptrdiff_t>(Stride(width)));
    }
    EXPECT_EQ(d.rows, reversed);
  }
}

// netpbm runs beside the Linux builds; the Windows build runs under Wine.
#ifndef _WIN32
TEST(Huffman1d, DecodesWhatPbmtog3Wrote) {
  if (std::system("command -v pbmtog3 >/dev/null 2>&1") != 0) {
    dib::test::CorpusMissing("no pbmtog3 (netpbm; bash scripts/deps.sh)");
    return;
  }
  const dib::test::TempDir dir;
  for (const std::int64_t width : {9, 130, 1728, 3001}) {
    for (const bool reversed : {false, true}) {
      SCOPED_TRACE(std::to_string(width) + (reversed ? ", bits reversed" : ""));
      const std::int64_t height = 8;
      // Runs go up to about half the width, 6 pixels for width 9 and 1502 for 3001, so a row
      // usually holds several.
      const Bytes rows = RandomRows(width, height, width / 2 + 2,
                                    static_cast<std::uint32_t>(width));
      // A raw PBM: rows of (width + 7) / 8 bytes, 1 black.
      const std::string head =
          "P4\n" + std::to_string(width) + " " + std::to_string(height) + "\n";
      Bytes pbm(head.begin(), head.end());
      // PBM rows are padded to whole bytes only, so the DIB padding must be left out: width 130
      // has 17 bytes here against a stride of 20.
      const std::size_t pbmRow = static_cast<std::size_t>((width + 7) / 8);
      for (std::size_t y = 0; y < static_cast<std::size_t>(height); ++y) {
        const auto from =
            rows.begin() + static_cast<std::ptrdiff_t>(Stride(width) * y);
        pbm.insert(pbm.end(), from, from + static_cast<std::ptrdiff_t>(pbmRow));
      }
      const std::string in = dir.Write("in.pbm", pbm);
      const std::string out = (dir.path() / "out.g3").string();
      // Without -nofixedwidth the tool forces its standard fax width on the picture, and the rows
      // would no longer match.
      std::string command = "pbmtog3 -nofixedwidth ";
      command += reversed ? "-reversebits " : "";
      command += in;
      command += " >";
      command += out;
      command += " 2>/dev/null";
      ASSERT_EQ(std::system(command.c_str()), 0) << command;
      // The reversed flag goes in as lsbFirst, so the decoder takes the bits of each byte in the
      // order -reversebits wrote them.
      const Decoded d =
          Decode(dib::test::ReadBytes(out), width, height, reversed);
      EXPECT_EQ(d.result.status, HuffmanStatus::Ok) << d.result.error;
      EXPECT_EQ(d.rows, rows);
    }
  }
}
#endif

TEST(Huffman1d, BmpSuitePictureMatchesItsUncompressedTwin) {
  const std::string dir = DIB_BMPSUITE_DIR;
  const std::string huff = dir + "/q-pal1huffmsb.dib";
  const std::string plain = dir + "/g-pal1.dib";
  const test::SuiteDib h = test::ReadSuiteDib(huff);
  const test::SuiteDib p = test::ReadSuiteDib(plain);
  if (!h.ok || !p.ok) {
    dib::test::CorpusMissing("no " + huff + " or " + plain);
    return;
  }
  // In an OS/2 2.x header compression 3 is Huffman 1D; a Windows header uses the same number for
  // bit fields. The check confirms that the file is the kind this test is meant for.
  ASSERT_EQ(h.compression, 3);
  ASSERT_EQ(h.width, p.width);
  ASSERT_EQ(h.height, p.height);
  const Decoded d =
      Decode(Bytes(h.bytes.begin() + static_cast<std::ptrdiff_t>(h.offset),
                   h.bytes.end()),
             h.width, h.height);
  ASSERT_EQ(d.result.status, HuffmanStatus::Ok) << d.result.error;
  // Both pictures through their own tables: white (0) is the Huffman
  // file's entry 0, and each pixel must have the same colour as its twin's.
  const std::size_t stride = Stride(p.width);
  // Reads the first three bytes of a 4-byte table entry, its blue, green and red, and ignores the
  // fourth. Entry 1 lies 4 bytes behind the table's start.
  auto colour = [](const test::SuiteDib& dib, unsigned index) {
    const std::size_t at = dib.table + 4 * static_cast<std::size_t>(index);
    return dib.Le(at, 3);
  };
  int differing = 0;
  // Stops at the width, so padding bits are not compared. One byte index serves both pictures
  // because their rows share a stride and the same bottom-up order.
  for (std::int64_t y = 0; y < p.height; ++y)
    for (std::int64_t x = 0; x < p.width; ++x) {
      const std::size_t byte = static_cast<std::size_t>(y) * stride +
                               static_cast<std::size_t>(x / 8);
      // The leftmost pixel is the top bit: pixel 10 is in byte 1 under mask 0x20.
      const unsigned bit = 0x80u >> (x % 8);
      const unsigned have = (d.rows[byte] & bit) != 0;
      const unsigned want = (p.bytes[p.offset + byte] & bit) != 0;
      // Colours are compared, not indices, because the two tables may list the same colours in a
      // different order. Counting gives one failure with a total instead of one per pixel.
      differing += colour(h, have) != colour(p, want);
    }
  EXPECT_EQ(differing, 0);
}

TEST(Huffman1d, DamagedStreamsAreRefusedInWords) {
  dib::test::FaxBitWriter w;
  struct Case {
    const char* name;
    std::int64_t width;
    // The length has to be given because leading zeros are part of a code: {1, 12} is eleven zeros
    // and a 1.
    std::vector<std::pair<std::uint32_t, int>> bits;  // (code, length)
    HuffmanStatus want;
    const char* words;
    // Rows decoded whole before the stop; a row broken off partway does not count.
    std::int64_t rows;
  };
  // White 10 is 00111; white 0 is 00110101; black 3 is 10; black 64 is
  // 0000001111; EOL is 000000000001.
  const Case cases[] = {
      {"no code",
       10,
       {{0x1, 9}, {0, 7}},
       HuffmanStatus::Damaged,
       "no white code at bit 0",
       0},
      {"run past the row",
       8,
       {{0x07, 5}},
       HuffmanStatus::Damaged,
       "a run of 10 pixels from 0 passes its end at 8",
       0},
      {"end of line inside a row",
       20,
       {{0x07, 5}, {1, 12}},
       HuffmanStatus::Damaged,
       "row 1 ends after 10 of its 20",
       0},
      {"make-up code without its end",
       100,
       {{0x07, 5}, {0x0F, 10}, {1, 12}},
       HuffmanStatus::Damaged,
       "row 1 ends after 74",
       0},
      {"second row missing",
       10,
       {{0x07, 5}},
       HuffmanStatus::Truncated,
       "the data ends before row 2",
       1},
      {"a code cut",
       20,
       {{0x07, 5}, {0x0, 1}},
       HuffmanStatus::Truncated,
       "the data ends inside row 1",
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dib::test::FaxBitWriter out;
    for (const auto& [code, length] : c.bits)
      out.Put(code, length);
    // All cases ask for 2 rows. That is why a single white 10 at width 10 completes row 1 and then
    // ends as Truncated, while the same code at width 8 is Damaged. In the make-up case 10 + 64 =
    // 74 pixels are counted when the end of line arrives.
    const Decoded d = Decode(out.bytes(), c.width, 2);
    EXPECT_EQ(d.result.status, c.want);
    EXPECT_EQ(d.result.rows, c.rows);
    EXPECT_NE(d.result.error.find(c.words), std::string::npos)
        << "have \"" << d.result.error << "\", want \"" << c.words << "\"";
  }
}

TEST(Huffman1d, EveryPrefixStopsShortInWords) {
  const std::int64_t width = 300;
  const std::int64_t height = 5;
  const Bytes rows = RandomRows(width, height, 80, 7);
  const Bytes stream = dib::test::EncodeFax(rows.data(), Stride(width), width,
                                            height, {true, false});
  std::int64_t last = 0;
  // Starts with an empty stream and stops one byte short of the full one, so the complete stream
  // is not decoded here.
  for (std::size_t n = 0; n < stream.size(); ++n) {
    const Decoded d = Decode(
        Bytes(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(n)),
        width, height);
    // The last row may end in the last byte, with padding bits to spare.
    if (d.result.status == HuffmanStatus::Ok) {
      EXPECT_EQ(n + 1, stream.size());
      continue;
    }
    EXPECT_FALSE(d.result.error.empty()) << n;
    // One more byte of data must never yield fewer whole rows than the shorter prefix did.
    EXPECT_GE(d.result.rows, last) << n;
    // The decoder may not claim more bits than the prefix holds.
    EXPECT_LE(d.result.bitsRead, 8 * n);
    last = d.result.rows;
    // Rows decoded whole are the picture's.
    const std::size_t whole =
        Stride(width) * static_cast<std::size_t>(d.result.rows);
    // The stream is not top-down, so finished rows lie at the start of the buffer in source order.
    // With no finished row the range is empty and the check passes.
    EXPECT_TRUE(std::equal(d.rows.begin(),
                           d.rows.begin() + static_cast<std::ptrdiff_t>(whole),
                           rows.begin()))
        << n;
  }
}

// Calls the decoder directly because Decode always passes a sufficient stride. The status has to
// be Damaged, and all four bytes must still hold 0xEE, so the row size must be checked before the
// first write.
TEST(Huffman1d, TargetWithoutRoomIsRefusedBeforeAnyWrite) {
  Bytes rows(4, 0xEE);
  HuffmanTarget t;
  t.rows = rows.data();
  t.rowBytes = 1;  // 9 pixels need 2
  t.width = 9;
  t.height = 4;
  const Bytes stream = {0xFF};
  EXPECT_EQ(DecodeHuffman1d(stream, t).status, HuffmanStatus::Damaged);
  EXPECT_EQ(rows, Bytes(4, 0xEE));
}

}  // namespace
}  // namespace dib::codecs
