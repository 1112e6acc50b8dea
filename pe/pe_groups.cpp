// pe_groups.cpp: the icon and cursor groups (RT_GROUP_ICON, RT_GROUP_CURSOR)
// and the RT_CURSOR resources kept in a PE file's resource tree
// (pe_resources.h). It reads the bytes of one resource, found by
// pe_resources.cpp, and never the file around them.
#include <string>

#include "pe/pe_bytes.h"
#include "pe/pe_resources.h"

namespace dib::pe {

using detail::Le16;
using detail::Le32;

Group ReadGroup(std::span<const std::uint8_t> bytes, bool cursor) {
  Group g;
  g.cursor = cursor;
  auto refuse = [&g](std::string words) {
    g.error = std::move(words);
    return g;
  };
  if (bytes.size() < 6)
    return refuse("a group of " + std::to_string(bytes.size()) +
                  " bytes, shorter than its 6-byte head");
  const std::uint32_t reserved = Le16(bytes.data());
  const std::uint32_t kind = Le16(bytes.data() + 2);
  const std::uint32_t count = Le16(bytes.data() + 4);
  if (reserved != 0 || kind != (cursor ? 2u : 1u))
    return refuse(std::string("not ") + (cursor ? "a cursor" : "an icon") +
                  " group (type " + std::to_string(kind) + ")");
  if ((bytes.size() - 6) / 14 < count)
    return refuse("a group of " + std::to_string(count) + " images in " +
                  std::to_string(bytes.size()) + " bytes, room for " +
                  std::to_string((bytes.size() - 6) / 14));
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint8_t* e = bytes.data() + 6 + 14 * std::size_t{i};
    GroupEntry entry;
    if (cursor) {
      // A cursor group gives 16-bit sizes, the height covering XOR and AND.
      entry.width = static_cast<int>(Le16(e));
      entry.height = static_cast<int>(Le16(e + 2) / 2);
    } else {
      entry.width = e[0] == 0 ? 256 : e[0];
      entry.height = e[1] == 0 ? 256 : e[1];
      entry.colourCount = e[2];
    }
    entry.planes = static_cast<int>(Le16(e + 4));
    entry.bitCount = static_cast<int>(Le16(e + 6));
    entry.bytes = Le32(e + 8);
    entry.id = static_cast<std::uint16_t>(Le16(e + 12));
    g.entries.push_back(entry);
  }
  g.ok = true;
  return g;
}

CursorResource ReadCursorResource(std::span<const std::uint8_t> bytes) {
  CursorResource c;
  if (bytes.size() < 4) {
    c.error = "a cursor of " + std::to_string(bytes.size()) +
              " bytes, shorter than its hotspot";
    return c;
  }
  c.hotspotX = static_cast<std::uint16_t>(Le16(bytes.data()));
  c.hotspotY = static_cast<std::uint16_t>(Le16(bytes.data() + 2));
  c.image = bytes.subspan(4);
  c.ok = true;
  return c;
}

}  // namespace dib::pe
