// pe_resources.h: a bounded reader of the resource directory of 32- and
// 64-bit PE files (.exe, .dll, ...), and of the icon and cursor groups kept
// there. It reads a file held in memory and never writes to it: every
// offset and size is checked against the file before a byte is read, a
// directory reached twice or structures of the tree that overlap are
// refused, and the work is bounded by the file's size. It knows nothing of
// the pictures the resources hold. Refusals come in words, one line each.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace dib::pe {

// Resource types of the format that this project reads.
inline constexpr std::uint32_t kCursor = 1;        // RT_CURSOR
inline constexpr std::uint32_t kBitmap = 2;        // RT_BITMAP
inline constexpr std::uint32_t kIcon = 3;          // RT_ICON
inline constexpr std::uint32_t kGroupCursor = 12;  // RT_GROUP_CURSOR
inline constexpr std::uint32_t kGroupIcon = 14;    // RT_GROUP_ICON

// A type or a name in the directory: a number, or a string (UTF-16 in the
// file, UTF-8 here).
struct ResourceName {
  bool isId = true;
  std::uint32_t id = 0;
  std::string text;

  bool operator==(const ResourceName&) const = default;
  // The number in decimal, or the string.
  std::string Text() const;
};

struct Resource {
  ResourceName type;
  ResourceName name;
  std::uint32_t language = 0;
  std::uint64_t offset = 0;  // of its bytes in the file
  std::uint32_t size = 0;
  std::uint32_t codePage = 0;
};

struct ResourceList {
  bool ok = false;
  std::string error;  // why the file was refused, when !ok
  bool is64 = false;  // PE32+
  std::uint16_t machine = 0;
  std::vector<Resource> resources;  // in directory order
};

// Refusals past these bounds keep the work and the memory small whatever
// the file says.
inline constexpr std::size_t kMaxResources = 65536;
inline constexpr std::size_t kMaxNameUnits = std::size_t{1} << 20;

// Reads the resource directory. A PE file with no resource directory is ok
// with no resources.
ResourceList ReadResources(const std::uint8_t* data, std::size_t size);

// The bytes of one resource of a list read from the same file.
std::span<const std::uint8_t> ResourceBytes(const std::uint8_t* data,
                                            std::size_t size,
                                            const Resource& resource);

// The first resource of a type with a numeric name, in the given language
// when one is given (else any); nullptr when there is none.
const Resource* FindResource(const ResourceList& list,
                             std::uint32_t type,
                             std::uint32_t id,
                             const std::uint32_t* language = nullptr);

// One image of an icon or cursor group (GRPICONDIR's entries).
struct GroupEntry {
  int width = 0;   // 0 in an icon group's byte means 256
  int height = 0;  // of the image (a cursor group gives it doubled)
  int colourCount = 0;
  int planes = 0;
  int bitCount = 0;
  std::uint32_t bytes = 0;  // the size of the image resource
  std::uint16_t id = 0;     // the RT_ICON or RT_CURSOR resource's name
};

struct Group {
  bool ok = false;
  std::string error;
  bool cursor = false;
  std::vector<GroupEntry> entries;
};

// Reads an RT_GROUP_ICON (cursor false) or RT_GROUP_CURSOR resource.
Group ReadGroup(std::span<const std::uint8_t> bytes, bool cursor);

// An RT_CURSOR resource: a hotspot, then the image (a DIB or a PNG).
struct CursorResource {
  bool ok = false;
  std::string error;
  std::uint16_t hotspotX = 0;
  std::uint16_t hotspotY = 0;
  std::span<const std::uint8_t> image;
};

CursorResource ReadCursorResource(std::span<const std::uint8_t> bytes);

// "RT_BITMAP", "RT_GROUP_ICON", ... for the types the format names, else
// the number in decimal; a string type as it is.
std::string TypeText(const ResourceName& type);

}  // namespace dib::pe
