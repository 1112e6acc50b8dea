// The PE resource reader over files pe_builder.h writes: what it lists and
// the bytes it gives back, 32- and 64-bit; the icon and cursor groups; and
// damaged or hostile files, each refused in words.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "pe/pe_resources.h"
#include "tests/support/pe_builder.h"

namespace dib::pe {
namespace {

using Bytes = std::vector<std::uint8_t>;
using test::BuildPe;
using test::BuiltPe;
using test::PatchLE;
using test::PeKey;
using test::PeResourceEntry;

// Byte i is seed + 7i modulo 256, so Fill(3, 4) gives 4, 11, 18. Entries filled from different
// seeds differ from their first byte, and a test that gets one resource's bytes for another's
// fails.
Bytes Fill(std::size_t n, std::uint8_t seed) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i)
    b[i] = static_cast<std::uint8_t>(seed + i * 7);
  return b;
}

// Bitmaps under numbers and names (one with a character beyond the BMP, as
// a surrogate pair), two languages of one, an icon group and a cursor.
std::vector<PeResourceEntry> Mixed() {
  // The order here is the order of BuiltPe::dataOffsets, not the order in which the reader lists
  // resources. The groups agree with the images they name: the icon group's entry says 40 bytes
  // and id 1, as icon 1 has, and the cursor group's says 44 bytes and id 2. Tests rely on details
  // of this list, such as bitmap 101 being 61 bytes in language 1031, so a change here reaches
  // them too.
  return {
      {kBitmap, 101, 1033, Fill(60, 1)},
      {kBitmap, 101, 1031, Fill(61, 2)},
      {kBitmap, "LOGO", 0, Fill(62, 3)},
      {kBitmap, PeKey(u"caf\u00e9\U0001F600"), 1033, Fill(3, 4)},
      {kIcon, 1, 1033, Fill(40, 5)},
      {kGroupIcon, "MAIN", 1033, test::GroupBytes({{32, 32, 8, 40, 1}}, false)},
      {kCursor, 2, 1033, Fill(44, 6)},
      {kGroupCursor, 7, 1033, test::GroupBytes({{32, 32, 1, 44, 2}}, true)},
      {"PNGS", 5, 0, Fill(9, 7)},
  };
}

TEST(PeResources, ListsEveryResourceWithItsBytes) {
  for (const bool is64 : {false, true}) {
    SCOPED_TRACE(is64 ? "PE32+" : "PE32");
    const auto entries = Mixed();
    const BuiltPe pe = BuildPe(entries, is64);
    const ResourceList list = ReadResources(pe.file.data(), pe.file.size());
    ASSERT_TRUE(list.ok) << list.error;
    EXPECT_EQ(list.is64, is64);
    // These are the PE machine codes for x64 and for 32-bit x86.
    EXPECT_EQ(list.machine, is64 ? 0x8664 : 0x14C);
    ASSERT_EQ(list.resources.size(), entries.size());
    // Each shape is listed once, with its own bytes.
    for (std::size_t i = 0; i < entries.size(); ++i) {
      SCOPED_TRACE("resource " + std::to_string(i));
      int found = 0;
      for (const Resource& r : list.resources) {
        const auto bytes = ResourceBytes(pe.file.data(), pe.file.size(), r);
        // The list comes in directory order, so an entry is matched by the file offset the builder
        // put its data at. Equal counts and one match for each entry together mean that nothing is
        // missing, doubled or extra.
        if (r.offset == pe.dataOffsets[i]) {
          ++found;
          EXPECT_EQ(r.language, entries[i].language);
          EXPECT_EQ(Bytes(bytes.begin(), bytes.end()), entries[i].bytes);
        }
      }
      EXPECT_EQ(found, 1);
    }
  }
}

