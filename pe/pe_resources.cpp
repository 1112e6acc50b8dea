// pe_resources.cpp: the PE headers as far as the section table, and the
// three-level resource tree (type, name, language) below the resource data
// directory. Offsets inside the tree are relative to the directory's start;
// the data entries' offsets are RVAs, mapped to the file through the
// section table. Every read is bounded by the file's size, each directory
// and each data entry is visited at most once, so the work grows with the
// file and never with what its counts claim. The icon and cursor groups
// found there are pe_groups.cpp's.
#include "pe/pe_resources.h"

#include <algorithm>
#include <map>
#include <utility>

#include "pe/pe_bytes.h"

namespace dib::pe {
namespace {

using detail::Fits;
using detail::Le16;
using detail::Le32;

constexpr char kHexDigits[] = "0123456789ABCDEF";

// Digits come out lowest first and are put in front, so 0x1F0 grows as 0, F0, 1F0. The do-while
// gives zero one digit, 0x0.
std::string Hex(std::uint64_t v) {
  std::string s;
  do {
    s.insert(s.begin(), kHexDigits[v & 15]);
    v >>= 4;
  } while (v != 0);
  return "0x" + s;
}

// A name as a message shows it: control characters as \xNN, so that the
// message stays one line whatever the file says.
std::string Shown(const ResourceName& name, bool type) {
  const std::string text = type ? TypeText(name) : name.Text();
  std::string out;
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    // Bytes from 0x80 up pass through unchanged, as they belong to UTF-8 sequences; a tab becomes
    // \x09.
    if (u < 0x20 || u == 0x7F) {
      out += "\\x";
      out += kHexDigits[u >> 4];
      out += kHexDigits[u & 15];
    } else {
      out += c;
    }
  }
  return out;
}

// One section's place in the image and in the file. Mapping goes by rawSize, because an RVA past
// the raw data has no bytes in the file.
struct Section {
  std::uint32_t rva;
  std::uint32_t rawSize;
  std::uint32_t rawOffset;
};

// Appends one code point as one to four bytes: 0x20AC takes the third branch and gives E2 82 AC.
// It does not check for surrogates; Name replaces lone ones before calling.
void AppendUtf8(std::string* out, std::uint32_t c) {
  if (c < 0x80) {
    out->push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out->push_back(static_cast<char>(0xC0 | c >> 6));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | c >> 12));
    out->push_back(static_cast<char>(0x80 | (c >> 6 & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | c >> 18));
    out->push_back(static_cast<char>(0x80 | (c >> 12 & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c >> 6 & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// The tree of one file. `base` is the file offset of the directory's
// start, `limit` the bytes of its section from there on.
class TreeReader {
 public:
  TreeReader(const std::uint8_t* data,
             std::size_t size,
             std::vector<Section> sections,
             std::uint64_t base,
             std::uint64_t limit)
      : data_(data),
        size_(size),
        sections_(std::move(sections)),
        base_(base),
        limit_(limit) {}

  // Starts at the root directory, offset 0 and level 0. Claims and the name total carry over
  // between calls, so a reader serves for one Read. After a failure out may hold the resources
  // found so far, which ReadResources drops.
  bool Read(std::vector<Resource>* out, std::string* error) {
    out_ = out;
    error_ = error;
    return Directory(0, 0, {}, {});
  }

 private:
  // Returns false so that a check can record its message and leave in one statement.
  bool Fail(std::string words) {
    *error_ = std::move(words);
    return false;
  }

  // Claims [offset, offset + bytes) of the tree for one structure; two
  // structures that share a byte make a tree no compiler writes.
  bool Claim(std::uint32_t offset, std::uint32_t bytes, const char* what) {
    if (!Fits(offset, bytes, limit_)) {
      return Fail(std::string(what) + " at " + Hex(offset) +
                  " of the resource directory lies past the end of its "
                  "section");
    }
    const std::uint64_t end = std::uint64_t{offset} + bytes;
    // Claimed ranges are disjoint and sorted by start, so only the first one at or after offset
    // and the one just before it can overlap the new range.
    auto next = claimed_.lower_bound(offset);
    if (next != claimed_.end() && next->first == offset)
      return Fail(std::string(what) + " at " + Hex(offset) +
                  " is reached twice (a loop in the resource directory)");
    // With [0, 32) claimed, a structure at 24 is refused because the earlier range ends past it,
    // while one at 32 is accepted.
    const bool before =
        next != claimed_.begin() && std::prev(next)->second > offset;
    if (before || (next != claimed_.end() && next->first < end))
      return Fail(std::string(what) + " at " + Hex(offset) +
                  " overlaps another structure of the resource directory");
    claimed_.emplace(offset, end);
    return true;
  }

  // Checks nothing: callers must have passed the range through Fits or Claim first. Offsets count
  // from the directory's start, not from the file's.
  const std::uint8_t* At(std::uint32_t offset) const {
    return data_ + base_ + offset;
  }

  // The top bit of the field tells the two forms apart: clear, the field is the number itself;
  // set, the other 31 bits are the offset of a string made of a 16-bit length and that many UTF-16
  // units.
  bool Name(std::uint32_t field, ResourceName* name) {
    if ((field & 0x80000000u) == 0) {
      name->isId = true;
      name->id = field;
      return true;
    }
    const std::uint32_t offset = field & 0x7FFFFFFFu;
    name->isId = false;
    // Names are cached and not claimed, so several entries may share one string. A cached name is
    // not counted again towards kMaxNameUnits.
    if (auto found = names_.find(offset); found != names_.end()) {
      name->text = found->second;
      return true;
    }
    if (!Fits(offset, 2, limit_))
      return Fail("a resource name at " + Hex(offset) +
                  " lies past the end of the resource section");
    const std::uint32_t units = Le16(At(offset));
    if (!Fits(offset + std::uint64_t{2}, std::uint64_t{units} * 2, limit_))
      return Fail("a resource name of " + std::to_string(units) +
                  " characters at " + Hex(offset) +
                  " runs past the end of the resource section");
    // Strings at different offsets may overlap, so the section's size alone does not bound their
    // total. Counting before decoding keeps an oversized string from being built at all.
    nameUnits_ += units;
    if (nameUnits_ > kMaxNameUnits)
      return Fail("the resource names add up to more than " +
                  std::to_string(kMaxNameUnits) + " characters");
    std::string text;
    const std::uint8_t* p = At(offset + 2);
    for (std::uint32_t i = 0; i < units; ++i) {
      std::uint32_t c = Le16(p + 2 * std::size_t{i});
      // A high surrogate joins the low one after it: D83D DE00 gives 0x10000 + (0x3D << 10) +
      // 0x200 = 0x1F600. The test of i + 1 keeps the second read inside the string.
      if (c >= 0xD800 && c < 0xDC00 && i + 1 < units) {
        const std::uint32_t low = Le16(p + 2 * (std::size_t{i} + 1));
        if (low >= 0xDC00 && low < 0xE000) {
          c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
          ++i;
        }
      }
      if (c >= 0xD800 && c < 0xE000)
        c = 0xFFFD;  // a lone surrogate
      AppendUtf8(&text, c);
    }
    names_.emplace(offset, text);
    name->text = std::move(text);
    return true;
  }

  // A directory of `level` (0 types, 1 names, 2 languages).
  bool Directory(std::uint32_t offset,
                 int level,
                 const ResourceName& type,
                 const ResourceName& name) {
    // The fixed 16-byte head is checked by itself, because the entry counts that give the full
    // size are read from it.
    if (!Fits(offset, 16, limit_))
      return Fail("a resource directory at " + Hex(offset) +
                  " lies past the end of its section");
    const std::uint8_t* head = At(offset);
    // Entries named by string and entries named by number are counted separately but lie in one
    // array. 1 and 2 of them make 3 entries and 16 + 24 = 40 bytes. Two full 16-bit counts give
    // 1048576 bytes, so the cast to 32 bits below loses nothing.
    const std::uint32_t count = Le16(head + 12) + Le16(head + 14);
    const std::uint64_t bytes = 16 + std::uint64_t{count} * 8;
    if (!Fits(offset, bytes, limit_))
      return Fail("a resource directory at " + Hex(offset) + " claims " +
                  std::to_string(count) +
                  " entries, more than its section holds");
    // The claim comes before the entries are followed, so an entry that leads back to this
    // directory is refused when it is reached again.
    if (!Claim(offset, static_cast<std::uint32_t>(bytes),
               "a resource directory"))
      return false;
    for (std::uint32_t i = 0; i < count; ++i) {
      const std::uint8_t* entry = head + 16 + 8 * std::size_t{i};
      ResourceName key;
      std::uint32_t language = 0;
      // At the last level the field is a language number, and the string form is refused rather
      // than read as a name.
      if (level == 2) {
        if ((Le32(entry) & 0x80000000u) != 0)
          return Fail("a resource language given as a string");
        language = Le32(entry);
      } else if (!Name(Le32(entry), &key)) {
        return false;
      }
      const std::uint32_t target = Le32(entry + 4);
      const bool isDirectory = (target & 0x80000000u) != 0;
      // Levels 0 and 1 must lead to directories and level 2 to data. This also stops the recursion
      // at three levels, whatever the file says.
      if (isDirectory != (level < 2)) {
        return Fail(level < 2 ? "a resource directory entry of the " +
                                    std::string(level == 0 ? "type" : "name") +
                                    " level points at data, not a directory"
                              : "the resource directory goes deeper than "
                                "type, name and language");
      }
      if (isDirectory) {
        const std::uint32_t sub = target & 0x7FFFFFFFu;
        if (!Directory(sub, level + 1, level == 0 ? key : type,
                       level == 1 ? key : name))
          return false;
      } else if (!Data(target, type, name, language)) {
        return false;
      }
    }
    return true;
  }

  // Turns one 16-byte data entry into a Resource. The entry's own offset is relative to the tree,
  // but the address it holds is an RVA, so it goes through Map and not At.
  bool Data(std::uint32_t offset,
            const ResourceName& type,
            const ResourceName& name,
            std::uint32_t language) {
    if (!Claim(offset, 16, "a resource data entry"))
      return false;
    // Tested before the push, so the list never grows past kMaxResources.
    if (out_->size() >= kMaxResources)
      return Fail("more than " + std::to_string(kMaxResources) + " resources");
    const std::uint8_t* p = At(offset);
    const std::uint32_t rva = Le32(p);
    const std::uint32_t bytes = Le32(p + 4);
    std::uint64_t file = 0;
    if (!Map(rva, bytes, &file)) {
      return Fail("resource " + Shown(type, true) + " " + Shown(name, false) +
                  " (language " + std::to_string(language) + "): its " +
                  std::to_string(bytes) + " bytes at RVA " + Hex(rva) +
                  " lie outside the file's sections");
    }
    Resource r;
    r.type = type;
    r.name = name;
    r.language = language;
    r.offset = file;
    r.size = bytes;
    r.codePage = Le32(p + 8);
    out_->push_back(std::move(r));
    return true;
  }

  // The file offset of [rva, rva + bytes), which must lie in the raw data
  // of one section and in the file.
  bool Map(std::uint32_t rva, std::uint32_t bytes, std::uint64_t* file) const {
    for (const Section& s : sections_) {
      // The first comparison guards the unsigned subtraction in the second, which would wrap for
      // an RVA below the section.
      if (rva < s.rva || rva - s.rva >= s.rawSize)
        continue;
      const std::uint32_t into = rva - s.rva;
      // The first section that holds rva decides; later ones are not tried. With rva 0x1000,
      // rawSize 0x200 and rawOffset 0x400, 0x100 bytes at RVA 0x1100 map to file offset 0x500,
      // while 0x101 bytes are refused.
      if (s.rawSize - into < bytes)
        return false;
      const std::uint64_t at = std::uint64_t{s.rawOffset} + into;
      if (!Fits(at, bytes, size_))
        return false;
      *file = at;
      return true;
    }
    return false;
  }

  const std::uint8_t* data_;
  std::size_t size_;
  std::vector<Section> sections_;
  std::uint64_t base_;
  // ReadResources cuts this to the bytes the file still holds behind base_, so a range that fits
  // limit_ also fits the file.
  std::uint64_t limit_;
  std::vector<Resource>* out_ = nullptr;
  std::string* error_ = nullptr;
  // Filled by Claim alone, with directories and data entries; names and the resources' own bytes
  // are not in it.
  std::map<std::uint64_t, std::uint64_t> claimed_;  // start -> end
  std::map<std::uint32_t, std::string> names_;      // by offset
  std::size_t nameUnits_ = 0;
};

// Builds a fresh list, so ok stays false and a machine or is64 already read is not passed on.
ResourceList Refuse(std::string words) {
  ResourceList r;
  r.error = std::move(words);
  return r;
}

}  // namespace

std::string ResourceName::Text() const {
  return isId ? std::to_string(id) : text;
}

// Numbers the table leaves null, and those past its end, come out in decimal: 14 gives
// RT_GROUP_ICON, 13 gives 13.
std::string TypeText(const ResourceName& type) {
  if (!type.isId)
    return type.text;
  static const char* const kNames[] = {
      nullptr,           "RT_CURSOR",      "RT_BITMAP",     "RT_ICON",
      "RT_MENU",         "RT_DIALOG",      "RT_STRING",     "RT_FONTDIR",
      "RT_FONT",         "RT_ACCELERATOR", "RT_RCDATA",     "RT_MESSAGETABLE",
      "RT_GROUP_CURSOR", nullptr,          "RT_GROUP_ICON", nullptr,
      "RT_VERSION",      "RT_DLGINCLUDE",  nullptr,         "RT_PLUGPLAY",
      "RT_VXD",          "RT_ANICURSOR",   "RT_ANIICON",    "RT_HTML",
      "RT_MANIFEST"};
  if (type.id < std::size(kNames) && kNames[type.id] != nullptr)
    return kNames[type.id];
  return std::to_string(type.id);
}

// Goes from the MZ header to the PE header, the optional header and the section table, then hands
// the tree to TreeReader. Each step is checked against size before its fields are read, and later
// offsets rest on earlier checks, so the order matters.
ResourceList ReadResources(const std::uint8_t* data, std::size_t size) {
  if (size < 2 || data[0] != 'M' || data[1] != 'Z')
    return Refuse("not a PE file (no MZ header)");
  if (size < 64)
    return Refuse("an MZ header cut short at " + std::to_string(size) +
                  " of its 64 bytes");
  const std::uint32_t peAt = Le32(data + 0x3C);
  // 24 bytes are the 4-byte signature and the 20-byte file header, which covers the reads at pe +
  // 4, pe + 6 and pe + 20.
  if (!Fits(peAt, 24, size))
    return Refuse("the PE header's offset " + Hex(peAt) +
                  " lies past the end of the file (an MS-DOS program?)");
  const std::uint8_t* pe = data + peAt;
  if (pe[0] != 'P' || pe[1] != 'E' || pe[2] != 0 || pe[3] != 0)
    return Refuse("no PE signature at " + Hex(peAt) +
                  " (an MS-DOS, NE or LE program?)");
  ResourceList list;
  list.machine = static_cast<std::uint16_t>(Le16(pe + 4));
  const std::uint32_t sectionCount = Le16(pe + 6);
  const std::uint32_t optionalSize = Le16(pe + 20);
  const std::uint64_t optionalAt = std::uint64_t{peAt} + 24;
  // At least 2 bytes are needed because the magic, read next, decides the layout of the rest.
  if (!Fits(optionalAt, optionalSize, size) || optionalSize < 2)
    return Refuse("the optional header (" + std::to_string(optionalSize) +
                  " bytes) runs past the end of the file");
  const std::uint8_t* opt = data + optionalAt;
  const std::uint32_t magic = Le16(opt);
  if (magic != 0x10B && magic != 0x20B)
    return Refuse("an optional header of magic " + Hex(magic) +
                  ", neither PE32 nor PE32+");
  list.is64 = magic == 0x20B;
  // PE32+ has wider fields ahead of the directory count. For PE32 the count is at 92, the
  // directories start at 96 and the resource entry is at 112; for PE32+ these are 108, 112 and
  // 128.
  const std::uint32_t countAt = list.is64 ? 108 : 92;
  const std::uint32_t directoriesAt = countAt + 4;
  if (optionalSize < directoriesAt)
    return Refuse("an optional header of " + std::to_string(optionalSize) +
                  " bytes, too short for its data directories");
  const std::uint32_t directories = Le32(opt + countAt);
  const std::uint32_t resourceAt = directoriesAt + 2 * 8;
  // The resource entry is the third, so a smaller count, or a header that ends before it, means a
  // file without resources and not a broken one.
  if (directories < 3 || optionalSize < resourceAt + 8) {
    list.ok = true;  // no resource directory entry
    return list;
  }
  const std::uint32_t rsrcRva = Le32(opt + resourceAt);
  const std::uint32_t rsrcSize = Le32(opt + resourceAt + 4);

  // The table starts where the header's stated size ends, however many data directories it lists.
  const std::uint64_t tableAt = optionalAt + optionalSize;
  if (!Fits(tableAt, std::uint64_t{sectionCount} * 40, size))
    return Refuse("the section table of " + std::to_string(sectionCount) +
                  " sections runs past the end of the file");
  std::vector<Section> sections;
  sections.reserve(sectionCount);
  for (std::uint32_t i = 0; i < sectionCount; ++i) {
    const std::uint8_t* s = data + tableAt + 40 * std::size_t{i};
    // The braces fill Section in its declared order: rva, rawSize, rawOffset.
    sections.push_back({Le32(s + 12), Le32(s + 16), Le32(s + 20)});
  }
  // This comes after the section table check, so a file whose table is cut short is refused even
  // when it has no resources.
  if (rsrcRva == 0 && rsrcSize == 0) {
    list.ok = true;
    return list;
  }
  for (const Section& s : sections) {
    if (rsrcRva < s.rva || rsrcRva - s.rva >= s.rawSize)
      continue;
    const std::uint32_t into = rsrcRva - s.rva;
    const std::uint64_t base = std::uint64_t{s.rawOffset} + into;
    // Keeps size - base below from wrapping; the break leads to the refusal after the loop.
    if (base >= size)
      break;
    // The tree may use the rest of its section as the file holds it.
    const std::uint64_t limit =
        std::min<std::uint64_t>(s.rawSize - into, size - base);
    TreeReader tree(data, size, sections, base, limit);
    // On failure the message is already in list.error and ok is still false. The resources found
    // before it are dropped, but machine and is64 stay set.
    if (!tree.Read(&list.resources, &list.error)) {
      list.resources.clear();
      return list;
    }
    list.ok = true;
    return list;
  }
  return Refuse("the resource directory at RVA " + Hex(rsrcRva) +
                " lies in no section the file holds");
}

// The span points into data and is valid only as long as data is. An empty span can mean a range
// outside the file or a resource of size 0.
std::span<const std::uint8_t> ResourceBytes(const std::uint8_t* data,
                                            std::size_t size,
                                            const Resource& resource) {
  if (!Fits(resource.offset, resource.size, size))
    return {};
  return {data + resource.offset, resource.size};
}

// Returns a pointer into list.resources, so the list must outlive it and stay unchanged.
const Resource* FindResource(const ResourceList& list,
                             std::uint32_t type,
                             std::uint32_t id,
                             const std::uint32_t* language) {
  const Resource* any = nullptr;
  for (const Resource& r : list.resources) {
    // A string name never matches, even one that spells the same digits.
    if (!r.type.isId || r.type.id != type || !r.name.isId || r.name.id != id)
      continue;
    if (language == nullptr || r.language == *language)
      return &r;
    // Remembers the first match in another language: with 1031 and 1033 in the list and 2057 asked
    // for, the 1031 resource is returned.
    if (any == nullptr)
      any = &r;
  }
  // Choice: a group whose images were compiled under another language
  // still finds them.
  return any;
}

}  // namespace dib::pe
