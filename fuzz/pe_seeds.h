// pe_seeds.h: the inputs of fuzz_pe and fuzz_huffman that make_seeds
// writes: seeds (fuzz/corpus/<target>/seed-*) of PE files with bitmaps,
// icon groups and cursors (tests/support/pe_builder.h), .ico and .cur
// files, and fax-code streams (tests/support/huffman_encoder.h); and the
// regression inputs of tests/regress/<target>/, the hostile shapes the
// readers refuse.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/huffman_encoder.h"
#include "tests/support/icon_builder.h"
#include "tests/support/pe_builder.h"

namespace dib::fuzz {

using SeedList = std::vector<std::pair<std::string, std::vector<std::uint8_t>>>;

namespace pe_seed_detail {

// The group entries find their images by the last number, which must equal the id of an icon (1,
// 2, 3) or cursor (4) resource, and their sizes come from the very bytes stored. The damaged
// inputs of PeInputs patch this tree by position, so reordering its resources changes what they
// hit.
inline test::BuiltPe SeedPe(bool is64) {
  test::IconImageShape small;
  small.width = small.height = 8;
  test::IconImageShape rgba;
  rgba.width = rgba.height = 4;
  rgba.bitCount = 32;
  test::IconImageShape arrow;
  arrow.width = arrow.height = 8;
  arrow.bitCount = 1;
  // A cursor resource starts with its hotspot as two 16-bit little-endian numbers, here 3 and 5,
  // ahead of the image. The group entry's size counts these four bytes too.
  std::vector<std::uint8_t> cursor = {3, 0, 5, 0};
  const auto arrowBytes = test::IconImageBytes(arrow);
  cursor.insert(cursor.end(), arrowBytes.begin(), arrowBytes.end());
  const auto png = test::RgbaPng(2, 2, [](std::uint32_t x, std::uint32_t y) {
    return x << 24 | y << 8 | 0xFF;
  });
  const auto smallBytes = test::IconImageBytes(small);
  const auto rgbaBytes = test::IconImageBytes(rgba);
  // Each resource is type, id or name, language and bytes. The types are 1 cursor, 2 bitmap, 3
  // icon, 12 cursor group and 14 icon group.
  return test::BuildPe(
      {
          {2, 101, 1033, test::DibBuilder(3, 2, 4).ClrUsed(4).Bytes()},
          {2, "LOGO", 1031, test::DibBuilder(2, 2, 24).Bytes()},
          {3, 1, 1033, smallBytes},
          {3, 2, 1033, rgbaBytes},
          {3, 3, 1033, png},
          {14, "MAIN", 1033,
           test::GroupBytes(
               {{8, 8, 4, static_cast<std::uint32_t>(smallBytes.size()), 1},
                {4, 4, 32, static_cast<std::uint32_t>(rgbaBytes.size()), 2},
                {2, 2, 32, static_cast<std::uint32_t>(png.size()), 3}},
               false)},
          {1, 4, 1033, cursor},
          {12, 5, 1033,
           test::GroupBytes(
               {{8, 8, 1, static_cast<std::uint32_t>(cursor.size()), 4}},
               true)},
      },
      is64);
}

}  // namespace pe_seed_detail

inline SeedList PeInputs() {
  using pe_seed_detail::SeedPe;
  SeedList out;
  const std::string seed = "fuzz_pe/seed-";
  out.emplace_back(seed + "pe32-bitmaps-icons-cursor", SeedPe(false).file);
  out.emplace_back(seed + "pe32plus-bitmaps-icons-cursor", SeedPe(true).file);
  test::IconImageShape a;
  a.width = a.height = 8;
  test::IconImageShape b;
  b.width = b.height = 4;
  b.bitCount = 24;
  b.withMask = false;
  // The pixels are 0, 0x40404040 and 0x80808080, so alpha rises along with the colours.
  const auto png = test::RgbaPng(
      3, 1, [](std::uint32_t x, std::uint32_t) { return x * 0x40404040u; });
  out.emplace_back(seed + "ico-4-24-png",
                   test::IconFileBytes({{test::IconImageBytes(a), 8, 8, 4},
                                        {test::IconImageBytes(b), 4, 4, 24},
                                        {png, 3, 1, 32}},
                                       false));
  // The icon file above already holds its own copy of the 4-bit image, so the shape can be changed
  // and used again.
  a.bitCount = 1;
  out.emplace_back(
      seed + "cur-1",
      test::IconFileBytes({{test::IconImageBytes(a), 8, 8, 1, 2, 6}}, true));

  // A whole tree read, then hostile ones, each refused.
  const std::string regress = "fuzz_pe/";
  out.emplace_back(regress + "pe32-eight-resources-read", SeedPe(false).file);
  // Each damage gets a freshly built file, so no input carries another's patch. Offsets in
  // directories and dataEntries count from the start of the resource section, hence rsrcFile in
  // every sum.
  auto damaged = [&](const char* name, auto damage) {
    test::BuiltPe pe = SeedPe(false);
    damage(pe);
    out.emplace_back(regress + name, pe.file);
  };
  // A directory is a 16-byte head and then 8-byte entries, whose second half is the offset; 16 + 4
  // is thus the first entry's offset. The high bit marks a subdirectory, and the rest, 0, is the
  // root itself.
  damaged("name-directory-loops-to-root-refused", [](test::BuiltPe& p) {
    test::PatchLE(p.file, p.rsrcFile + p.directories[1] + 16 + 4, 0x80000000u,
                  4);
  });
  // With the high bit clear the offset names a data entry, so the last directory's leaf now shares
  // the first one's.
  damaged("two-leaves-one-data-entry-refused", [](test::BuiltPe& p) {
    test::PatchLE(p.file, p.rsrcFile + p.directories.back() + 16 + 4,
                  p.dataEntries[0], 4);
  });
  // Offset 14 holds the count of entries with ids. 0xFFFF of them would take 524280 bytes.
  damaged("root-of-65536-entries-refused", [](test::BuiltPe& p) {
    test::PatchLE(p.file, p.rsrcFile + 14, 0xFFFF, 2);
  });
  // The second field of a data entry is its size; the address before it stays valid.
  damaged("data-past-the-file-refused", [](test::BuiltPe& p) {
    test::PatchLE(p.file, p.rsrcFile + p.dataEntries[0] + 4, 0xFFFFFFF0u, 4);
  });
  {
    // A name of control characters, shown in the refusal's one line.
    test::BuiltPe pe = test::BuildPe({{2, "A\nB\x7F", 0, {1, 2, 3, 4}}}, true);
    test::PatchLE(pe.file, pe.rsrcFile + pe.dataEntries[0] + 4, 0xFFFFFFF0u, 4);
    out.emplace_back(regress + "name-with-newline-refused-in-one-line",
                     pe.file);
  }
  // The PE signature is at 0x40 and the section count 6 bytes on. 65535 section headers of 40
  // bytes would need 2621400 bytes.
  damaged("sections-past-the-file-refused",
          [](test::BuiltPe& p) { test::PatchLE(p.file, 0x40 + 6, 0xFFFF, 2); });
  return out;
}

inline SeedList HuffmanInputs() {
  SeedList out;
  // A stream, then width - 1 (16 bits), height - 1, flags.
  auto with = [](std::vector<std::uint8_t> stream, std::uint32_t width,
                 std::uint32_t height, std::uint8_t flags) {
    // Storing one less lets 16 bits hold widths of 1 to 65536 and one byte heights of 1 to 256; a
    // 0 would wrap round to the largest.
    test::PutLE(stream, width - 1, 2);
    stream.push_back(static_cast<std::uint8_t>(height - 1));
    stream.push_back(flags);
    return stream;
  };
  // Rows are padded to 4 bytes, so 30 pixels take 4 and 200 take 28, with the leftmost pixel in
  // the high bit. One block of step pixels in three is set, and it shifts by a block with each
  // row, so some rows start set and others clear.
  auto picture = [](std::int64_t width, std::int64_t height, int step) {
    const auto stride = static_cast<std::size_t>((width + 31) / 32 * 4);
    std::vector<std::uint8_t> rows(stride * static_cast<std::size_t>(height));
    for (std::int64_t y = 0; y < height; ++y)
      for (std::int64_t x = 0; x < width; ++x)
        if ((x / step + y) % 3 == 0)
          rows[static_cast<std::size_t>(y) * stride +
               static_cast<std::size_t>(x / 8)] |=
              static_cast<std::uint8_t>(0x80 >> (x % 8));
    return test::EncodeFax(rows.data(), stride, width, height);
  };
  const std::string seed = "fuzz_huffman/seed-";
  out.emplace_back(seed + "30x4-short-runs", with(picture(30, 4, 2), 30, 4, 0));
  // Fax codes end a run with a code for 0 to 63, so a run of 70 needs a make-up code for 64 and
  // then 6.
  out.emplace_back(seed + "200x3-runs-of-70",
                   with(picture(200, 3, 70), 200, 3, 0));
  // Row 1 starts with 3800 clear pixels, beyond the largest make-up code, 2560, so one make-up
  // code is not enough.
  out.emplace_back(seed + "4000x2-make-up-runs",
                   with(picture(4000, 2, 1900), 4000, 2, 0));
  const std::string regress = "fuzz_huffman/";
  // White 10 (00111) in a row of 8.
  out.emplace_back(regress + "run-past-row-end-damaged", with({0x38}, 8, 1, 0));
  // White 10, then an end of line in a row of 20.
  out.emplace_back(regress + "end-of-line-mid-row-damaged",
                   with({0x38, 0x00, 0x40}, 20, 1, 0));
  // The run of 10 fills the first row exactly, and only three zero bits are left for the second.
  out.emplace_back(regress + "second-row-missing-truncated",
                   with({0x38}, 10, 2, 0));
  return out;
}

}  // namespace dib::fuzz