TEST(PeResources, NamesAreUtf8AndInDirectoryOrder) {
  const BuiltPe pe = BuildPe(Mixed(), false);
  const ResourceList list = ReadResources(pe.file.data(), pe.file.size());
  ASSERT_TRUE(list.ok) << list.error;
  // Each resource becomes one string of type, name and language, so a single comparison checks
  // both the text and the order.
  std::vector<std::string> have;
  for (const Resource& r : list.resources)
    have.push_back(TypeText(r.type) + "/" + r.name.Text() + "/" +
                   std::to_string(r.language));
  // Named entries come before numbered ones at each level; languages in
  // ascending order.
  const std::vector<std::string> want = {
      "PNGS/5/0",
      "RT_CURSOR/2/1033",
      "RT_BITMAP/LOGO/0",
      "RT_BITMAP/caf\xC3\xA9\xF0\x9F\x98\x80/1033",
      "RT_BITMAP/101/1031",
      "RT_BITMAP/101/1033",
      "RT_ICON/1/1033",
      "RT_GROUP_CURSOR/7/1033",
      "RT_GROUP_ICON/MAIN/1033",
  };
  // The named type PNGS leads, and the numbered types follow by value: cursor 1, bitmap 2, icon 3,
  // group cursor 12, group icon 14. LOGO precedes the other name because 'L' (0x4C) is below 'c'
  // (0x63). The surrogate pair must come out as the one four-byte sequence F0 9F 98 80, not as two
  // three-byte ones.
  EXPECT_EQ(have, want);
  EXPECT_FALSE(list.resources[0].type.isId);
  EXPECT_TRUE(list.resources[1].name.isId);
}

TEST(PeResources, LoneSurrogateBecomesReplacementCharacter) {
  const BuiltPe pe =
      BuildPe({{kBitmap, PeKey(std::u16string{u'a', char16_t(0xD800), u'b'}), 0,
                Fill(4, 1)}},
              true);
  const ResourceList list = ReadResources(pe.file.data(), pe.file.size());
  ASSERT_TRUE(list.ok) << list.error;
  // EF BF BD is U+FFFD in UTF-8. The literal is split because 'b' is a hex digit and would
  // otherwise be taken into the \xBD escape.
  EXPECT_EQ(list.resources.at(0).name.text,
            "a\xEF\xBF\xBD"
            "b");
}

TEST(PeResources, FileWithoutResourcesHasNone) {
  BuiltPe pe = BuildPe({{kBitmap, 1, 0, Fill(4, 1)}}, false);
  // The resource directory's entry cleared.
  PatchLE(pe.file, pe.directoriesFile + 16, 0, 8);
  // A data directory is 8 bytes, an address and a size, so the resource directory, index 2, starts
  // at 16. A file without one is read with success and an empty list, which callers can tell from
  // a refusal.
  const ResourceList list = ReadResources(pe.file.data(), pe.file.size());
  EXPECT_TRUE(list.ok) << list.error;
  EXPECT_TRUE(list.resources.empty());
  // And none when the optional header has fewer than three directories.
  PatchLE(pe.file, pe.directoriesFile - 4, 2, 4);
  // The 4 bytes before the first directory hold the number of directories; a count of 2 leaves
  // only indices 0 and 1.
  EXPECT_TRUE(ReadResources(pe.file.data(), pe.file.size()).ok);
}

TEST(PeResources, FindsByNumberAndLanguage) {
  const BuiltPe pe = BuildPe(Mixed(), false);
  const ResourceList list = ReadResources(pe.file.data(), pe.file.size());
  ASSERT_TRUE(list.ok);
  const std::uint32_t german = 1031;
  const std::uint32_t french = 1036;
  // The language is passed by address so that leaving it out differs from asking for language 0,
  // which some entries of Mixed have.
  const Resource* r = FindResource(list, kBitmap, 101, &german);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->language, 1031u);
  r = FindResource(list, kBitmap, 101, &french);  // another language's
  ASSERT_NE(r, nullptr);
  // With no French entry the search still gives bitmap 101, in the language listed first: 1031
  // with its 61 bytes, not 1033 with 60.
  EXPECT_EQ(r->size, 61u);
  EXPECT_EQ(FindResource(list, kBitmap, 102), nullptr);
  // Number 2 exists, but as a cursor; the type has to match as well as the number.
  EXPECT_EQ(FindResource(list, kIcon, 2), nullptr);
}

// A damage done to a built file, and the words its refusal must hold.
struct Hostile {
  const char* name;
  // Changes the built file in place, finding its target through the offsets BuiltPe records, so
  // one case serves both header sizes.
  std::function<void(BuiltPe&)> damage;
  // Only a part of the message, looked for anywhere in it.
  const char* want;
};

