// dib_shapes.h: the pictures of tools/sample_art.h written in the shapes
// of DIB and BMP files that people hold beside the one the module reads:
// every info header version (OS/2 1.x and 2.x, 40, 52, 56, 108 and 124
// bytes), a BMP file header in front, top-down rows, colour tables of any
// length and entry size, 2-bit rows, RLE8 and RLE4 from a small encoder of
// our own, 16- and 32-bit pixels through any masks, and the OS/2 codings
// (RLE24, Huffman 1D) and 64-bit pixels. The pieces are
// separate so a test can put them together wrongly on purpose. The drawing
// stays the oracle: tests compare what comes out with ColourAt.
#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "format/header.h"
#include "format/le.h"
#include "format/write.h"
#include "sample_art.h"

namespace dib::test::shapes {

using Bytes = std::vector<std::uint8_t>;
using samples::Rgb;
using samples::Sample;

inline void Put(Bytes& out, std::uint64_t value, int bytes) {
  format::AppendLe(out, value, bytes);
}

inline Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts)
    out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The info header of any version (size 12: OS/2 1.x; 16, 64: OS/2 2.x;
// else Windows), with masks for the sizes that carry them.
using Header = format::InfoHeader;

// A header of that geometry, depth and compression; no colours counted.
inline Header Bare(std::int32_t width,
                   std::int32_t height,
                   std::uint16_t bits,
                   std::uint32_t compression = 0,
                   std::uint32_t size = 40) {
  Header h;
  h.size = size;
  h.width = width;
  h.height = height;
  h.bitCount = bits;
  h.compression = compression;
  return h;
}

// The sample's geometry and depth in a header of h.size bytes.
inline Header HeaderFor(const Sample& s, std::uint32_t size = 40) {
  Header h;
  h.size = size;
  h.width = s.width;
  h.height = s.height;
  h.bitCount = s.bits;
  h.clrUsed = s.clrUsed;
  return h;
}

// The header in its own size's layout.
inline Bytes InfoHeader(const Header& h) {
  return format::InfoHeaderBytes(h);
}

// Masks stored behind a 40-byte header (BI_BITFIELDS: 3, alpha: 4).
inline Bytes Masks(const std::array<std::uint32_t, 4>& masks, int n) {
  Bytes out;
  for (int i = 0; i < n; ++i)
    Put(out, masks[static_cast<std::size_t>(i)], 4);
  return out;
}

// `entries` entries of the sample's palette, entrySize 4 (blue, green,
// red, 0) or 3 (OS/2 1.x); entries past the palette's are grey ramps, so a
// reader that uses them shows it.
inline Bytes Table(const Sample& s, int entries, int entrySize = 4) {
  Bytes out;
  for (int i = 0; i < entries; ++i) {
    const bool inside = s.bits <= 8 && i < samples::TableEntries(s);
    const Rgb c = inside ? s.palette(i)
                         : samples::art::MakeRgb(i & 255, i & 255, i & 255);
    out.insert(out.end(), {c.b, c.g, c.r});
    if (entrySize == 4)
      out.push_back(0);
  }
  return out;
}

using format::RowBytes;

// The file's rows in order: bottom-up, or top-down; y of file row r.
inline int ImageRow(const Sample& s, int r, bool topDown) {
  return topDown ? r : s.height - 1 - r;
}

inline std::uint32_t Index(const Sample& s, int x, int y) {
  return s.pixel(x, y, s.width, s.height);
}

// The sample's indices at 1, 2, 4 or 8 bits a pixel, rows padded with 0.
inline Bytes IndexedRows(const Sample& s, int bits, bool topDown = false) {
  Bytes out;
  const auto rowBytes = static_cast<std::size_t>(RowBytes(bits, s.width));
  for (int r = 0; r < s.height; ++r) {
    const int y = ImageRow(s, r, topDown);
    Bytes row(rowBytes, 0);
    for (int x = 0; x < s.width; ++x) {
      const auto bit =
          static_cast<std::size_t>(x) * static_cast<unsigned>(bits);
      const unsigned v = Index(s, x, y) & ((1u << bits) - 1u);
      const auto shift = static_cast<unsigned>(8 - bits) - bit % 8;
      row[bit / 8] = static_cast<std::uint8_t>(row[bit / 8] | v << shift);
    }
    out.insert(out.end(), row.begin(), row.end());
  }
  return out;
}

// A channel of 0..255 in a field whose largest value is max, rounded.
inline std::uint32_t Quantise(std::uint32_t c, std::uint32_t max) {
  return (c * max + 127) / 255;
}

inline unsigned Shift(std::uint32_t mask) {
  unsigned s = 0;
  while (mask != 0 && (mask >> s & 1u) == 0)
    ++s;
  return s;
}

using AlphaFn = std::uint8_t (*)(int x, int y, int w, int h);

// The sample's colours at 24 bits (blue, green, red), or at 16 or 32 bits
// through masks; the alpha field, when its mask is set, from alpha.
inline Bytes DirectRows(const Sample& s,
                        int bits,
                        const std::array<std::uint32_t, 4>& masks = {},
                        bool topDown = false,
                        AlphaFn alpha = nullptr) {
  Bytes out;
  const auto rowBytes = static_cast<std::size_t>(RowBytes(bits, s.width));
  for (int r = 0; r < s.height; ++r) {
    const int y = ImageRow(s, r, topDown);
    Bytes row;
    for (int x = 0; x < s.width; ++x) {
      const Rgb c = samples::ColourAt(s, x, y);
      if (bits == 24) {
        row.insert(row.end(), {c.b, c.g, c.r});
        continue;
      }
      const std::uint32_t channels[4] = {
          c.r, c.g, c.b,
          alpha != nullptr ? alpha(x, y, s.width, s.height) : 255u};
      std::uint32_t v = 0;
      for (std::size_t i = 0; i < 4; ++i) {
        const std::uint32_t mask = masks[i];
        if (mask == 0)
          continue;
        const unsigned shift = Shift(mask);
        v |= Quantise(channels[i], mask >> shift) << shift;
      }
      Put(row, v, bits / 8);
    }
    row.resize(rowBytes, 0);
    out.insert(out.end(), row.begin(), row.end());
  }
  return out;
}

// How an RLE encoder of ours splits a row of w pixels, runAt(i) the length
// of the run that starts at i: runs of 3 or more (and the one that ends the
// row) go to run(i, n), pixels that repeat nothing to absolute(i, n) as
// absolute runs of 3 or more, and to run(i, 1) as single ones.
template <typename RunAt, typename Run, typename Absolute>
void SplitRow(std::size_t w, RunAt runAt, Run run, Absolute absolute) {
  std::size_t i = 0;
  while (i < w) {
    const std::size_t n = runAt(i);
    if (n >= 3 || i + n == w) {
      run(i, n);
      i += n;
      continue;
    }
    // Absolute: up to the next run of 3 or more.
    std::size_t j = i;
    while (j < w && j - i < 255 && runAt(j) < 3)
      ++j;
    if (j - i < 3) {
      for (; i < j; ++i)
        run(i, std::size_t{1});
      continue;
    }
    absolute(i, j - i);
    i = j;
  }
}

// An end of line, or an end of bitmap after the last row.
inline void EndRow(Bytes& out, const Sample& s, int r) {
  out.insert(out.end(),
             {0, static_cast<std::uint8_t>(r + 1 == s.height ? 1 : 0)});
}

// RLE: each row as runs of one index (RLE8) or of two alternating ones
// (RLE4), split as SplitRow says, an end of line after each row and an end
// of bitmap after the last. Rows in file order, bottom-up unless topDown.
inline Bytes Rle(const Sample& s, int bits, bool topDown = false) {
  Bytes out;
  const bool four = bits == 4;
  for (int r = 0; r < s.height; ++r) {
    const int y = ImageRow(s, r, topDown);
    std::vector<std::uint8_t> px(static_cast<std::size_t>(s.width));
    for (int x = 0; x < s.width; ++x)
      px[static_cast<std::size_t>(x)] =
          static_cast<std::uint8_t>(Index(s, x, y) & (four ? 15u : 255u));
    const std::size_t w = px.size();
    // One index repeated (RLE8), or the two at i and i + 1 alternating
    // (RLE4).
    auto runAt = [&](std::size_t i) {
      std::size_t n = 1;
      while (i + n < w && n < 255 && px[i + n] == px[four ? i + n % 2 : i])
        ++n;
      return n;
    };
    auto run = [&](std::size_t i, std::size_t n) {
      const std::uint8_t value =
          four ? static_cast<std::uint8_t>(px[i] << 4 | (n > 1 ? px[i + 1] : 0))
               : px[i];
      out.insert(out.end(), {static_cast<std::uint8_t>(n), value});
    };
    auto absolute = [&](std::size_t i, std::size_t count) {
      out.insert(out.end(), {0, static_cast<std::uint8_t>(count)});
      std::size_t bytes = 0;
      for (std::size_t k = 0; k < count; k += four ? 2 : 1, ++bytes) {
        const std::uint8_t hi = px[i + k];
        const std::uint8_t lo = four && k + 1 < count ? px[i + k + 1] : 0;
        out.push_back(four ? static_cast<std::uint8_t>(hi << 4 | lo) : hi);
      }
      if (bytes % 2 != 0)
        out.push_back(0);  // absolute runs end on a 16-bit boundary
    };
    SplitRow(w, runAt, run, absolute);
    EndRow(out, s, r);
  }
  return out;
}

// RLE24: each row as runs of one colour (blue, green, red), split as
// SplitRow says, an end of line after each row and an end of bitmap after
// the last. Rows bottom-up.
inline Bytes Rle24(const Sample& s) {
  Bytes out;
  for (int r = 0; r < s.height; ++r) {
    const int y = ImageRow(s, r, false);
    std::vector<Rgb> px;
    px.reserve(static_cast<std::size_t>(s.width));
    for (int x = 0; x < s.width; ++x)
      px.push_back(samples::ColourAt(s, x, y));
    const std::size_t w = px.size();
    auto same = [](const Rgb& a, const Rgb& b) {
      return a.r == b.r && a.g == b.g && a.b == b.b;
    };
    auto runAt = [&](std::size_t i) {
      std::size_t n = 1;
      while (i + n < w && n < 255 && same(px[i + n], px[i]))
        ++n;
      return n;
    };
    auto run = [&](std::size_t i, std::size_t n) {
      out.insert(out.end(),
                 {static_cast<std::uint8_t>(n), px[i].b, px[i].g, px[i].r});
    };
    auto absolute = [&](std::size_t i, std::size_t count) {
      out.insert(out.end(), {0, static_cast<std::uint8_t>(count)});
      for (std::size_t k = 0; k < count; ++k)
        out.insert(out.end(), {px[i + k].b, px[i + k].g, px[i + k].r});
      if (3 * count % 2 != 0)
        out.push_back(0);  // absolute runs end on a 16-bit boundary
    };
    SplitRow(w, runAt, run, absolute);
    EndRow(out, s, r);
  }
  return out;
}

// An 8-bit sRGB channel in linear light as s2.13 fixed point (8192 is
// 1.0), rounded: what a 64-bit pixel stores for it.
inline std::uint16_t LinearS213(std::uint8_t c) {
  const double v = c / 255.0;
  const double l =
      v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
  return static_cast<std::uint16_t>(std::lround(l * 8192));
}

// The sample's colours as 64-bit pixels (blue, green, red, alpha, each
// 16 bits little-endian), alpha from alpha (255 without), bottom-up.
inline Bytes Rows64(const Sample& s, AlphaFn alpha = nullptr) {
  Bytes out;
  for (int r = 0; r < s.height; ++r) {
    const int y = ImageRow(s, r, false);
    for (int x = 0; x < s.width; ++x) {
      const Rgb c = samples::ColourAt(s, x, y);
      const unsigned a =
          alpha != nullptr ? alpha(x, y, s.width, s.height) : 255;
      Put(out, LinearS213(c.b), 2);
      Put(out, LinearS213(c.g), 2);
      Put(out, LinearS213(c.r), 2);
      Put(out, (a * 8192 + 127) / 255, 2);
    }
  }
  return out;
}

// A BMP file: "BM", the file's size, two reserved words, the offset of the
// pixels from the file's start, then the DIB.
inline Bytes WithFileHeader(const Bytes& dib, std::uint32_t bitsOffset) {
  Bytes out = format::FileHeaderBytes(
      static_cast<std::uint32_t>(format::kFileHeaderBytes + dib.size()),
      bitsOffset);
  out.insert(out.end(), dib.begin(), dib.end());
  return out;
}

// A string literal's bytes, NULs included, without the final one.
template <std::size_t N>
Bytes Text(const char (&s)[N]) {
  return Bytes(s, s + N - 1);
}

// A header and enough bytes behind it for a small picture's table and
// rows, so only what a refusal is about is wrong.
inline Bytes File(const Header& h, std::size_t behind = 4096) {
  return Join({InfoHeader(h), Bytes(behind, 0x11)});
}

// A 4 x 2 picture of bit fields at that depth: its three masks behind a
// 40-byte header, then rows of 0.
inline Bytes FieldsFile(std::uint16_t bits,
                        const std::array<std::uint32_t, 4>& masks) {
  return Join({InfoHeader(Bare(4, 2, bits, 3)), Masks(masks, 3), Bytes(64, 0)});
}

// The sample whose file name is name.
inline const Sample& Find(const char* name) {
  for (const Sample& s : samples::AllSamples()) {
    if (std::string(s.name) == name)
      return s;
  }
  return samples::AllSamples()[0];
}

}  // namespace dib::test::shapes
