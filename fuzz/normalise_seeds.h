// normalise_seeds.h: the inputs of fuzz_normalise that make_seeds writes:
// seeds (fuzz/corpus/fuzz_normalise/seed-*) in every shape the normaliser
// reads, from the drawings of tools/sample_art.h through
// tests/support/dib_shapes.h, and the regression inputs of
// tests/regress/fuzz_normalise/, which pin its bounds and choices.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "tests/support/dib_shapes.h"
#include "tests/support/huffman_encoder.h"

namespace dib::fuzz {

// (path under the corpus or regress folder, bytes).
inline std::vector<std::pair<std::string, std::vector<std::uint8_t>>>
NormaliseInputs() {
  namespace sh = test::shapes;
  using sh::Bytes;
  using sh::Header;
  using sh::Join;
  using sh::Sample;
  std::vector<std::pair<std::string, Bytes>> out;
  const std::string seed = "fuzz_normalise/seed-";
  auto add = [&](const std::string& name, Bytes b) {
    out.emplace_back(seed + name, std::move(b));
  };
  const Sample& one = sh::Find("palette-1.dib");
  const Sample& four = sh::Find("checker-4.dib");
  const Sample& eight = sh::Find("checker-8.dib");  // 4 colours
  const Sample& rgb = sh::Find("checker-24.dib");
  // The height's sign and the order of the rows must change together, since a negative height says
  // that the first row stored is the top one. entrySize is 3 bytes behind the 12-byte header and 4
  // behind the longer ones.
  auto indexed = [](const Sample& s, std::uint32_t size, int entrySize,
                    bool topDown) {
    Header h = sh::HeaderFor(s, size);
    if (topDown)
      h.height = -h.height;
    return Join({sh::InfoHeader(h),
                 sh::Table(s, samples::TableEntries(s), entrySize),
                 sh::IndexedRows(s, s.bits, topDown)});
  };
  // Compression 1 is RLE for 8 bits and 2 is RLE for 4, so only samples of those two depths fit
  // here.
  auto rle = [](const Sample& s, bool topDown) {
    Header h = sh::HeaderFor(s);
    h.compression = s.bits == 8 ? 1 : 2;
    if (topDown)
      h.height = -h.height;
    return Join({sh::InfoHeader(h), sh::Table(s, samples::TableEntries(s)),
                 sh::Rle(s, s.bits, topDown)});
  };
  using Masks = std::array<std::uint32_t, 4>;
  // The cast keeps the low byte, so alpha wraps: x = 20, y = 13 gives 260, stored as 4. Where x or
  // y is 0, alpha is 0.
  const sh::AlphaFn product = [](int x, int y, int, int) {
    return static_cast<std::uint8_t>(x * y);
  };
  // The masks travel inside a header longer than 40 bytes, or as the first 3 or 4 values behind a
  // 40-byte one. With size 40 and behind 0 the bytes don't mention them at all, though DirectRows
  // still packs the pixels by them.
  auto direct = [&rgb, product](int bits, std::uint32_t compression,
                                Masks masks, std::uint32_t size, int behind,
                                bool topDown, sh::AlphaFn alpha = nullptr) {
    Header h = sh::HeaderFor(rgb, size);
    h.bitCount = static_cast<std::uint16_t>(bits);
    h.compression = compression;
    if (size > 40)
      h.masks = masks;
    if (topDown)
      h.height = -h.height;
    return Join({sh::InfoHeader(h), sh::Masks(masks, behind),
                 sh::DirectRows(rgb, bits, masks, topDown,
                                alpha != nullptr ? alpha : product)});
  };
  // The order is red, green, blue, alpha, and an alpha mask of 0 means no alpha bits. In 565,
  // 0xF800 covers the top five bits, 0x7E0 the middle six and 0x1F the low five.
  const Masks k555 = {0x7C00, 0x3E0, 0x1F, 0};
  const Masks k565 = {0xF800, 0x7E0, 0x1F, 0};
  const Masks k4444 = {0xF00, 0xF0, 0xF, 0xF000};
  const Masks k888 = {0xFF0000, 0xFF00, 0xFF, 0};
  const Masks k8888 = {0xFF0000, 0xFF00, 0xFF, 0xFF000000};

  add("plain-1", samples::EncodeDib(one));
  add("plain-4", samples::EncodeDib(four));
  add("plain-8-four-colours", samples::EncodeDib(eight));
  // The pixel offset is 14 bytes of file header, 40 of info header and 16 colours of 4 bytes, 118
  // in all.
  add("bmp-file-4", sh::WithFileHeader(samples::EncodeDib(four), 14 + 40 + 64));
  add("v4-8", indexed(eight, 108, 4, false));
  add("v5-top-down-4", indexed(four, 124, 4, true));
  add("os2-1x-8", indexed(eight, 12, 3, false));
  add("os2-2x-16-1", indexed(one, 16, 4, false));
  add("os2-2x-64-4", indexed(four, 64, 4, false));
  add("top-down-1", indexed(one, 40, 4, true));
  {
    Header h = sh::HeaderFor(rgb);
    // A 24-bit picture needs no table, but one announced here still takes 16 * 4 = 64 bytes, so
    // the rows start at 104 and not at 40.
    h.clrUsed = 16;
    add("24-with-table",
        Join({sh::InfoHeader(h), sh::Table(rgb, 16), sh::DirectRows(rgb, 24)}));
  }
  add("rle8", rle(eight, false));
  add("rle8-top-down", rle(eight, true));
  add("rle4", rle(four, false));
  {
    Header h = sh::HeaderFor(eight);
    // Two bits hold the indices 0 to 3, enough for this sample's four colours.
    h.bitCount = 2;
    add("2-bit", Join({sh::InfoHeader(h), sh::Table(eight, 4),
                       sh::IndexedRows(eight, 2)}));
  }
  add("16-555", direct(16, 0, k555, 40, 0, false));
  add("16-565-fields", direct(16, 3, k565, 40, 3, false));
  add("16-4444-alpha-v5", direct(16, 3, k4444, 124, 0, false));
  add("32-rgb", direct(32, 0, k888, 40, 0, false));
  add("32-fields-top-down", direct(32, 3, k888, 40, 3, true));
  add("32-alpha-v5", direct(32, 3, k8888, 124, 0, false));
  // No mask is written, so the alpha is only in the top byte of each pixel, which compression 0
  // leaves undeclared.
  add("32-alpha-in-rgb", direct(32, 0, k8888, 40, 0, false));
  add("32-alpha-fields", direct(32, 6, k8888, 40, 4, false));
  {
    Header h = sh::HeaderFor(eight);
    // 8-bit indices reach 256 entries at most, yet the rows start behind all 300, at 40 + 1200 =
    // 1240.
    h.clrUsed = 300;
    add("8-table-300", Join({sh::InfoHeader(h), sh::Table(eight, 300),
                             sh::IndexedRows(eight, 8)}));
    // One entry fewer than the picture has colours.
    h.clrUsed = 3;
    add("8-indices-past-3", Join({sh::InfoHeader(h), sh::Table(eight, 3),
                                  sh::IndexedRows(eight, 8)}));
  }
  // RLE streams an encoder does not write, on a 5 x 3 picture.
  auto stream = [](int bits, std::int32_t height, Bytes codes) {
    const Header h = sh::Bare(5, height, static_cast<std::uint16_t>(bits),
                              bits == 8 ? 1 : 2);
    // The table is full size for the depth, 1024 bytes for 8 bits and 64 for 4, so the codes start
    // where a reader expects them with no count of colours set.
    return Join({sh::InfoHeader(h), Bytes(std::size_t{4} << bits, 0x33),
                 std::move(codes)});
  };
  // A run of nine and then a literal run of seven, both longer than a row of 5.
  add("rle8-overruns", stream(8, 3, {9, 1, 0, 7, 1, 2, 3, 4, 5, 6, 7,
                                     0, 0, 2, 0, 2, 9, 0, 2, 0, 1}));
  // After one pixel the delta moves 3 across and 7 rows on, in a picture of 3 rows.
  add("rle8-delta-past-end", stream(8, 3, {1, 1, 0, 2, 3, 7, 1, 2}));
  // One full row and its end, then a literal run that promises five pixels and brings one.
  add("rle8-ends-early", stream(8, 3, {5, 1, 0, 0, 0, 5, 1}));
  // Five literal pixels take three bytes, the last half used, and a zero pads them to an even
  // count. The final run of three alternates F, E, F.
  add("rle4-absolute-odd",
      stream(4, -3, {0, 5, 0x12, 0x34, 0x50, 0, 0, 0, 3, 0xFE}));
  // The OS/2 codings, 64-bit pixels, and images in place of the rows.
  {
    Header h = sh::HeaderFor(rgb, 64);
    // Compression 4 and 3 mean RLE24 and Huffman only under the 64-byte OS/2 header; elsewhere
    // here they mean JPEG and bit fields. The header size must therefore stay 64.
    h.compression = 4;
    add("os2-rle24", Join({sh::InfoHeader(h), sh::Rle24(rgb)}));
    h = sh::HeaderFor(one, 64);
    h.compression = 3;
    const Bytes rows = sh::IndexedRows(one, 1);
    add("os2-huffman", Join({sh::InfoHeader(h), sh::Table(one, 2),
                             test::EncodeFax(rows.data(),
                                             static_cast<std::size_t>(
                                                 sh::RowBytes(1, one.width)),
                                             one.width, one.height)}));
    // Starting again from the sample drops the 64-byte size and the Huffman compression set above.
    h = sh::HeaderFor(rgb);
    h.bitCount = 64;
    add("64-alpha", Join({sh::InfoHeader(h), sh::Rows64(rgb, product)}));
    add("jpeg-inside", Join({sh::InfoHeader(sh::Bare(4, 2, 0, 4, 124)),
                             {0xFF, 0xD8, 0xFF, 0xD9}}));
    // A PNG signature, an IHDR of 4 x 2 that matches the DIB header, and an IEND, with zeros for
    // the checksums and no image data.
    const Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13,
                       'I',  'H', 'D', 'R', 0,    0,    0,    4,    0, 0, 0, 2,
                       8,    2,   0,   0,   0,    0,    0,    0,    0, 0, 0, 0,
                       0,    'I', 'E', 'N', 'D',  0,    0,    0,    0};
    add("png-inside", Join({sh::InfoHeader(sh::Bare(4, 2, 0, 5, 108)), png}));
  }
  // Not DIBs at all.
  add("png", {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13});
  add("bmp-os2-header",
      sh::WithFileHeader(indexed(one, 12, 3, false), 14 + 12 + 6));

