// icon_builder.h: icon and cursor images and files for tests. An image is
// a DibBuilder picture (its pixel model the oracle) written with the
// height doubled and followed by a 1-bit AND mask from a mask model; a
// file is an ICONDIR (or a .cur directory with hotspots) over images,
// DIBs or PNG streams. Also the smallest honest PNG: stored deflate
// blocks, real CRCs.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/dib_builder.h"

namespace dib::test {

struct IconImageShape {
  std::int32_t width = 16;
  std::int32_t height = 16;
  std::uint16_t bitCount = 4;
  bool withMask = true;
  // mask(x, row): the AND bit of pixel x of file row `row` (bottom-up).
  std::function<bool(std::int64_t, std::int64_t)> mask =
      [](std::int64_t x, std::int64_t row) { return (x + 2 * row) % 5 == 0; };
  DibBuilder::PixelFn pixel;  // default: DibBuilder's
};

// The picture alone as a DIB reader gets it: height as given, biSizeImage
// the rows' bytes.
inline DibBuilder IconPicture(const IconImageShape& s) {
  DibBuilder b(s.width, s.height, s.bitCount);
  if (s.pixel)
    b.Pixels(s.pixel);
  b.fields().sizeImage = static_cast<std::uint32_t>(b.rowBytes() * s.height);
  return b;
}

inline std::vector<std::uint8_t> MaskRows(const IconImageShape& s) {
  std::vector<std::uint8_t> out;
  const std::int64_t stride = RowBytes(1, s.width);
  for (std::int64_t row = 0; row < s.height; ++row)
    for (std::int64_t i = 0; i < stride; ++i) {
      std::uint8_t b = 0;
      for (int k = 0; k < 8; ++k) {
        const std::int64_t x = 8 * i + k;
        if (x < s.width && s.mask(x, row))
          b = static_cast<std::uint8_t>(b | (0x80 >> k));
      }
      out.push_back(b);
    }
  return out;
}

// The image as an icon holds it: the picture's header with the height
// doubled, its table and rows, then the mask.
inline std::vector<std::uint8_t> IconImageBytes(const IconImageShape& s) {
  DibBuilder b = IconPicture(s);
  b.RowsInFile(s.height);
  b.fields().height = std::int64_t{2} * s.height;
  b.fields().sizeImage = 0;
  std::vector<std::uint8_t> out = b.Bytes();
  if (s.withMask) {
    const auto mask = MaskRows(s);
    out.insert(out.end(), mask.begin(), mask.end());
  }
  return out;
}

namespace icon_detail {
inline std::uint32_t Crc32(const std::uint8_t* p, std::size_t n) {
  std::uint32_t c = 0xFFFFFFFFu;
  for (std::size_t i = 0; i < n; ++i) {
    c ^= p[i];
    for (int k = 0; k < 8; ++k)
      c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
  }
  return ~c;
}
inline void PutBE(std::vector<std::uint8_t>& b, std::uint32_t v) {
  for (int i = 3; i >= 0; --i)
    b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
inline void Chunk(std::vector<std::uint8_t>& png,
                  const char* type,
                  const std::vector<std::uint8_t>& data) {
  PutBE(png, static_cast<std::uint32_t>(data.size()));
  const std::size_t start = png.size();
  png.insert(png.end(), type, type + 4);
  png.insert(png.end(), data.begin(), data.end());
  PutBE(png, Crc32(png.data() + start, png.size() - start));
}
}  // namespace icon_detail

// An 8-bit RGBA PNG of width x height pixels from rgba(x, y) (top-down),
// 0xRRGGBBAA.
inline std::vector<std::uint8_t> RgbaPng(
    std::uint32_t width,
    std::uint32_t height,
    const std::function<std::uint32_t(std::uint32_t, std::uint32_t)>& rgba) {
  using icon_detail::Chunk;
  using icon_detail::PutBE;
  std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  std::vector<std::uint8_t> ihdr;
  PutBE(ihdr, width);
  PutBE(ihdr, height);
  ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});
  Chunk(png, "IHDR", ihdr);
  std::vector<std::uint8_t> raw;
  for (std::uint32_t y = 0; y < height; ++y) {
    raw.push_back(0);  // filter: none
    for (std::uint32_t x = 0; x < width; ++x)
      PutBE(raw, rgba(x, y));
  }
  // zlib: a header, stored blocks of at most 65535 bytes, Adler-32.
  std::vector<std::uint8_t> z = {0x78, 0x01};
  for (std::size_t at = 0; at < raw.size() || raw.empty();) {
    const std::size_t n = std::min<std::size_t>(65535, raw.size() - at);
    z.push_back(at + n == raw.size() ? 1 : 0);
    z.push_back(static_cast<std::uint8_t>(n));
    z.push_back(static_cast<std::uint8_t>(n >> 8));
    z.push_back(static_cast<std::uint8_t>(~n));
    z.push_back(static_cast<std::uint8_t>(~n >> 8));
    z.insert(z.end(), raw.begin() + static_cast<std::ptrdiff_t>(at),
             raw.begin() + static_cast<std::ptrdiff_t>(at + n));
    at += n;
    if (raw.empty())
      break;
  }
  std::uint32_t a = 1, b = 0;
  for (const std::uint8_t v : raw) {
    a = (a + v) % 65521;
    b = (b + a) % 65521;
  }
  PutBE(z, b << 16 | a);
  Chunk(png, "IDAT", z);
  Chunk(png, "IEND", {});
  return png;
}

// One entry of a file: its bytes and what its directory entry says.
struct IconFileEntry {
  std::vector<std::uint8_t> bytes;
  int width = 16;
  int height = 16;
  int bitCount = 4;
  int hotspotX = 0;  // .cur files: in place of planes and bit count
  int hotspotY = 0;
};

// An .ico (cursor false) or .cur file: the directory, then the images in
// order.
inline std::vector<std::uint8_t> IconFileBytes(
    const std::vector<IconFileEntry>& entries,
    bool cursor) {
  std::vector<std::uint8_t> out;
  PutLE(out, 0, 2);
  PutLE(out, cursor ? 2 : 1, 2);
  PutLE(out, entries.size(), 2);
  std::size_t at = 6 + 16 * entries.size();
  for (const IconFileEntry& e : entries) {
    out.push_back(static_cast<std::uint8_t>(e.width & 0xFF));
    out.push_back(static_cast<std::uint8_t>(e.height & 0xFF));
    out.push_back(
        static_cast<std::uint8_t>(e.bitCount < 8 ? 1u << e.bitCount : 0u));
    out.push_back(0);
    PutLE(out, static_cast<std::uint32_t>(cursor ? e.hotspotX : 1), 2);
    PutLE(out, static_cast<std::uint32_t>(cursor ? e.hotspotY : e.bitCount), 2);
    PutLE(out, e.bytes.size(), 4);
    PutLE(out, at, 4);
    at += e.bytes.size();
  }
  for (const IconFileEntry& e : entries)
    out.insert(out.end(), e.bytes.begin(), e.bytes.end());
  return out;
}

}  // namespace dib::test
