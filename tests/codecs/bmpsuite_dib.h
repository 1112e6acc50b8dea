// bmpsuite_dib.h: the few header fields the codec tests read from a packed
// DIB of ../shared/bmpsuite, and where its table and pixels start.
#pragma once

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace dib::codecs::test {

struct SuiteDib {
  bool ok = false;
  std::int64_t width = 0, height = 0, bits = 0, compression = 0;
  std::size_t table = 0;   // of the colour table (or masks)
  std::size_t offset = 0;  // of the pixels: behind the table
  std::vector<std::uint8_t> bytes;

  std::uint32_t Le(std::size_t at, int n) const {
    std::uint32_t v = 0;
    for (int i = 0; i < n; ++i)
      v |= std::uint32_t{bytes[at + static_cast<std::size_t>(i)]} << (8 * i);
    return v;
  }
};

// `maskBytes`: bytes of bit masks behind a 40-byte header.
inline SuiteDib ReadSuiteDib(const std::string& path,
                             std::size_t maskBytes = 0) {
  SuiteDib d;
  std::ifstream in(path, std::ios::binary);
  if (!in)
    return d;
  d.bytes = {std::istreambuf_iterator<char>(in),
             std::istreambuf_iterator<char>()};
  if (d.bytes.size() < 40)
    return d;
  const std::uint32_t size = d.Le(0, 4);
  d.width = d.Le(4, 4);
  d.height = d.Le(8, 4);
  d.bits = d.Le(14, 2);
  d.compression = d.Le(16, 4);
  const std::uint32_t used = d.Le(32, 4);
  d.table = size;
  const std::uint32_t entries = used != 0     ? used
                                : d.bits <= 8 ? 1u << d.bits
                                              : 0u;
  d.offset = size + (size == 40 ? maskBytes : 0) + 4 * std::size_t{entries};
  d.ok = d.offset <= d.bytes.size();
  return d;
}

}  // namespace dib::codecs::test