  // tests/regress/fuzz_normalise: the bounds and choices, each with the
  // outcome it must have (expected.txt).
  const std::string regress = "fuzz_normalise/";
  auto pin = [&](const std::string& name, Bytes b) {
    out.emplace_back(regress + name, std::move(b));
  };
  auto bare = [](std::int32_t w, std::int32_t h, std::uint16_t bits,
                 std::uint32_t compression, std::size_t behind) {
    return Join(
        {sh::InfoHeader(sh::Bare(w, h, bits, compression)), Bytes(behind, 0)});
  };
  // The header asks for 2000000 rows of 9000000 bytes; 40 + 24576 bytes are there.
  pin("header-3000000x2000000-in-24616-bytes-refused",
      bare(3000000, 2000000, 24, 0, 24576));
  // The 1024 zeros are the colour table. The stream is three ends of line and an end of bitmap,
  // for over a billion pixels.
  pin("rle8-32767-square-in-8-bytes-refused",
      Join({bare(32767, 32767, 8, 1, 1024), {0, 0, 0, 0, 0, 0, 0, 1}}));
  // 21845 * 3 is 65535, which padding to 4 bytes makes 65536. One pixel less gives 65532, already
  // a multiple of 4.
  pin("24-bit-21845-wide-row-past-65535-refused", bare(21845, 1, 24, 0, 0));
  pin("24-bit-21844-wide-row-of-65532-read", bare(21844, 1, 24, 0, 65532));
  pin("last-row-padding-missing-read", [&] {
    Bytes b = samples::EncodeDib(sh::Find("gradient-1.dib"));
    // Two bytes are padding only if the width leaves 1 to 16 pixels over a multiple of 32, so
    // another width could lose pixels here.
    b.resize(b.size() - 2);
    return b;
  }());
  pin("rows-missing-refused", [&] {
    Bytes b = samples::EncodeDib(four);
    b.resize(b.size() - 40);
    return b;
  }());
  pin("bmp-offset-cuts-table-to-4-read", [&] {
    Header h = sh::HeaderFor(eight);
    // A count of 0 stands for the full 256 colours, while the offset of 70 leaves room for four.
    h.clrUsed = 0;
    return sh::WithFileHeader(Join({sh::InfoHeader(h), sh::Table(eight, 4),
                                    sh::IndexedRows(eight, 8)}),
                              14 + 40 + 16);
  }());
  pin("rle4-odd-absolute-run-read",
      stream(4, 3, {0, 5, 0x12, 0x34, 0x50, 0, 0, 1}));
  // The header declares an alpha mask, but every pixel's alpha is 0.
  pin("32-bit-alpha-all-zero-opaque",
      direct(32, 3, k8888, 108, 0, false,
             [](int, int, int, int) { return std::uint8_t{0}; }));
  return out;
}

}  // namespace dib::fuzz
