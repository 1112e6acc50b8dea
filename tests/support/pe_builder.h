// pe_builder.h: writes small PE files (32- or 64-bit) whose one section,
// .rsrc, holds a resource directory of the resources given, laid out as a
// resource compiler lays it out: the directories, then the data entries,
// then the name strings, then the data. The offsets it reports let a test
// damage the tree in place. Also the group resources of icons and cursors.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <tuple>
#include <vector>

namespace dib::test {

// A resource type or name: a number, or a string (ASCII or UTF-16 units).
struct PeKey {
  std::uint32_t id = 0;
  std::u16string name;  // used when not empty

  PeKey(std::uint32_t number)
      : id(number) {}        // NOLINT(google-explicit-constructor)
  PeKey(const char* text) {  // NOLINT(google-explicit-constructor)
    for (const char* c = text; *c != 0; ++c)
      name.push_back(static_cast<char16_t>(*c));
  }
  explicit PeKey(std::u16string units) : name(std::move(units)) {}

  bool operator<(const PeKey& other) const {
    // Named entries come first, in order; then the numbers, ascending.
    if (name.empty() != other.name.empty())
      return !name.empty();
    return name.empty() ? id < other.id : name < other.name;
  }
};

struct PeResourceEntry {
  PeKey type;
  PeKey name;
  std::uint32_t language = 1033;
  std::vector<std::uint8_t> bytes;
};

struct BuiltPe {
  std::vector<std::uint8_t> file;
  std::uint32_t rsrcFile = 0;  // file offset of the resource directory
  std::uint32_t rsrcRva = 0;
  std::uint32_t optionalFile = 0;     // file offset of the optional header
  std::uint32_t directoriesFile = 0;  // of the data directories
  std::uint32_t sectionFile = 0;      // of the section table
  // Tree offsets (relative to the directory) of each directory, in the
  // order written: the root, the type directories, the name directories.
  std::vector<std::uint32_t> directories;
  std::vector<std::uint32_t> dataEntries;  // of each data entry
  std::vector<std::uint32_t>
      dataOffsets;  // file offset of each resource's bytes
};

namespace pe_detail {
inline void Put(std::vector<std::uint8_t>& b,
                std::size_t at,
                std::uint64_t v,
                int bytes) {
  if (b.size() < at + static_cast<std::size_t>(bytes))
    b.resize(at + static_cast<std::size_t>(bytes));
  // Bytes past the eighth are 0 (a field of 12 bytes cleared).
  for (int i = 0; i < bytes; ++i)
    b[at + static_cast<std::size_t>(i)] =
        i < 8 ? static_cast<std::uint8_t>(v >> (8 * i)) : 0;
}
inline std::size_t Align(std::size_t v, std::size_t a) {
  return (v + a - 1) / a * a;
}
}  // namespace pe_detail

inline void PatchLE(std::vector<std::uint8_t>& b,
                    std::size_t at,
                    std::uint64_t v,
                    int bytes) {
  pe_detail::Put(b, at, v, bytes);
}

inline BuiltPe BuildPe(const std::vector<PeResourceEntry>& resources,
                       bool is64) {
  using pe_detail::Align;
  using pe_detail::Put;
  // type -> name -> language -> index of the resource
  std::map<PeKey, std::map<PeKey, std::map<std::uint32_t, std::size_t>>> tree;
  for (std::size_t i = 0; i < resources.size(); ++i)
    tree[resources[i].type][resources[i].name][resources[i].language] = i;

  BuiltPe out;
  const std::uint32_t rva = 0x1000;
  // Directory sizes first, to place everything behind them.
  std::size_t dirBytes = 16 + 8 * tree.size();
  for (const auto& [type, names] : tree) {
    dirBytes += 16 + 8 * names.size();
    for (const auto& [name, languages] : names)
      dirBytes += 16 + 8 * languages.size();
  }
  std::vector<std::uint8_t> s(dirBytes + 16 * resources.size());
  std::size_t dataEntryAt = dirBytes;
  std::map<std::u16string, std::uint32_t> strings;
  auto stringAt = [&](const std::u16string& text) -> std::uint32_t {
    return strings.emplace(text, 0).first->second;
  };
  for (const auto& [type, names] : tree) {
    if (!type.name.empty())
      stringAt(type.name);
    for (const auto& [name, languages] : names)
      if (!name.name.empty())
        stringAt(name.name);
  }
  std::size_t at = s.size();
  for (auto& [text, offset] : strings) {
    offset = static_cast<std::uint32_t>(at);
    Put(s, at, text.size(), 2);
    for (std::size_t i = 0; i < text.size(); ++i)
      Put(s, at + 2 + 2 * i, text[i], 2);
    at += 2 + 2 * text.size();
  }
  at = Align(s.size(), 8);
  std::vector<std::size_t> dataAt(resources.size());
  for (std::size_t i = 0; i < resources.size(); ++i) {
    dataAt[i] = at;
    s.resize(at);
    s.insert(s.end(), resources[i].bytes.begin(), resources[i].bytes.end());
    at = Align(s.size(), 8);
  }

  auto key = [&](const PeKey& k) -> std::uint32_t {
    return k.name.empty() ? k.id : (0x80000000u | strings[k.name]);
  };
  auto head = [&](std::size_t where, std::size_t named, std::size_t ids) {
    out.directories.push_back(static_cast<std::uint32_t>(where));
    Put(s, where, 0, 12);
    Put(s, where + 12, named, 2);
    Put(s, where + 14, ids, 2);
  };
  auto counts = [](const auto& m) {
    std::size_t named = 0;
    for (const auto& [k, v] : m)
      named += k.name.empty() ? 0u : 1u;
    return std::pair{named, m.size() - named};
  };
  // Breadth first: root, type directories, name directories.
  std::size_t next = 16 + 8 * tree.size();
  {
    const auto [named, ids] = counts(tree);
    head(0, named, ids);
  }
  std::size_t entry = 16;
  std::vector<std::size_t> typeDirs;
  for (const auto& [type, names] : tree) {
    Put(s, entry, key(type), 4);
    Put(s, entry + 4, 0x80000000u | next, 4);
    typeDirs.push_back(next);
    entry += 8;
    next += 16 + 8 * names.size();
  }
  std::size_t t = 0;
  std::vector<
      std::pair<std::size_t, const std::map<std::uint32_t, std::size_t>*>>
      nameDirs;
  for (const auto& [type, names] : tree) {
    const auto [named, ids] = counts(names);
    head(typeDirs[t], named, ids);
    std::size_t e = typeDirs[t] + 16;
    for (const auto& [name, languages] : names) {
      Put(s, e, key(name), 4);
      Put(s, e + 4, 0x80000000u | next, 4);
      nameDirs.emplace_back(next, &languages);
      e += 8;
      next += 16 + 8 * languages.size();
    }
    ++t;
  }
  out.dataEntries.resize(resources.size());
  for (const auto& [where, languages] : nameDirs) {
    head(where, 0, languages->size());
    std::size_t e = where + 16;
    for (const auto& [language, index] : *languages) {
      Put(s, e, language, 4);
      Put(s, e + 4, dataEntryAt, 4);
      out.dataEntries[index] = static_cast<std::uint32_t>(dataEntryAt);
      Put(s, dataEntryAt, rva + dataAt[index], 4);
      Put(s, dataEntryAt + 4, resources[index].bytes.size(), 4);
      Put(s, dataEntryAt + 8, 0, 8);
      dataEntryAt += 16;
      e += 8;
    }
  }

  // Headers: MZ, PE, COFF, optional header with 16 directories, 1 section.
  std::vector<std::uint8_t>& f = out.file;
  const std::size_t peAt = 0x40;
  const std::size_t optionalSize = is64 ? 240 : 224;
  const std::size_t optionalAt = peAt + 24;
  const std::size_t sectionAt = optionalAt + optionalSize;
  const std::size_t rawAt = Align(sectionAt + 40, 0x200);
  const std::size_t rawSize = Align(s.size(), 0x200);
  f.assign(rawAt, 0);
  f[0] = 'M';
  f[1] = 'Z';
  Put(f, 0x3C, peAt, 4);
  f[peAt] = 'P';
  f[peAt + 1] = 'E';
  Put(f, peAt + 4, is64 ? 0x8664 : 0x14C, 2);
  Put(f, peAt + 6, 1, 2);
  Put(f, peAt + 20, optionalSize, 2);
  Put(f, peAt + 22, is64 ? 0x2022 : 0x2102, 2);  // executable DLL
  Put(f, optionalAt, is64 ? 0x20B : 0x10B, 2);
  Put(f, optionalAt + 32, 0x1000, 4);  // SectionAlignment
  Put(f, optionalAt + 36, 0x200, 4);   // FileAlignment
  Put(f, optionalAt + 56, rva + Align(s.size(), 0x1000), 4);  // SizeOfImage
  Put(f, optionalAt + 60, rawAt, 4);                          // SizeOfHeaders
  const std::size_t directoriesAt = optionalAt + (is64 ? 112 : 96);
  Put(f, directoriesAt - 4, 16, 4);
  Put(f, directoriesAt + 16, rva, 4);
  Put(f, directoriesAt + 20, s.size(), 4);
  const char name[8] = {'.', 'r', 's', 'r', 'c', 0, 0, 0};
  for (std::size_t i = 0; i < 8; ++i)
    f[sectionAt + i] = static_cast<std::uint8_t>(name[i]);
  Put(f, sectionAt + 8, s.size(), 4);
  Put(f, sectionAt + 12, rva, 4);
  Put(f, sectionAt + 16, rawSize, 4);
  Put(f, sectionAt + 20, rawAt, 4);
  Put(f, sectionAt + 36, 0x40000040u, 4);  // initialised data, readable
  s.resize(rawSize);
  f.insert(f.end(), s.begin(), s.end());

  out.rsrcFile = static_cast<std::uint32_t>(rawAt);
  out.rsrcRva = rva;
  out.optionalFile = static_cast<std::uint32_t>(optionalAt);
  out.directoriesFile = static_cast<std::uint32_t>(directoriesAt);
  out.sectionFile = static_cast<std::uint32_t>(sectionAt);
  for (std::size_t i = 0; i < resources.size(); ++i)
    out.dataOffsets.push_back(static_cast<std::uint32_t>(rawAt + dataAt[i]));
  return out;
}

// One image of an icon or cursor group.
struct GroupImageSpec {
  int width = 32;
  int height = 32;
  int bitCount = 8;
  std::uint32_t bytes = 0;
  std::uint16_t id = 1;
};

// An RT_GROUP_ICON (cursor false) or RT_GROUP_CURSOR resource.
inline std::vector<std::uint8_t> GroupBytes(
    const std::vector<GroupImageSpec>& images,
    bool cursor) {
  using pe_detail::Put;
  std::vector<std::uint8_t> b;
  Put(b, 0, 0, 2);
  Put(b, 2, cursor ? 2 : 1, 2);
  Put(b, 4, images.size(), 2);
  std::size_t at = 6;
  for (const GroupImageSpec& i : images) {
    if (cursor) {
      Put(b, at, static_cast<std::uint32_t>(i.width), 2);
      Put(b, at + 2, static_cast<std::uint32_t>(2 * i.height), 2);
    } else {
      Put(b, at, static_cast<std::uint32_t>(i.width & 0xFF), 1);
      Put(b, at + 1, static_cast<std::uint32_t>(i.height & 0xFF), 1);
      Put(b, at + 2, i.bitCount <= 8 ? (1u << i.bitCount) & 0xFF : 0, 1);
      Put(b, at + 3, 0, 1);
    }
    Put(b, at + 4, 1, 2);
    Put(b, at + 6, static_cast<std::uint32_t>(i.bitCount), 2);
    Put(b, at + 8, i.bytes, 4);
    Put(b, at + 12, i.id, 2);
    at += 14;
  }
  return b;
}

}  // namespace dib::test
