// shape_cases.h: the shapes of DIB and BMP file the normaliser and the
// library both accept, each built by tests/support/dib_shapes.h (the fax
// code by huffman_encoder.h) from a drawing of tools/sample_art.h, with
// what reading it must give: the words its changes (the library's notes)
// hold, the fields its colours go through, its alpha plane, the depth it
// was stored at. Each suite checks the same table its own way.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "tests/support/dib_shapes.h"
#include "tests/support/huffman_encoder.h"

namespace dib::test::shape_cases {

using shapes::Bytes;
using shapes::Header;
using shapes::Join;
using shapes::Sample;
using Masks = std::array<std::uint32_t, 4>;

// Masks run red, green, blue, alpha. Drawn reads the first three by channel number and DrawnAlpha
// the fourth, so the order matters; a 0 in the fourth place means the layout has no alpha field.
inline constexpr Masks k555 = {0x7C00, 0x03E0, 0x001F, 0};
inline constexpr Masks k565 = {0xF800, 0x07E0, 0x001F, 0};
inline constexpr Masks k4444 = {0x0F00, 0x00F0, 0x000F, 0xF000};
inline constexpr Masks k888 = {0x00FF0000, 0x0000FF00, 0x000000FF, 0};
inline constexpr Masks k8888 = {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000};
// Three 8-bit fields out of their usual places: red in the top byte, green in bits 4 to 11, blue
// in bits 12 to 19. A reader that assumes byte-aligned channels gets green and blue wrong, while
// the field widths still read as 8-8-8.
inline constexpr Masks kShuffled = {0xFF000000, 0x00000FF0, 0x000FF000, 0};
// Fields of 10 bits have a maximum of 1023, finer than the 8 bits drawn, so a colour survives the
// round trip: 100 is stored as 401 and Through gives 100 again.
inline constexpr Masks k101010 = {0x3FF00000, 0x000FFC00, 0x000003FF, 0};

// An alpha ramp across the picture, opaque in the top left corner.
inline std::uint8_t Ramp(int x, int y, int w, int h) {
  // Falls from 255 at (0, 0) to 0 at (w - 1, h - 1), where x + y equals the divisor. In a 33 x 7
  // picture the divisor is 38, so (1, 0) gives 255 - 255 / 38 = 249. A 1 x 1 picture would divide
  // by zero.
  return static_cast<std::uint8_t>(255 - (x + y) * 255 / (w + h - 2));
}
// Alpha 0 for the whole picture. Whether that means transparent or no alpha at all depends on how
// the header declares the field, and the table has rows for both readings.
inline std::uint8_t Clear(int, int, int, int) {
  return 0;
}
// Alpha 255 for the whole picture, used for the 64-bit row that expects no alpha plane although
// its pixels carry the channel.
inline std::uint8_t Opaque(int, int, int, int) {
  return 255;
}

// What a channel of c shows after a field of that mask: stored rounded,
// read back as v * 255 / max rounded.
inline std::uint32_t Through(std::uint32_t c, std::uint32_t mask) {
  // An absent field has a maximum of 0, which would be the divisor below.
  if (mask == 0)
    return 0;
  // Shifting the mask down to bit 0 gives the largest value the field holds: 0x7C00 becomes 31,
  // 0x07E0 becomes 63.
  const std::uint32_t max = mask >> shapes::Shift(mask);
  const std::uint32_t v = shapes::Quantise(c, max);
  // Adding max before dividing by 2 * max rounds to nearest in integers. For a 5-bit field v = 25
  // gives (12750 + 31) / 62 = 206, where plain truncation of 25 * 255 / 31 gives 205. The product
  // is taken in 64 bits because v * 510 outgrows 32 bits for fields of 24 bits or more.
  return static_cast<std::uint32_t>((std::uint64_t{v} * 510 + max) /
                                    (2 * std::uint64_t{max}));
}

// The baseline the other shapes vary: the rows marked unchanged use it as it is, and the BMP file
// rows wrap it or cut it apart. It also gives the encoder the signature ShapeCase::make expects.
inline Bytes Plain(const Sample& s) {
  return samples::EncodeDib(s);
}

// The sample in a header of `size` bytes, with its table (entries of
// entrySize bytes) and rows; top-down when asked.
inline Bytes Versioned(const Sample& s,
                       std::uint32_t size,
                       int entrySize = 4,
                       bool topDown = false) {
  Header h = shapes::HeaderFor(s, size);
  // A negative height is how a DIB header says top-down. The row writers get the same flag, since
  // a header and rows that disagree would show the picture upside down.
  if (topDown)
    h.height = -h.height;
  return Join({shapes::InfoHeader(h),
               shapes::Table(s, samples::TableEntries(s), entrySize),
               s.bits == 24 ? shapes::DirectRows(s, 24, {}, topDown)
                            : shapes::IndexedRows(s, s.bits, topDown)});
}

inline Bytes Rle(const Sample& s, bool topDown = false) {
  // The header starts out as for an uncompressed picture; the compression, the image size and, for
  // top-down, the sign of the height are then changed to match the stream.
  Header h = shapes::HeaderFor(s);
  // 1 is BI_RLE8 and 2 is BI_RLE4. Any depth other than 8 ends up as RLE4, so the sample must have
  // 4 or 8 bits.
  h.compression = s.bits == 8 ? 1 : 2;
  const Bytes stream = shapes::Rle(s, s.bits, topDown);
  // The length of a compressed stream can't be worked out from width, height and depth, so the
  // header has to carry it.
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
// The rows are packed through masks whatever fields says; fields decides only how the header
// declares them. With kRgb nothing in the file names the masks, so they must match the layout a
// reader assumes for BI_RGB, such as k555 at 16 bits. That split also lets a row put alpha in the
// fourth byte of a file that doesn't declare it.
inline Bytes Direct(const Sample& s,
                    int bits,
                    const Masks& masks,
                    Fields fields,
                    std::uint32_t size = 40,
                    shapes::AlphaFn alpha = nullptr,
                    bool topDown = false) {
  Header h = shapes::HeaderFor(s, size);
  h.bitCount = static_cast<std::uint16_t>(bits);
  // No colour table is written here, so a count left in the header would make a reader skip pixel
  // bytes as if they were entries.
  h.clrUsed = 0;
  // 0 is BI_RGB, 3 is BI_BITFIELDS and 6 is BI_ALPHABITFIELDS, the last being what tells a reader
  // that a fourth mask follows a 40-byte header.
  h.compression = fields == Fields::kRgb       ? 0
                  : fields == Fields::kBehind4 ? 6
                                               : 3;
  // The header must be long enough to hold the masks: 52 bytes reach the blue one and 56 the alpha
  // one. The rows of the table that use kInHeader pass 56, 108 or 124.
  if (fields == Fields::kInHeader)
    h.masks = masks;
  if (topDown)
    h.height = -h.height;
  // How many masks go between header and rows: 12 bytes for three, 16 for four. With kInHeader it
  // is 0, because masks written a second time would push the rows away from where a reader looks
  // for them.
  const int behind = fields == Fields::kBehind3   ? 3
                     : fields == Fields::kBehind4 ? 4
                                                  : 0;
  return Join({shapes::InfoHeader(h), shapes::Masks(masks, behind),
               shapes::DirectRows(s, bits, masks, topDown, alpha)});
}

// The OS/2 codings in a 64-byte OS/2 2.x header: RLE24 (compression 4)
// of a 24-bit sample, Huffman 1D (compression 3) of a 1-bit one.
inline Bytes Os2Rle24(const Sample& s) {
  // The size of 64 is part of the coding: compression numbers 3 and 4 mean RLE24 and Huffman only
  // in an OS/2 header, and Direct uses the same 3 for bit fields.
  Header h = shapes::HeaderFor(s, 64);
  h.compression = 4;
  const Bytes stream = shapes::Rle24(s);
  h.sizeImage = static_cast<std::uint32_t>(stream.size());
  return Join({shapes::InfoHeader(h), stream});
}
// Draws the sample as ordinary packed 1-bit rows first and then codes those, so the fax code
// covers the same bits as the uncompressed shape. The two table entries are still needed to give
// the decoded bits their colours.
inline Bytes Os2Huffman(const Sample& s, bool topDown = false) {
  Header h = shapes::HeaderFor(s, 64);
  h.compression = 3;
  if (topDown)
    h.height = -h.height;
  const Bytes rows = shapes::IndexedRows(s, 1, topDown);
  // The encoder walks the rows by the padded row length but is told the width in pixels, so the
  // padding bits stay out of the code.
  const Bytes stream = EncodeFax(
      rows.data(), static_cast<std::size_t>(shapes::RowBytes(1, s.width)),
      s.width, s.height);
  return Join({shapes::InfoHeader(h), shapes::Table(s, 2), stream});
}

// The sample's colours as 64-bit pixels, alpha from alpha.
inline Bytes Pixels64(const Sample& s, shapes::AlphaFn alpha) {
  // The header keeps the sample's size and a positive height, so these rows are bottom-up; only
  // the depth changes, and no table is written.
  Header h = shapes::HeaderFor(s);
  h.bitCount = 64;
  return Join({shapes::InfoHeader(h), shapes::Rows64(s, alpha)});
}

// Indices that rarely repeat, so RLE4 needs absolute runs (of odd
// lengths too: the picture is 61 pixels wide).
inline std::uint32_t Speckle(int x, int y, int, int) {
  // The result stays within 0 to 15, the range of a 4-bit index. At (2, 3) it is (10 + 9 + 6) % 16
  // = 9; along the top row it steps by 5, giving 0, 5, 10, 15, 4, so neighbours there differ.
  return static_cast<std::uint32_t>((x * 5 + y * 3 + (x * y) % 7) % 16);
}
inline const Sample kSpeckle4 = {
    "speckle-4", 61, 33, 4, 0, samples::art::Classic16, Speckle};

// 24 bits and an odd number of rows: the middle row of a picture turned
// top-down is a row of its own, turned to RGB where it stands.
inline const Sample kOdd24 = {
    "odd-24.dib",          33, 7, 24, 0, samples::art::NoPalette,
    samples::art::HueSweep};

// Returns a reference because kCases stores the address of the result; what it refers to must live
// as long as the table. The calls run while kCases is being initialised, before any test body.
inline const Sample& S(const char* name) {
  return shapes::Find(name);
}

// One row of the table: how to build a file and what reading it must give. The rows of kCases fill
// the members by position, so a new member belongs at the end, and a row that sets a late member
// has to spell out the defaults before it.
struct ShapeCase {
  const char* name;
  // Not owned. It serves twice: as the input to make and as the source of the expected pixels in
  // Drawn and DrawnAlpha.
  const Sample* sample;
  // Takes the sample as an argument, so one recipe can serve several rows, as Plain and Os2Rle24
  // do.
  std::function<Bytes(const Sample&)> make;
  // Parts of messages rather than whole ones. An empty list names no change to look for.
  std::vector<const char*> words;  // each held by one change (or note)
  bool unchanged = false;  // the normaliser hands the file over as it is
  Masks masks = {};        // the fields the colours went through; 0: exact
  // Null when no alpha plane is expected, even if the file was built with an alpha function, as in
  // the BI_RGB row whose fourth byte is 0 and the opaque 64-bit row.
  shapes::AlphaFn alpha = nullptr;  // the alpha plane it must give
  // 0 sets no limit. It is meant for samples whose pixels are indices, since Drawn compares the
  // raw pixel value with it.
  int entries = 0;  // pixels indexing past this many entries are black
  int stored = 0;   // the depth stored, when not the sample's
};

// The colour (0xRRGGBB) the case's picture must show at (x, y).
inline std::uint32_t Drawn(const ShapeCase& t, int x, int y) {
  // Works from the drawing and not from the built file, so a mistake in building or reading the
  // file can't hide in the expected colour.
  const Sample& s = *t.sample;
  // Comes before the colour lookup because the sample's own palette still has a colour for such an
  // index: with 4 entries, index 3 keeps its colour and index 4 is black.
  if (t.entries != 0 &&
      s.pixel(x, y, s.width, s.height) >= static_cast<std::uint32_t>(t.entries))
    return 0u;
  const samples::Rgb rgb = samples::ColourAt(s, x, y);
  // Channels in the order of the masks, red first, so that the loop can pair them by position.
  // When all four masks are 0 the loop doesn't run and the colours stay exact.
  std::uint32_t c[3] = {rgb.r, rgb.g, rgb.b};
  for (std::size_t i = 0; i < 3 && t.masks != Masks{}; ++i)
    c[i] = Through(c[i], t.masks[i]);
  return c[0] << 16 | c[1] << 8 | c[2];
}

// The alpha the case's picture must show at (x, y); t.alpha is set.
inline std::uint8_t DrawnAlpha(const ShapeCase& t, int x, int y) {
  // The alpha suffers the same loss as a colour: with the 4-bit field of k4444 the results are
  // multiples of 17, so a stored 14 comes back as 238. The fourth mask must be set, or Through
  // gives 0 for every pixel.
  const Sample& s = *t.sample;
  return static_cast<std::uint8_t>(
      Through(t.alpha(x, y, s.width, s.height), t.masks[3]));
}

// Rows with masks compare against colours taken through those fields, the others against the
// drawing itself. To add a shape, set the masks to the fields the pixels really passed through, or
// a correct reader will differ by rounding.
inline const ShapeCase kCases[] = {
    {"plain 1-bit, as it is", &S("gradient-1.dib"), Plain, {}, true},
    {"plain 4-bit, as it is", &S("palette-4.dib"), Plain, {}, true},
    {"plain 8-bit with 4 colours, as it is",
     &S("checker-8.dib"),
     Plain,
     {},
     true},
    {"plain 24-bit, as it is", &S("gradient-24.dib"), Plain, {}, true},
    {"plain 24-bit, odd height", &kOdd24, Plain, {}, true},
    {"BMP file",
     &S("palette-8.dib"),
     [](const Sample& s) {
       // The second argument is the offset of the pixels from the start of the file: 14 bytes of
       // file header, 40 of info header and 256 entries of 4 bytes, 1078 in all.
       return shapes::WithFileHeader(Plain(s), 14 + 40 + 1024);
     },
     {"a BMP file header in front, removed"}},
    {"BMP file, 24-bit, odd height",
     &kOdd24,
     [](const Sample& s) { return shapes::WithFileHeader(Plain(s), 14 + 40); },
     {"a BMP file header in front, removed"}},
    {"BMP file, 1-bit, its rows right behind the table",
     &S("checker-1.dib"),
     [](const Sample& s) {
       // Two entries of 4 bytes make the 8, so the rows start at byte 62 with no gap.
       return shapes::WithFileHeader(Plain(s), 14 + 40 + 8);
     },
     {"a BMP file header in front, removed"}},
    {"BMP file with a gap before the pixels",
     &S("checker-24.dib"),
     [](const Sample& s) {
       // The 6 filler bytes sit where the rows would otherwise begin, and the offset of 60 is what
       // points past them. A reader that ignores it takes 0xEE bytes for pixels and shifts the
       // whole picture.
       const Bytes header = shapes::InfoHeader(shapes::HeaderFor(s));
       return shapes::WithFileHeader(
           Join({header, Bytes(6, 0xEE), shapes::DirectRows(s, 24)}),
           14 + 40 + 6);
     },
     {"BMP file header"}},
    {"BMP file with a gap between its table and its rows",
     &S("gradient-24.dib"),
     [](const Sample& s) {
       // Cuts the finished DIB right behind its 40-byte header and puts 12 filler bytes into the
       // cut; the offset grows by the same 12, to 66.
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
       // Header and offset contradict each other on purpose: 256 entries would need 1024 bytes,
       // but the offset of 70 leaves 16, which is 4 entries. The row's last value repeats that 4
       // for Drawn.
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
     &S("gradient-8.dib"),
     [](const Sample& s) { return Versioned(s, 108); },
     {"header of 108 bytes (a V4 header), converted to 40 bytes"}},
    {"V5 header, 4-bit",
     &S("palette-4.dib"),
     [](const Sample& s) { return Versioned(s, 124); },
     {"header of 124 bytes (a V5 header), converted to 40 bytes"}},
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
     {"header of 16 bytes (an OS/2 2.x header)"}},
    {"OS/2 2.x header of 64 bytes, 4-bit",
     &S("checker-4.dib"),
     [](const Sample& s) { return Versioned(s, 64); },
     {"header of 64 bytes (an OS/2 2.x header)"}},
    {"OS/2 1.x header, 8-bit, 3-byte entries",
     &S("gradient-8.dib"),
     [](const Sample& s) { return Versioned(s, 12, 3); },
     {"header of 12 bytes (an OS/2 1.x header)", "3-byte colour entries"}},
    {"OS/2 1.x header, 1-bit",
     &S("palette-1.dib"),
     [](const Sample& s) { return Versioned(s, 12, 3); },
     {"(an OS/2 1.x header)"}},
    {"OS/2 1.x header, 24-bit",
     &S("palette-24.dib"),
     [](const Sample& s) { return Versioned(s, 12, 3); },
     {"(an OS/2 1.x header)"}},
    {"24-bit with a colour table of 256 entries",
     &S("gradient-24.dib"),
     [](const Sample& s) {
       Header h = shapes::HeaderFor(s);
       // The 1024 bytes of table lie between header and rows although 24-bit pixels never index
       // them, so a reader must count them to find the first row.
       h.clrUsed = 256;
       return Join({shapes::InfoHeader(h), shapes::Table(s, 256),
                    shapes::DirectRows(s, 24)});
     },
     {"24-bit with a colour table of 256 entries, table dropped"}},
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
    {"RLE8 with absolute runs of odd lengths",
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
     {"RLE8, decoded", "top-down RLE8"}},
    {"2-bit",
     &S("checker-8.dib"),
     [](const Sample& s) {
       // An 8-bit sample serves here because its drawing uses 4 colours, so each index fits in 2
       // bits. The 2 at the end of the row records the stored depth, which differs from the
       // sample's 8.
       Header h = shapes::HeaderFor(s);
       h.bitCount = 2;
       return Join({shapes::InfoHeader(h), shapes::Table(s, 4),
                    shapes::IndexedRows(s, 2)});
     },
     {"2-bit, widened to 4-bit"},
     false,
     {},
     nullptr,
     0,
     2},
    {"16-bit 5-5-5",
     &S("palette-24.dib"),
     [](const Sample& s) { return Direct(s, 16, k555, Fields::kRgb); },
     {"16-bit 5-5-5, widened to 24-bit"},
     false,
     k555,
     nullptr,
     0,
     16},
    {"16-bit 5-6-5 bit fields",
     &S("gradient-24.dib"),
     [](const Sample& s) { return Direct(s, 16, k565, Fields::kBehind3); },
     {"16-bit 5-6-5, widened to 24-bit"},
     false,
     k565,
     nullptr,
     0,
     16},
    {"16-bit 4-4-4-4 with alpha in a V5 header",
     &S("checker-24.dib"),
     [](const Sample& s) {
       return Direct(s, 16, k4444, Fields::kInHeader, 124, Ramp);
     },
     {"16-bit 4-4-4-4", "16-bit with alpha"},
     false,
     k4444,
     Ramp,
     0,
     16},
    {"32-bit BI_RGB",
     &S("gradient-24.dib"),
     [](const Sample& s) { return Direct(s, 32, k888, Fields::kRgb); },
     {"32-bit 8-8-8, narrowed to 24-bit"},
     false,
     k888,
     nullptr,
     0,
     32},
    {"32-bit bit fields",
     &S("palette-24.dib"),
     [](const Sample& s) { return Direct(s, 32, k888, Fields::kBehind3); },
     {"32-bit 8-8-8"},
     false,
     k888,
     nullptr,
     0,
     32},
    {"32-bit bit fields in an unusual order",
     &S("checker-24.dib"),
     [](const Sample& s) { return Direct(s, 32, kShuffled, Fields::kBehind3); },
     {"32-bit 8-8-8"},
     false,
     kShuffled,
     nullptr,
     0,
     32},
    {"32-bit 10-10-10 bit fields",
     &S("gradient-24.dib"),
     [](const Sample& s) {
       // A 56-byte header has room for the alpha mask too; k101010 leaves it 0, so no alpha plane
       // is expected.
       return Direct(s, 32, k101010, Fields::kInHeader, 56);
     },
     {"32-bit 10-10-10, narrowed"},
     false,
     k101010,
     nullptr,
     0,
     32},
    {"32-bit with alpha in a V5 header",
     &S("palette-24.dib"),
     [](const Sample& s) {
       return Direct(s, 32, k8888, Fields::kInHeader, 124, Ramp);
     },
     {"32-bit 8-8-8-8", "32-bit with alpha"},
     false,
     k8888,
     Ramp,
     0,
     32},
    {"32-bit BI_RGB whose fourth byte carries alpha",
     &S("checker-24.dib"),
     [](const Sample& s) {
       // The rows through the alpha mask, the header saying BI_RGB.
       return Direct(s, 32, k8888, Fields::kRgb, 40, Ramp);
     },
     {"32-bit with alpha"},
     false,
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
     false,
     k8888,
     Ramp,
     0,
     32},
    {"32-bit with an alpha mask and alpha 0 everywhere: transparent",
     &S("palette-24.dib"),
     [](const Sample& s) {
       // The alpha mask declares the channel, so zeros in it are real alpha and the picture must
       // come out transparent. Compare the BI_RGB row with the same pixels, where nothing declares
       // it.
       return Direct(s, 32, k8888, Fields::kInHeader, 108, Clear);
     },
     {"alpha 0 everywhere: a transparent picture"},
     false,
     k8888,
     Clear,
     0,
     32},
    {"32-bit alpha bit fields behind a 40-byte header, alpha 0 everywhere",
     &S("gradient-24.dib"),
     [](const Sample& s) {
       return Direct(s, 32, k8888, Fields::kBehind4, 40, Clear);
     },
     {"a transparent picture"},
     false,
     k8888,
     Clear,
     0,
     32},
    {"32-bit BI_RGB whose fourth byte is 0 everywhere: no alpha, opaque",
     &S("palette-24.dib"),
     [](const Sample& s) {
       // The same mask and alpha as in the transparent rows, but the header says BI_RGB, where the
       // fourth byte is normally unused. All zeros there must read as no alpha, hence k888 and a
       // null alpha in what is expected.
       return Direct(s, 32, k8888, Fields::kRgb, 40, Clear);
     },
     {"32-bit 8-8-8, narrowed"},
     false,
     k888,
     nullptr,
     0,
     32},
    {"top-down 32-bit with alpha",
     &S("gradient-24.dib"),
     [](const Sample& s) {
       // Turning the rows over must carry the alpha along with the colours; Ramp differs from top
       // to bottom, so a plane left in file order shows up.
       return Direct(s, 32, k8888, Fields::kInHeader, 124, Ramp, true);
     },
     {"top-down, reordered", "32-bit with alpha"},
     false,
     k8888,
     Ramp,
     0,
     32},
    {"OS/2 RLE24", &S("palette-24.dib"), Os2Rle24, {"RLE24, decoded"}},
    {"OS/2 RLE24 of a picture with few repeats",
     &S("gradient-24.dib"),
     Os2Rle24,
     {"RLE24, decoded"}},
    {"OS/2 Huffman 1D",
     &S("checker-1.dib"),
     [](const Sample& s) { return Os2Huffman(s); },
     {"Huffman 1D (the fax code), decoded"}},
    {"OS/2 Huffman 1D of a dithered picture",
     &S("gradient-1.dib"),
     [](const Sample& s) { return Os2Huffman(s); },
     {"Huffman 1D (the fax code), decoded"}},
    {"OS/2 Huffman 1D, top-down",
     &S("palette-1.dib"),
     [](const Sample& s) { return Os2Huffman(s, true); },
     {"Huffman 1D (the fax code), decoded", "top-down, reordered"}},
    {"64-bit with alpha",
     &S("gradient-24.dib"),
     [](const Sample& s) { return Pixels64(s, Ramp); },
     {"64-bit (16-bit linear-light channels), converted to 24-bit sRGB",
      "64-bit with alpha"},
     false,
     k8888,
     Ramp,
     0,
     64},
    {"64-bit with alpha 0 everywhere: transparent, as the format defines",
     &S("palette-24.dib"),
     [](const Sample& s) { return Pixels64(s, Clear); },
     {"64-bit with alpha"},
     false,
     k8888,
     Clear,
     0,
     64},
    {"64-bit opaque: no alpha plane",
     &S("checker-24.dib"),
     [](const Sample& s) { return Pixels64(s, Opaque); },
     {"converted to 24-bit sRGB"},
     false,
     k888,
     nullptr,
     0,
     64},
    {"indices past a table of 200 entries",
     &S("palette-8.dib"),
     [](const Sample& s) {
       Header h = shapes::HeaderFor(s);
       // Both the count and the table written are 200, so the rows start at byte 40 + 800 = 840.
       // Pixels of index 200 and up have no entry, and the 200 at the end of the row makes Drawn
       // expect black for them.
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
     &S("gradient-8.dib"),
     [](const Sample& s) {
       Header h = shapes::HeaderFor(s);
       // Indices of 8 bits reach only 256 of these, yet the rows start behind all 300, at byte
       // 1240 and not 1064. Cutting the table must not move where the pixels are read from.
       h.clrUsed = 300;
       return Join({shapes::InfoHeader(h), shapes::Table(s, 300),
                    shapes::IndexedRows(s, 8)});
     },
     {"a colour table of 300 entries; the first 256"}},
    {"the last row's padding missing",
     &S("gradient-1.dib"),
     [](const Sample& s) {
       // Only padding may go: removing a third byte would take pixels with it. The word list stays
       // empty and unchanged stays false, so the row claims neither a message nor an untouched
       // file, only the right picture.
       Bytes b = Plain(s);
       b.resize(b.size() - 2);  // 77 pixels: 10 bytes of a 12-byte row
       return b;
     },
     {}},
};

}  // namespace dib::test::shape_cases
