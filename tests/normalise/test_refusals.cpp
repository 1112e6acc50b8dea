// What the normaliser refuses, and the words it refuses with: other
// picture formats, headers no DIB version has, pixels it does not decode,
// pictures larger than the module delivers, files shorter than what their
// headers promise. A refusal names what was found (never a depth read from
// the wrong bytes) and delivers nothing.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "normalise_test.h"
#include "tests/support/dib_shapes.h"

namespace dib::test {
namespace {

using shapes::Bare;
using shapes::FieldsFile;
using shapes::File;
using shapes::Header;
using shapes::Join;
using shapes::Text;

// The smallest PNG stream the checks read: signature, an IHDR chunk of
// that size and IEND (no pixels, CRCs left 0: nothing here checks them).
Bytes PngStream(std::uint32_t width, std::uint32_t height) {
  // The stream comes to 45 bytes: 8 of signature, 25 for IHDR (4 length, 4 type, 13 data, 4 CRC)
  // and 12 for IEND. The "PNG inside" case expects that 45 in its reason, so a change of layout
  // here must be carried over there.
  Bytes b = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  // PNG stores its integers with the high byte first, the reverse of the DIB header's order, so
  // the shifts run from 24 down to 0: a width of 4 becomes 0, 0, 0, 4.
  auto be32 = [&](std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8)
      b.push_back(static_cast<std::uint8_t>(v >> shift));
  };
  // The length written first counts the data alone, not the type or the CRC. Exactly four
  // characters of the type are copied, so the literal's closing zero stays out of the stream.
  auto chunk = [&](const char* type, const Bytes& data) {
    be32(static_cast<std::uint32_t>(data.size()));
    b.insert(b.end(), type, type + 4);
    b.insert(b.end(), data.begin(), data.end());
    be32(0);
  };
  // IHDR's data must be 13 bytes: two 4-byte sizes, then the five single bytes appended below. It
  // is gathered apart from the stream because its length has to be written before it.
  Bytes ihdr;
  for (std::uint32_t v : {width, height})
    for (int shift = 24; shift >= 0; shift -= 8)
      ihdr.push_back(static_cast<std::uint8_t>(v >> shift));
  // 8 bits a sample, colour type 2 (RGB), then compression, filter and interlace methods 0.
  ihdr.insert(ihdr.end(), {8, 2, 0, 0, 0});
  chunk("IHDR", ihdr);
  // The empty chunk still takes 12 bytes, which the case without IEND relies on when it cuts the
  // end off.
  chunk("IEND", {});
  return b;
}

// One file and what its refusal must say. The bytes are held by value, so the cases can build them
// from temporaries.
struct RefusalCase {
  const char* name;
  Bytes file;
  const char* reason;     // a part of the reason
  const char* container;  // DibFacts::container
  // The expected DibFacts::truncated, written out only where it is true. Not every short file
  // counts: the BMP file of 8 bytes that ends inside its headers and the 3-byte file both expect
  // false.
  bool truncated = false;
};

// Where a file has several faults, its entry also fixes which one is reported. The 3000000 x
// 2000000 picture lacks nearly all its rows, yet the reason is its size and truncated stays false.
std::vector<RefusalCase> Cases() {
  // Twelve bytes, ending after the length of the first chunk: a PNG file must be recognised from
  // its start, without a whole chunk to read.
  const Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13};
  // The size field puts zero bytes in the middle of the literal, and the WEBP mark that tells this
  // from other RIFF files comes after them, at offset 8.
  const Bytes webp = Text("RIFF\x10\0\0\0WEBPVP8 ");
  // Numbers in the reasons follow from the headers. Rows are padded to 4 bytes: 21845 pixels at 24
  // bits take 65535 bytes, padded to 65536 and so one too long. The last row's padding may be
  // absent: 10 rows of 30 bytes need 9 * 32 + 30 = 318, not 320. The 32767 x 32767 RLE8 picture is
  // 32768 * 32767 = 1073709056 bytes. A height of INT_MIN is reported as 2147483648, which a
  // 32-bit int cannot hold, so its magnitude has to be taken in a wider type.
  return {
      {"empty", {}, "an empty file (0 bytes)", "empty file"},
      {"three bytes",
       {0x28, 0, 0},
       "too short for any picture",
       "unknown data"},
      {"text", Text("hello, this is no picture at all"),
       "unknown data, not a DIB (its first four bytes, 0x6C6C6568",
       "unknown data"},
      {"PNG", png, "a PNG file, not a DIB", "PNG file"},
      {"JPEG",
       {0xFF, 0xD8, 0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F'},
       "a JPEG file, not a DIB",
       "JPEG file"},
      {"GIF", Text("GIF89a\1\0\1\0"), "a GIF file", "GIF file"},
      {"TIFF", {'I', 'I', 42, 0, 8, 0, 0, 0}, "a TIFF file", "TIFF file"},
      {"WebP", webp, "a WebP file", "WebP file"},
      {"icon", {0, 0, 1, 0, 1, 0, 16, 16}, "a Windows icon file", "icon file"},
      {"OS/2 bitmap array", Text("BA\x28\0\0\0\0\0\0\0\0\0\0\0BM"),
       "an OS/2 bitmap array", "OS/2 bitmap array"},
      {"BMP file header alone", Text("BM\x0a\0\0\0\0\0"),
       "a BMP file of 8 bytes that ends inside its headers", "BMP file"},
      {"header of 66 bytes", File(Bare(4, 2, 8, 0, 66)),
       "an info header of 66 bytes, a size no DIB version has", "packed DIB"},
      {"V5 header cut short",
       [] {
         // The header's size field still says 124 after the cut, and the 60 bytes left include
         // that field, so the version can be named although the header is incomplete.
         Bytes b = shapes::InfoHeader(Bare(4, 2, 8, 0, 124));
         b.resize(60);
         return b;
       }(),
       "the file ends inside its V5 header (124 bytes): 60 of its 124 bytes",
       "packed DIB", true},
      {"bit count 0", File(Bare(4, 2, 0)), "a bit count of 0, which no DIB has",
       "packed DIB"},
      {"bit count 30000", File(Bare(4, 2, 30000)), "a bit count of 30000",
       "packed DIB"},
      {"64-bit in an OS/2 2.x header", File(Bare(4, 2, 64, 0, 64)),
       "an OS/2 2.x header with 64 bits a pixel", "packed DIB"},
      {"JPEG inside without its start-of-image marker",
       File(Bare(4, 2, 0, 4, 124)),
       "do not start with JPEG's start-of-image marker", "packed DIB"},
      {"JPEG inside",
       Join({shapes::InfoHeader(Bare(4, 2, 0, 4, 124)),
             {0xFF, 0xD8, 0xFF, 0xD9}}),
       "the pixels are a JPEG image of 4 bytes at offset 124 inside the DIB, "
       "which this reader does not decode",
       "packed DIB"},
      {"JPEG inside, biSizeImage past the end",
       [] {
         Header h = Bare(4, 2, 0, 4, 124);
         // One more than the 4 bytes that follow the header. The case above has the same stream
         // without this claim and expects truncated to be false, so the flag here comes from
         // biSizeImage alone.
         h.sizeImage = 5;
         return Join({shapes::InfoHeader(h), {0xFF, 0xD8, 0xFF, 0xD9}});
       }(),
       "is 5 bytes by its header, the file holds 4 of them; the file is cut "
       "short",
       "packed DIB", true},
      {"PNG inside without PNG's signature", File(Bare(4, 2, 0, 5, 108)),
       "do not start with PNG's signature", "packed DIB"},
      {"PNG inside",
       Join({shapes::InfoHeader(Bare(4, 2, 0, 5, 108)), PngStream(4, 2)}),
       "the pixels are a PNG image of 45 bytes at offset 108 inside the DIB, "
       "which this reader does not decode; it is a PNG file as it stands",
       "packed DIB"},
      {"PNG inside of another size",
       Join({shapes::InfoHeader(Bare(4, 2, 0, 5, 108)), PngStream(4, 3)}),
       "the PNG image inside the DIB is 4 x 3, the header says 4 x 2",
       "packed DIB"},
      {"PNG inside without its IEND chunk",
       [] {
         Bytes stream = PngStream(4, 2);
         // Drops exactly the IEND chunk (4 length, 4 type, no data, 4 CRC). The 33 bytes left are
         // the signature and a complete IHDR, so the size in it still agrees with the header's and
         // only the missing end can be the reason.
         stream.resize(stream.size() - 12);
         return Join({shapes::InfoHeader(Bare(4, 2, 0, 5, 108)), stream});
       }(),
       "ends before its IEND chunk; the file is cut short", "packed DIB", true},
      {"PNG inside with a first chunk that is not IHDR",
       [] {
         Bytes stream = PngStream(4, 2);
         // Index 12 is the first letter of the chunk's type, behind 8 bytes of signature and 4 of
         // length. The signature stays whole, so the check for it passes and the one for IHDR is
         // reached.
         stream[12] = 'X';
         return Join({shapes::InfoHeader(Bare(4, 2, 0, 5, 108)), stream});
       }(),
       "has no IHDR chunk where PNG puts it", "packed DIB"},
      {"OS/2 Huffman 1D on 8-bit pixels", File(Bare(4, 2, 8, 3, 64)),
       "Huffman 1D compression on 8-bit pixels (Huffman 1D goes with 1-bit "
       "pixels); the header is damaged",
       "packed DIB"},
      {"OS/2 RLE24 on 8-bit pixels", File(Bare(4, 2, 8, 4, 64)),
       "RLE24 compression on 8-bit pixels", "packed DIB"},
      {"OS/2 Huffman 1D without data", File(Bare(4, 2, 1, 3, 64), 8),
       "no Huffman 1D data behind the colour table; the file is cut short",
       "packed DIB", true},
      {"OS/2 Huffman 1D damaged in its first row",
       Join({shapes::InfoHeader(Bare(4, 2, 1, 3, 64)), Bytes(8, 0),
             Bytes(4, 0xFF)}),
       "that is damaged in its first row", "packed DIB"},
      {"OS/2 RLE24 ending before its first pixel",
       Join({shapes::InfoHeader(Bare(4, 2, 24, 4, 64)), {3}}),
       "RLE24 data of 1 byte that ends before its first pixel", "packed DIB",
       true},
      {"64-bit rows cut short", File(Bare(4, 2, 64), 40),
       "rows missing: 2 rows of 32 bytes need 64 bytes", "packed DIB", true},
      {"CMYK", File(Bare(4, 2, 32, 11)), "CMYK pixels", "packed DIB"},
      {"compression 77", File(Bare(4, 2, 8, 77)),
       "compression 77, which no DIB version has", "packed DIB"},
      {"RLE8 on 4-bit pixels", File(Bare(4, 2, 4, 1)),
       "RLE8 compression on 4-bit pixels (RLE8 goes with 8-bit pixels)",
       "packed DIB"},
      {"RLE4 on 8-bit pixels", File(Bare(4, 2, 8, 2)),
       "RLE4 compression on 8-bit pixels", "packed DIB"},
      {"bit fields on 8-bit pixels", File(Bare(4, 2, 8, 3)),
       "bit fields on 8-bit pixels (bit fields go with 16- and 32-bit",
       "packed DIB"},
      {"bit fields on 24-bit pixels", File(Bare(4, 2, 24, 3)),
       "bit fields on 24-bit pixels", "packed DIB"},
      {"OS/2 1.x with 16 bits", File(Bare(4, 2, 16, 0, 12)),
       "an OS/2 1.x header with 16 bits a pixel", "packed DIB"},
      {"width 0", File(Bare(0, 2, 8)), "width 0: no pixels", "packed DIB"},
      {"negative width", File(Bare(-127, 2, 8)),
       "width -127 (negative); the header is damaged", "packed DIB"},
      {"height 0", File(Bare(4, 0, 8)), "height 0: no rows", "packed DIB"},
      {"40000 pixels wide", File(Bare(40000, 10, 8)),
       "a 40000 x 10 picture, larger than the 32767 x 32767 pixels",
       "packed DIB"},
      {"height INT32_MIN", File(Bare(4, INT_MIN, 8)),
       "a 4 x 2147483648 picture", "packed DIB"},
      {"a 3000000 x 2000000 header in 4 KiB", File(Bare(3000000, 2000000, 24)),
       "a 3000000 x 2000000 picture", "packed DIB"},
      {"24-bit rows beyond 65535 bytes", File(Bare(21845, 1, 24)),
       "rows of 21845 pixels at 24 bits (65536 bytes), longer than the 65535",
       "packed DIB"},
      {"32-bit rows beyond 65535 bytes once narrowed", File(Bare(22000, 1, 32)),
       "rows of 22000 pixels at 24 bits (66000 bytes)", "packed DIB"},
      {"rows missing", File(Bare(16, 16, 8), 1024 + 100),
       "rows missing: 16 rows of 16 bytes need 256 bytes behind the colour "
       "table, the file holds 100",
       "packed DIB", true},
      {"24-bit rows missing", File(Bare(10, 10, 24), 300),
       "rows missing: 10 rows of 32 bytes need 318 bytes behind the header",
       "packed DIB", true},
      {"colour table past the end", File(Bare(4, 2, 8), 500),
       "a colour table of 256 entries (1024 bytes) that runs past the end of "
       "the file (540 bytes)",
       "packed DIB", true},
      {"a count of colours beyond the file",
       [] {
         Header h = Bare(4, 2, 8);
         // The largest count the field can hold, against 64 bytes behind the header. The reason
         // must repeat it as 4294967295, so it may be neither cut to 256 nor read as a signed -1.
         h.clrUsed = 0xFFFFFFFF;
         return File(h, 64);
       }(),
       "a colour table of 4294967295 entries", "packed DIB", true},
      {"masks missing", Join({shapes::InfoHeader(Bare(4, 2, 16, 3)), {1, 2}}),
       "the file ends inside its bit field masks", "packed DIB", true},
      {"a mask that is not one run", FieldsFile(16, {0x0F0F, 0xF0, 0x0F, 0}),
       "the red mask 0x00000F0F is not one run of bits", "packed DIB"},
      {"a mask past a 16-bit pixel",
       FieldsFile(16, {0x7C00, 0x3E0, 0x1F0000, 0}),
       "the blue mask 0x001F0000 reaches past a 16-bit pixel", "packed DIB"},
      {"masks with no colour", FieldsFile(32, {0, 0, 0, 0}),
       "bit fields with no colour", "packed DIB"},
      {"BMP offset inside the header",
       shapes::WithFileHeader(File(Bare(4, 2, 24)), 20),
       "the file header puts the pixels at offset 20, inside the info header",
       "BMP file"},
      {"BMP offset past the end",
       shapes::WithFileHeader(File(Bare(4, 2, 24), 100), 5000),
       "the file header puts the pixels at offset 5000, past the end of the "
       "file (154 bytes)",
       "BMP file", true},
      {"RLE8 with no data behind the table",
       Join({shapes::InfoHeader(Bare(64, 64, 8, 1)), Bytes(1024, 0)}),
       "no RLE8 data behind the colour table; the file is cut short",
       "packed DIB", true},
      {"RLE8 in a BMP file whose pixels start at its end",
       shapes::WithFileHeader(
           Join({shapes::InfoHeader(Bare(64, 64, 8, 1)), Bytes(1024, 0)}),
           14 + 40 + 1024),
       "no RLE8 data at offset 1078, where the file header puts the pixels; "
       "the file is cut short",
       "BMP file", true},
      {"RLE4 data that ends before its first pixel",
       Join({shapes::InfoHeader(Bare(64, 64, 4, 2)), Bytes(64, 0), {0, 0, 0}}),
       "RLE4 data of 3 bytes that ends before its first pixel; the file is "
       "cut short",
       "packed DIB", true},
      {"RLE8 of 4 bytes for a 32767 x 32767 picture",
       Join({shapes::InfoHeader(Bare(32767, 32767, 8, 1)),
             Bytes(1024, 0),
             {0, 0, 0, 1}}),
       "RLE8 data of 4 bytes for a 32767 x 32767 picture (1073709056 bytes): "
       "too little data",
       "packed DIB", true},
  };
}

TEST(NormaliseRefusals, EachIsRefusedInWordsAndDeliversNothing) {
  // The checks in the loop are EXPECTs, so one wrong case does not hide those after it, and the
  // trace names the case that failed.
  for (const RefusalCase& t : Cases()) {
    SCOPED_TRACE(t.name);
    // For the "empty" case the size is 0 and data() may be null, so Normalise must accept that
    // pair.
    const dibtool::Normalised n =
        dibtool::Normalise(t.file.data(), t.file.size());
    EXPECT_FALSE(n.ok);
    // Only a part has to match, so a table entry may leave off the end of a long reason.
    EXPECT_NE(n.reason.find(t.reason), std::string::npos)
        << "have \"" << n.reason << "\", want it to hold \"" << t.reason
        << "\"";
    // A reason is a single line, whatever the file holds.
    EXPECT_EQ(n.reason.find('\n'), std::string::npos);
    EXPECT_EQ(n.reason.find("depth"), std::string::npos) << n.reason;
    // The container is filled in although the call fails: a packed DIB and the same DIB behind a
    // BMP file header are told apart even in a refusal.
    EXPECT_EQ(n.facts.container, t.container);
    EXPECT_EQ(n.facts.truncated, t.truncated);
    EXPECT_EQ(n.facts.bitsDelivered, 0);
    // When unchanged is set, Convert takes the input file itself as the result, so a refusal must
    // not claim it.
    EXPECT_FALSE(n.unchanged);
    EXPECT_TRUE(n.dib.empty() && n.alpha.empty() && n.changes.empty());
  }
}

// A refused file is still described as found, for dibtool's info.
TEST(NormaliseRefusals, FactsStayAsFound) {
  // A top-down V5 header with compression 4 and a bit count of 0. These values differ from the
  // defaults where they can, so a fact left unfilled would show.
  const Bytes file = File(Bare(127, -64, 0, 4, 124));
  const dibtool::Normalised n = dibtool::Normalise(file.data(), file.size());
  // Stops here if the file is accepted, since the facts below would then not be those of a
  // refusal.
  ASSERT_FALSE(n.ok);
  EXPECT_EQ(n.facts.headerBytes, 124u);
  EXPECT_EQ(n.facts.headerName, "V5 header (124 bytes)");
  // The name depends on the header's version as well as the number: 4 is JPEG here, but RLE24 in
  // the 64-byte OS/2 header of the cases above.
  EXPECT_EQ(n.facts.compressionName, "JPEG");
  EXPECT_EQ(n.facts.compression, 4u);
  EXPECT_EQ(n.facts.width, 127);
  // The height keeps the sign it has in the file, with topDown set beside it, so whoever needs a
  // count of rows must take the absolute value.
  EXPECT_EQ(n.facts.height, -64);
  EXPECT_TRUE(n.facts.topDown);
  // The 0 is the header's own bit count, passed on as found and not replaced by a depth guessed
  // for the JPEG.
  EXPECT_EQ(n.facts.bitsStored, 0);
}

}  // namespace
}  // namespace dib::test