// A resource directory is a 16-byte head, with the count of named entries at 12 and of numbered
// ones at 14, then 8-byte entries: name or number at 0, target at 4. The high bit marks a string
// in the first field and a subdirectory in the second; offsets count from the start of the
// resource data, hence rsrcFile in the sums. The root has one named type, PNGS, so patching its
// numbered count to 65535 makes the claim 65536.
TEST(PeResources, HostileFilesAreRefusedInWords) {
  // Root (0) -> type directories -> name directories -> data entries.
  const Hostile cases[] = {
      {"no MZ", [](BuiltPe& p) { p.file[0] = 'Z'; }, "no MZ header"},
      {"MZ header cut", [](BuiltPe& p) { p.file.resize(40); },
       "an MZ header cut short at 40 of its 64 bytes"},
      {"PE header past the end",
       [](BuiltPe& p) { PatchLE(p.file, 0x3C, 0x7FFFFFF0, 4); },
       "lies past the end of the file"},
      {"no PE signature", [](BuiltPe& p) { p.file[0x41] = 'X'; },
       "no PE signature"},
      {"optional header past the end",
       [](BuiltPe& p) { PatchLE(p.file, 0x40 + 20, 0xFFFF, 2); },
       "runs past the end of the file"},
      {"neither PE32 nor PE32+",
       [](BuiltPe& p) { PatchLE(p.file, p.optionalFile, 0x107, 2); },
       "neither PE32 nor PE32+"},
      {"optional header too short",
       [](BuiltPe& p) { PatchLE(p.file, 0x40 + 20, 40, 2); },
       "too short for its data directories"},
      {"65535 sections",
       [](BuiltPe& p) { PatchLE(p.file, 0x40 + 6, 0xFFFF, 2); },
       "section table of 65535 sections runs past the end"},
      {"resources in no section",
       [](BuiltPe& p) { PatchLE(p.file, p.directoriesFile + 16, 0x9000, 4); },
       "lies in no section"},
      {"section's raw data past the end",
       [](BuiltPe& p) { PatchLE(p.file, p.sectionFile + 20, 0x7FFF0000, 4); },
       "lies in no section"},
      {"root claims 65535 entries",
       [](BuiltPe& p) { PatchLE(p.file, p.rsrcFile + 14, 0xFFFF, 2); },
       "claims 65536 entries"},
      {"a name directory loops to the root",
       [](BuiltPe& p) {
         // The high bit with offset 0 makes the first entry a subdirectory that is the root
         // itself.
         PatchLE(p.file, p.rsrcFile + p.directories[1] + 16 + 4, 0x80000000u,
                 4);
       },
       "reached twice (a loop"},
      {"two types share a name directory",
       [](BuiltPe& p) {
         const std::uint32_t first = p.directories[1];
         // The root's second entry is at 16 + 8, its target 4 further on. It now leads to the
         // first type's name directory, which forms no loop but is still a second visit.
         PatchLE(p.file, p.rsrcFile + 16 + 8 + 4, 0x80000000u | first, 4);
       },
       "reached twice"},
      {"a data entry overlapping another",
       [](BuiltPe& p) {
         const std::uint32_t lang = p.directories.back();
         // A data entry is 16 bytes, so 8 past the start of one lands in its middle. The start
         // differs from any entry already seen, and only a check of ranges can catch it.
         PatchLE(p.file, p.rsrcFile + lang + 16 + 4, p.dataEntries[0] + 8, 4);
       },
       "overlaps another structure"},
      {"two leaves share a data entry",
       [](BuiltPe& p) {
         const std::uint32_t lang = p.directories.back();
         // Here the start is exactly that of another data entry, which gives the other message:
         // reached twice, not overlapping.
         PatchLE(p.file, p.rsrcFile + lang + 16 + 4, p.dataEntries[0], 4);
       },
       "is reached twice"},
      {"a data entry inside a directory",
       [](BuiltPe& p) {
         const std::uint32_t lang = p.directories.back();
         // Offset 4 lies in the root's own 16-byte head.
         PatchLE(p.file, p.rsrcFile + lang + 16 + 4, 4, 4);
       },
       "overlaps another structure"},
      {"a subdirectory past the section",
       [](BuiltPe& p) { PatchLE(p.file, p.rsrcFile + 16 + 4, 0x80FFFFF0u, 4); },
       "past the end of its section"},
      {"a data entry past the section",
       [](BuiltPe& p) {
         const std::uint32_t lang = p.directories.back();
         PatchLE(p.file, p.rsrcFile + lang + 16 + 4, 0x7FFFFFF0u, 4);
       },
       "past the end of its section"},
      {"data bigger than the file",
       [](BuiltPe& p) {
         // The size field, at 4 in the data entry. A value this near 2^32 also makes a 32-bit sum
         // of address and size wrap round, so the range check has to hold without that.
         PatchLE(p.file, p.rsrcFile + p.dataEntries[0] + 4, 0xFFFFFFF0u, 4);
       },
       "lie outside the file's sections"},
      {"data at an RVA of no section",
       [](BuiltPe& p) {
         // The address field, at 0; the size stays as built, so the address alone causes the
         // refusal.
         PatchLE(p.file, p.rsrcFile + p.dataEntries[0], 0x00F00000u, 4);
       },
       "lie outside the file's sections"},
      {"a name past the section",
       [](BuiltPe& p) { PatchLE(p.file, p.rsrcFile + 16, 0xFFFFFFF0u, 4); },
       "name at"},
      {"a name longer than the section",
       [](BuiltPe& p) {
         // The first type is named (strings follow the data entries).
         const std::uint32_t field =
             std::uint32_t{p.file[p.rsrcFile + 16]} |
             std::uint32_t{p.file[p.rsrcFile + 17]} << 8 |
             std::uint32_t{p.file[p.rsrcFile + 18]} << 16;
         // A name string starts with its length in characters, 2 bytes wide. The offset above is
         // put together from three bytes, leaving out the fourth, which holds the high bit.
         PatchLE(p.file, p.rsrcFile + field, 0xFFFF, 2);
       },
       "a resource name of 65535 characters"},
      {"language as a string",
       [](BuiltPe& p) {
         const std::uint32_t lang = p.directories.back();
         PatchLE(p.file, p.rsrcFile + lang + 16, 0x80000010u, 4);
       },
       "language given as a string"},
      {"a fourth level",
       [](BuiltPe& p) {
         const std::uint32_t lang = p.directories.back();
         // The high bit turns the language's leaf into a subdirectory, one level below the three
         // that are allowed.
         PatchLE(p.file, p.rsrcFile + lang + 16 + 4, 0x80000000u | 0x500, 4);
       },
       "deeper than type, name and language"},
      {"a type that points at data",
       [](BuiltPe& p) {
         // Without the high bit the type's entry is a leaf, two levels too early.
         PatchLE(p.file, p.rsrcFile + 16 + 4, p.dataEntries[0], 4);
       },
       "of the type level points at data"},
  };
  for (const bool is64 : {false, true}) {
    for (const Hostile& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (is64 ? ", PE32+" : ", PE32"));
      // Built afresh for each case, since the damage would otherwise carry over into the next.
      BuiltPe pe = BuildPe(Mixed(), is64);
      c.damage(pe);
      const ResourceList list = ReadResources(pe.file.data(), pe.file.size());
      EXPECT_FALSE(list.ok);
      // A refusal gives no partial list, even when the damage sits in the last directory and
      // earlier resources could be read.
      EXPECT_TRUE(list.resources.empty());
      EXPECT_NE(list.error.find(c.want), std::string::npos)
          << "have \"" << list.error << "\", want \"" << c.want << "\"";
      // The message stays on one line, whatever the file holds.
      EXPECT_EQ(list.error.find('\n'), std::string::npos);
    }
  }
}

