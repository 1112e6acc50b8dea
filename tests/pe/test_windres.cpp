// The PE resource reader over a real program: the MinGW resource compiler
// (windres) compiles bitmaps, an icon and a cursor that the project's code
// writes, the MinGW compiler links them into a 32-bit program, and what
// the reader finds there must be the files' own bytes. Where the tools are
// missing the test skips, and fails under CI=true (.ci/run installs them).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "format/write.h"
#include "pe/pe_resources.h"
#include "tests/support/corpus.h"
#include "tests/support/dib_builder.h"
#include "tests/support/icon_builder.h"
#include "tests/support/temp_dir.h"

namespace dib::pe {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes Span(std::span<const std::uint8_t> s) {
  return {s.begin(), s.end()};
}

TEST(PeWindres, ProgramResourcesAreTheFilesBytes) {
  const std::string windres = DIB_WINDRES;
  const std::string cc = DIB_MINGW_CC;
  if (windres.empty() || cc.empty()) {
    test::CorpusMissing(
        "no i686-w64-mingw32-windres or -gcc (bash scripts/deps.sh --all)");
    return;
  }
  const test::TempDir dir;
  // A bitmap as a .bmp file: the 14-byte file header, then the packed DIB
  // the resource holds.
  const Bytes dib = test::DibBuilder(5, 3, 8).ClrUsed(16).Bytes();
  Bytes bmp = format::FileHeaderBytes(
      static_cast<std::uint32_t>(14 + dib.size()), 14 + 40 + 64);
  bmp.insert(bmp.end(), dib.begin(), dib.end());
  dir.Write("a.bmp", bmp);

  test::IconImageShape small;  // 16 x 16, 4 bits
  test::IconImageShape big;
  big.width = big.height = 32;
  big.bitCount = 32;
  const Bytes smallBytes = test::IconImageBytes(small);
  const Bytes bigBytes = test::IconImageBytes(big);
  const Bytes png =
      test::RgbaPng(256, 256, [](std::uint32_t x, std::uint32_t y) {
        return (x << 24) | (y << 16) | 0x80FFu;
      });
  dir.Write("b.ico", test::IconFileBytes({{smallBytes, 16, 16, 4},
                                          {bigBytes, 32, 32, 32},
                                          {png, 0, 0, 32}},
                                         false));
  test::IconImageShape arrow;
  arrow.width = arrow.height = 32;
  arrow.bitCount = 1;
  const Bytes arrowBytes = test::IconImageBytes(arrow);
  dir.Write("c.cur",
            test::IconFileBytes({{arrowBytes, 32, 32, 1, 5, 9}}, true));
  const std::string rc =
      "LANGUAGE 9, 1\n"
      "101 BITMAP \"a.bmp\"\n"
      "Logo BITMAP \"a.bmp\"\n"
      "1 ICON \"b.ico\"\n"
      "POINTER CURSOR \"c.cur\"\n";
  dir.Write("r.rc", Bytes(rc.begin(), rc.end()));
  dir.Write("m.c",
            Bytes{'i', 'n', 't', ' ', 'm', 'a', 'i', 'n', '(', ')', '{',
                  'r', 'e', 't', 'u', 'r', 'n', ' ', '0', ';', '}', '\n'});
  const std::string d = dir.path().string();
  const std::string build = "cd '" + d + "' && '" + windres +
                            "' -i r.rc -o r.o && '" + cc + "' -o p.exe m.c r.o";
  ASSERT_EQ(std::system(build.c_str()), 0) << build;

  const Bytes exe = test::ReadBytes(d + "/p.exe");
  const ResourceList list = ReadResources(exe.data(), exe.size());
  ASSERT_TRUE(list.ok) << list.error;
  EXPECT_FALSE(list.is64);
  EXPECT_EQ(list.machine, 0x14C);
  for (const Resource& r : list.resources)
    EXPECT_EQ(r.language, 1033u) << TypeText(r.type) << " " << r.name.Text();

  // Both bitmaps are the packed DIB; the resource compiler names in
  // capitals.
  const Resource* numbered = FindResource(list, kBitmap, 101);
  ASSERT_NE(numbered, nullptr);
  EXPECT_EQ(Span(ResourceBytes(exe.data(), exe.size(), *numbered)), dib);
  bool named = false;
  for (const Resource& r : list.resources) {
    if (r.type == ResourceName{true, kBitmap, ""} && !r.name.isId) {
      EXPECT_EQ(r.name.text, "LOGO");
      EXPECT_EQ(Span(ResourceBytes(exe.data(), exe.size(), r)), dib);
      named = true;
    }
  }
  EXPECT_TRUE(named);

  // The icon group names one RT_ICON per image, each the image's bytes.
  const Resource* group = FindResource(list, kGroupIcon, 1);
  ASSERT_NE(group, nullptr);
  const Group icons =
      ReadGroup(ResourceBytes(exe.data(), exe.size(), *group), false);
  ASSERT_TRUE(icons.ok) << icons.error;
  ASSERT_EQ(icons.entries.size(), 3u);
  const Bytes* want[] = {&smallBytes, &bigBytes, &png};
  const int sizes[] = {16, 32, 256};
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE("icon image " + std::to_string(i));
    EXPECT_EQ(icons.entries[i].width, sizes[i]);
    EXPECT_EQ(icons.entries[i].bytes, want[i]->size());
    const Resource* image = FindResource(list, kIcon, icons.entries[i].id);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(Span(ResourceBytes(exe.data(), exe.size(), *image)), *want[i]);
  }

  // The cursor group's image is the hotspot, then the image's bytes.
  const Resource* cursorGroup = nullptr;
  for (const Resource& r : list.resources)
    if (r.type.isId && r.type.id == kGroupCursor && r.name.text == "POINTER")
      cursorGroup = &r;
  ASSERT_NE(cursorGroup, nullptr);
  const Group cursors =
      ReadGroup(ResourceBytes(exe.data(), exe.size(), *cursorGroup), true);
  ASSERT_TRUE(cursors.ok) << cursors.error;
  ASSERT_EQ(cursors.entries.size(), 1u);
  EXPECT_EQ(cursors.entries[0].width, 32);
  EXPECT_EQ(cursors.entries[0].height, 32);
  const Resource* cursor = FindResource(list, kCursor, cursors.entries[0].id);
  ASSERT_NE(cursor, nullptr);
  const CursorResource c =
      ReadCursorResource(ResourceBytes(exe.data(), exe.size(), *cursor));
  ASSERT_TRUE(c.ok) << c.error;
  EXPECT_EQ(c.hotspotX, 5);
  EXPECT_EQ(c.hotspotY, 9);
  EXPECT_EQ(Span(c.image), arrowBytes);
}

}  // namespace
}  // namespace dib::pe
