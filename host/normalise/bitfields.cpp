// bitfields.cpp: masks checked and turned into shifts and scales.
#include "bitfields.h"

#include <cstdio>

namespace dibtool::normalise {
namespace {

// Turns colour masks into shifts and scales, and with them converts rows of packed pixels to 8-bit
// blue, green, red and, on request, separate alpha. MakeFieldLayout checks the masks and must
// succeed before ConvertFieldRow uses the layout. Fields of up to 12 bits get a lookup table, at
// most 4096 bytes; wider ones are computed for each pixel.
constexpr std::uint32_t kTableLimit = 0xFFF;

// Doubling both sides keeps the half exact when max is odd: 16 of 31 gives (8160 + 31) / 62 = 132.
// max must not be 0.
std::uint8_t ScaleValue(std::uint32_t v, std::uint32_t max) {
  // Rounded to nearest: (v * 255 + max / 2) / max, in 64 bits.
  return static_cast<std::uint8_t>((std::uint64_t{v} * 255 * 2 + max) /
                                   (std::uint64_t{max} * 2));
}

unsigned Width(const Field& f) {
  unsigned n = 0;
  for (std::uint32_t m = f.max; m != 0; m >>= 1)
    ++n;
  return n;
}

// Expects a freshly reset Field, since shift counts up from its present value. Mask 0x07E0 gives
// shift 5, max 63 and 64 table entries; 0x0F0F is refused for its gap. A zero mask succeeds with
// max 0, and returns early because the search for the lowest set bit would never end.
bool MakeField(std::uint32_t mask, Field* f) {
  f->mask = mask;
  if (mask == 0)
    return true;
  while ((mask >> f->shift & 1u) == 0)
    ++f->shift;
  f->max = mask >> f->shift;
  // One run of set bits: max + 1 is a power of two (or max is all ones).
  if ((f->max & (std::uint64_t{f->max} + 1)) != 0)
    return false;
  if (f->max <= kTableLimit) {
    f->table.resize(f->max + 1);
    for (std::uint32_t v = 0; v <= f->max; ++v)
      f->table[v] = ScaleValue(v, f->max);
  }
  return true;
}

}  // namespace

std::uint8_t Field::Scale(std::uint32_t pixel) const {
  if (max == 0)
    return 0;
  // An empty table here means a field too wide for one, as absent fields have already returned.
  const std::uint32_t v = (pixel & mask) >> shift;
  return table.empty() ? ScaleValue(v, max) : table[v];
}

bool MakeFieldLayout(const std::uint32_t masks[4],
                     int bits,
                     FieldLayout* layout,
                     std::string* reason) {
  static const char* const kNames[4] = {"red", "green", "blue", "alpha"};
  layout->bits = bits;
  Field* fields[4] = {&layout->red, &layout->green, &layout->blue,
                      &layout->alpha};
  // The shift is done in 64 bits because bits may be 32, the full width of a mask.
  const std::uint64_t inside = (std::uint64_t{1} << bits) - 1;
  for (int i = 0; i < 4; ++i) {
    char mask[16];
    std::snprintf(mask, sizeof mask, "0x%08X", static_cast<unsigned>(masks[i]));
    if (masks[i] > inside) {
      *reason = std::string("the ") + kNames[i] + " mask " + mask +
                " reaches past a " + std::to_string(bits) +
                "-bit pixel; save the picture again with another program";
      return false;
    }
    *fields[i] = Field{};
    if (!MakeField(masks[i], fields[i])) {
      *reason = std::string("the ") + kNames[i] + " mask " + mask +
                " is not one run of bits; save the picture again with "
                "another program";
      return false;
    }
  }
  // One or two absent colours are accepted and come out as 0; so is a missing alpha.
  if (masks[0] == 0 && masks[1] == 0 && masks[2] == 0) {
    *reason =
        "bit fields with no colour (the red, green and blue masks are all "
        "0); save the picture again with another program";
    return false;
  }
  return true;
}

// Masks 0xF800, 0x07E0 and 0x001F give "5-6-5"; an alpha width follows only when there is an alpha
// mask.
std::string FieldWidths(const FieldLayout& layout) {
  std::string s = std::to_string(Width(layout.red)) + "-" +
                  std::to_string(Width(layout.green)) + "-" +
                  std::to_string(Width(layout.blue));
  if (layout.alpha.max != 0)
    s += "-" + std::to_string(Width(layout.alpha));
  return s;
}

void ConvertFieldRow(const std::uint8_t* src,
                     const FieldLayout& layout,
                     std::int64_t width,
                     std::uint8_t* dst,
                     std::uint8_t* alpha) {
  const bool wide = layout.bits == 32;
  for (std::int64_t x = 0; x < width; ++x) {
    const auto ux = static_cast<std::size_t>(x);
    std::uint32_t pixel;
    if (wide) {
      const std::uint8_t* p = src + 4 * ux;
      // Assembled byte by byte, low byte first, so neither the host's byte order nor the alignment
      // of src matters.
      pixel = static_cast<std::uint32_t>(p[0]) |
              static_cast<std::uint32_t>(p[1]) << 8 |
              static_cast<std::uint32_t>(p[2]) << 16 |
              static_cast<std::uint32_t>(p[3]) << 24;
    } else {
      const std::uint8_t* p = src + 2 * ux;
      pixel = static_cast<std::uint32_t>(p[0] | p[1] << 8);
    }
    dst[3 * ux + 0] = layout.blue.Scale(pixel);
    dst[3 * ux + 1] = layout.green.Scale(pixel);
    dst[3 * ux + 2] = layout.red.Scale(pixel);
    // Without an alpha mask Scale would return 0, fully transparent, so 255 is written instead.
    if (alpha != nullptr)
      alpha[ux] = layout.alpha.max == 0 ? 255 : layout.alpha.Scale(pixel);
  }
}

}  // namespace dibtool::normalise