TEST(PeResources, RefusalShowsControlCharactersOfNames) {
  BuiltPe pe = BuildPe({{kBitmap, "A\nB\x7F", 0, Fill(4, 1)}}, true);
  // An impossible size forces a refusal that has to name the resource. The newline and the DEL in
  // the name must then appear as the visible text \x0A and \x7F.
  PatchLE(pe.file, pe.rsrcFile + pe.dataEntries[0] + 4, 0xFFFFFFF0u, 4);
  const ResourceList list = ReadResources(pe.file.data(), pe.file.size());
  EXPECT_FALSE(list.ok);
  EXPECT_NE(list.error.find("RT_BITMAP A\\x0AB\\x7F"), std::string::npos)
      << list.error;
}

TEST(PeResources, EveryPrefixIsReadOrRefused) {
  // Under the sanitizers a read past the prefix stops the test; a prefix
  // that lost any resource's bytes must be refused, not listed short.
  const BuiltPe pe = BuildPe(Mixed(), true);
  for (std::size_t n = 0; n < pe.file.size(); ++n) {
    // A copy of exactly n bytes, not a shorter length over the whole file, whose later bytes would
    // still be readable and would hide an overrun. The first prefix is empty.
    const Bytes prefix(pe.file.begin(),
                       pe.file.begin() + static_cast<std::ptrdiff_t>(n));
    const ResourceList list = ReadResources(prefix.data(), prefix.size());
    if (list.ok) {
      EXPECT_EQ(list.resources.size(), Mixed().size()) << n << " bytes";
      for (const Resource& r : list.resources)
        EXPECT_LE(r.offset + r.size, n);
    } else {
      EXPECT_FALSE(list.error.empty());
    }
  }
}

