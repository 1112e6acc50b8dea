// module_read.h: a DIB file read through the module's exports the way
// dibtool reads one: GETBITMAPVALID, GETBITMAPINFO, then buffers sized
// from that report alone (rows of the reported depth, padded to 4 bytes; a
// colour table of 4 << depth bytes up to 8 bits, none for 24) and
// READBITMAP. The buffers are guarded on both sides (fuzz/harness.h): a
// byte written outside them aborts. The result can say what colour any
// pixel came out as.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "dib.h"
#include "format/header.h"
#include "fuzz/harness.h"
#include "tests/support/host_file.h"

namespace dib::test {

struct ModuleView {
  std::int32_t valid = -1;
  std::int32_t info = -1;
  std::int32_t read = -1;
  // The report asked for more than maxPixelBytes, or for rows longer than
  // a 16-bit stride: nothing was read.
  bool skipped = false;
  // As GETBITMAPINFO reported them.
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::int32_t depth = 0;
  std::int64_t stride = 0;
  std::vector<std::uint8_t> colours;  // the table as delivered
  std::vector<std::uint8_t> pixels;   // rows bottom-up, stride apart

  bool ok() const { return valid == 0 && info == 0 && read == 0; }

  // The byte of pixel (x, y) as delivered (y from the top): an index for
  // 8 bits (and for 4-bit files, delivered one pixel a byte).
  std::uint8_t Byte(std::int64_t x, std::int64_t y) const {
    return pixels[static_cast<std::size_t>((height - 1 - y) * stride + x)];
  }

  // 0xRRGGBB of pixel (x, y), y from the top.
  std::uint32_t Rgb(std::int64_t x, std::int64_t y) const {
    const std::uint8_t* row =
        pixels.data() + static_cast<std::size_t>((height - 1 - y) * stride);
    const auto ux = static_cast<std::size_t>(x);
    if (depth == 24) {
      return std::uint32_t{row[3 * ux + 2]} << 16 |
             std::uint32_t{row[3 * ux + 1]} << 8 | row[3 * ux];
    }
    const unsigned index =
        depth == 1 ? (row[ux / 8] >> (7 - ux % 8)) & 1u : row[ux];
    const std::uint8_t* e = colours.data() + std::size_t{4} * index;
    return std::uint32_t{e[2]} << 16 | std::uint32_t{e[1]} << 8 | e[0];
  }
};

// Reads path through the exports. Pictures whose reported rows exceed
// maxPixelBytes are probed but not read (skipped).
inline ModuleView ReadThroughModule(const std::string& path,
                                    std::int64_t maxPixelBytes) {
  ModuleView v;
  HostFile record(path);
  v.valid = GETBITMAPVALID(record.handle());
  InfoRecord info{};
  v.info = GETBITMAPINFO(record.handle(), &info);
  v.width = info.width;
  v.height = info.height;
  v.depth = info.depth;
  if (v.width <= 0 || v.height <= 0 ||
      (v.depth != 1 && v.depth != 8 && v.depth != 24))
    return v;
  v.stride = format::RowBytes(v.depth, v.width);
  const std::int64_t pixelBytes = v.stride * v.height;
  if (pixelBytes > maxPixelBytes || v.stride > 0xFFFF) {
    v.skipped = true;
    return v;
  }
  fuzz::GuardedBuffer pixels(static_cast<std::size_t>(pixelBytes));
  fuzz::GuardedBuffer colours(v.depth <= 8 ? std::size_t{4} << v.depth : 0);
  std::memset(pixels.data(), 0xA5, pixels.size());
  std::memset(colours.data(), 0xA5, colours.size());
  ImageRecord image{};
  image.pixels = pixels.data();
  image.stride = static_cast<std::uint16_t>(v.stride);
  image.colours = reinterpret_cast<RGBQUAD*>(colours.data());
  CallbackRecord callbacks{nullptr, 0};
  v.read = READBITMAP(record.handle(), &image, &callbacks);
  pixels.CheckGuards("pixel buffer sized from the report");
  colours.CheckGuards("colour table sized from the report");
  v.pixels.assign(pixels.data(), pixels.data() + pixels.size());
  v.colours.assign(colours.data(), colours.data() + colours.size());
  return v;
}

}  // namespace dib::test
