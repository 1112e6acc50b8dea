// picture.h: a DIB brought into memory through the module's exports, the
// way any host imports one, and turned into rows ready for a PNG.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "module.h"

namespace dibtool {

struct Picture {
  std::int32_t width = 0;
  std::int32_t height = 0;
  // Indexed pictures: 1, 4 or 8 bits, one index per byte in rows, and a
  // palette of 2^bits RGB triples. Otherwise 24: RGB triples in rows.
  int bits = 0;
  std::vector<std::uint8_t> palette;
  std::vector<std::uint8_t> rows;  // top row first, no padding
  bool indexed() const { return bits <= 8; }
  std::size_t rowBytes() const {
    return static_cast<std::size_t>(width) * (indexed() ? 1u : 3u);
  }
};

struct ReadResult {
  bool ok = false;
  std::string reason;  // why not, in words
  Picture picture;
};

// GETBITMAPVALID, GETBITMAPINFO, buffers sized from its answer, READBITMAP;
// then the colour table applied and the rows flipped to top-down order.
ReadResult ReadPicture(const Exports& module, const std::string& path);

}  // namespace dibtool