TEST(PeResources, ManyEntriesToOneDirectoryAreRefusedAtTheSecond) {
  // 4000 types all naming one name directory: refused when it is reached
  // again, not read 4000 times.
  std::vector<PeResourceEntry> entries;
  for (std::uint32_t t = 0; t < 4000; ++t)
    entries.push_back({100 + t, 1, 0, {1, 2, 3, 4}});
  BuiltPe pe = BuildPe(entries, false);
  // The first type already leads here, so its patch below changes nothing and the second type
  // makes the first repeat.
  const std::uint32_t shared = pe.directories[1];
  for (std::uint32_t t = 0; t < 4000; ++t)
    PatchLE(pe.file, pe.rsrcFile + 16 + 8 * t + 4, 0x80000000u | shared, 4);
  const ResourceList list = ReadResources(pe.file.data(), pe.file.size());
  EXPECT_FALSE(list.ok);
  EXPECT_NE(list.error.find("reached twice"), std::string::npos) << list.error;
}

TEST(PeGroups, IconAndCursorGroups) {
  // Each image is width, height, bits per pixel, bytes and id. A group stores width and height in
  // one byte each, so 256 has to be written as 0 and read back as 256.
  const Bytes icons = test::GroupBytes(
      {{16, 16, 4, 296, 1}, {256, 256, 32, 9000, 2}, {48, 24, 8, 100, 9}},
      false);
  const Group g = ReadGroup(icons, false);
  ASSERT_TRUE(g.ok) << g.error;
  ASSERT_EQ(g.entries.size(), 3u);
  EXPECT_EQ(g.entries[0].width, 16);
  EXPECT_EQ(g.entries[0].colourCount, 16);
  EXPECT_EQ(g.entries[1].width, 256);  // the byte 0
  EXPECT_EQ(g.entries[1].height, 256);
  EXPECT_EQ(g.entries[1].bitCount, 32);
  EXPECT_EQ(g.entries[1].bytes, 9000u);
  EXPECT_EQ(g.entries[2].height, 24);
  EXPECT_EQ(g.entries[2].id, 9);

  const Bytes cursors = test::GroupBytes({{32, 32, 1, 308, 4}}, true);
  const Group c = ReadGroup(cursors, true);
  ASSERT_TRUE(c.ok) << c.error;
  EXPECT_EQ(c.entries.at(0).height, 32);  // the group's 64 halved
  EXPECT_EQ(c.entries.at(0).id, 4);
  // The kind is stored in the group's head and must agree with what the caller asks for.
  EXPECT_FALSE(ReadGroup(cursors, false).ok);  // a cursor group as icons
}

TEST(PeGroups, DamagedGroupsAreRefused) {
  // One image makes 20 bytes: a 6-byte head (reserved, kind and count, 2 bytes each) and a 14-byte
  // entry. Cutting the last byte leaves 13 for entries, which is room for none, and 5 bytes do not
  // fill the head.
  Bytes b = test::GroupBytes({{16, 16, 4, 296, 1}}, false);
  struct Case {
    const char* name;
    Bytes bytes;
    const char* want;
  };
  Bytes claimsMore = b;
  PatchLE(claimsMore, 4, 0xFFFF, 2);
  Bytes reserved = b;
  PatchLE(reserved, 0, 1, 2);
  const Case cases[] = {
      {"short head", Bytes(b.begin(), b.begin() + 5), "shorter than its"},
      {"count past the end", claimsMore, "65535 images in 20 bytes"},
      {"cut entry", Bytes(b.begin(), b.end() - 1), "room for 0"},
      {"reserved set", reserved, "not an icon group"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Group g = ReadGroup(c.bytes, false);
    EXPECT_FALSE(g.ok);
    EXPECT_NE(g.error.find(c.want), std::string::npos) << g.error;
  }
}

TEST(PeGroups, CursorResourceStartsWithItsHotspot) {
  // The hotspot is two 16-bit numbers, low byte first. 300 is 0x2C and 0x01, so a reader that took
  // one byte or swapped the two would fail. The image is what follows those 4 bytes.
  const Bytes b = {7, 0, 300 & 0xFF, 300 >> 8, 0x28, 0, 0, 0};
  const CursorResource c = ReadCursorResource(b);
  ASSERT_TRUE(c.ok);
  EXPECT_EQ(c.hotspotX, 7);
  EXPECT_EQ(c.hotspotY, 300);
  EXPECT_EQ(c.image.size(), 4u);
  EXPECT_EQ(c.image[0], 0x28);
  // Three bytes cannot hold the hotspot.
  EXPECT_FALSE(ReadCursorResource(Bytes{1, 2, 3}).ok);
}

}  // namespace
}  // namespace dib::pe
