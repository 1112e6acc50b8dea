// bitfields.cpp: masks checked and turned into shifts and scales, and
// 16- and 32-bit rows converted through them; 64-bit rows through
// codecs/pixel64.h.
#include "normalise/bitfields.h"

#include <algorithm>
#include <cstdio>

#include "codecs/pixel64.h"
#include "format/le.h"
#include "normalise/output.h"
#include "normalise/rows.h"

namespace dibtool::normalise {
namespace {

using dib::format::Done;
using dib::format::Fail;
using dib::format::Result;

constexpr std::uint32_t kTableLimit = 0xFFF;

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
  const std::uint32_t v = (pixel & mask) >> shift;
  return table.empty() ? ScaleValue(v, max) : table[v];
}

Result<FieldLayout> MakeFieldLayout(const std::uint32_t masks[4], int bits) {
  static const char* const kNames[4] = {"red", "green", "blue", "alpha"};
  FieldLayout layout;
  layout.bits = bits;
  Field* fields[4] = {&layout.red, &layout.green, &layout.blue, &layout.alpha};
  const std::uint64_t inside = (std::uint64_t{1} << bits) - 1;
  for (int i = 0; i < 4; ++i) {
    char mask[16];
    std::snprintf(mask, sizeof mask, "0x%08X", static_cast<unsigned>(masks[i]));
    if (masks[i] > inside) {
      return Fail(std::string("the ") + kNames[i] + " mask " + mask +
                  " reaches past a " + std::to_string(bits) +
                  "-bit pixel; save the picture again with another program");
    }
    if (!MakeField(masks[i], fields[i])) {
      return Fail(std::string("the ") + kNames[i] + " mask " + mask +
                  " is not one run of bits; save the picture again with "
                  "another program");
    }
  }
  if (masks[0] == 0 && masks[1] == 0 && masks[2] == 0) {
    return Fail(
        "bit fields with no colour (the red, green and blue masks are all "
        "0); save the picture again with another program");
  }
  return layout;
}

std::string FieldWidths(const FieldLayout& layout) {
  // Appended piece by piece: each width after a dash.
  std::string s = std::to_string(Width(layout.red));
  for (const Field* f : {&layout.green, &layout.blue, &layout.alpha}) {
    if (f == &layout.alpha && f->max == 0)
      break;
    s += '-';
    s += std::to_string(Width(*f));
  }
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
    const std::uint32_t pixel = wide ? dib::format::Le32(src + 4 * ux)
                                     : dib::format::Le16(src + 2 * ux);
    dst[3 * ux + 0] = layout.blue.Scale(pixel);
    dst[3 * ux + 1] = layout.green.Scale(pixel);
    dst[3 * ux + 2] = layout.red.Scale(pixel);
    if (alpha != nullptr)
      alpha[ux] = layout.alpha.max == 0 ? 255 : layout.alpha.Scale(pixel);
  }
}

Result<Done> DecodeFields(const Plan& plan, Normalised& out) {
  const auto& h = plan.h;
  std::uint32_t masks[4] = {};
  bool maskedAlpha = false;
  if (h.compression == dib::format::kBiRgb) {
    // The fixed layouts: 16-bit x-5-5-5, 32-bit x-8-8-8 whose fourth
    // byte may carry alpha.
    if (h.bitCount == 16) {
      masks[0] = 0x7C00;
      masks[1] = 0x03E0;
      masks[2] = 0x001F;
    } else {
      masks[0] = 0x00FF0000;
      masks[1] = 0x0000FF00;
      masks[2] = 0x000000FF;
      masks[3] = 0xFF000000;
    }
  } else if (dib::format::MasksInHeader(h.size) > 0) {
    std::copy(h.masks.begin(),
              h.masks.begin() + dib::format::MasksInHeader(h.size), masks);
    maskedAlpha = masks[3] != 0;
  } else {
    // Behind a 40-byte header (the plan has seen the file holds them).
    const int n = h.compression == dib::format::kBiAlphaBitfields ? 4 : 3;
    for (int i = 0; i < n; ++i)
      masks[i] = plan.dib.Le32(40 + 4 * static_cast<std::uint64_t>(i));
    maskedAlpha = masks[3] != 0;
  }
  auto made = MakeFieldLayout(masks, h.bitCount);
  if (!made)
    return Fail(made.reason());
  FieldLayout& fields = made.value();
  auto found = FindRows(plan, out.facts);
  if (!found)
    return Fail(found.reason());
  const SourceRows& src = *found;
  const dib::format::PackedLayout layout = plan.Layout();
  std::uint8_t* const packed = NewDib(plan, layout, out);
  const bool alpha = fields.alpha.max != 0;
  if (alpha)
    out.alpha.resize(static_cast<std::size_t>(h.width * src.rows));
  std::uint8_t low = 255;
  std::uint8_t high = 0;
  for (std::int64_t y = 0; y < src.rows; ++y) {
    std::uint8_t* a =
        alpha ? out.alpha.data() + static_cast<std::size_t>(y * h.width)
              : nullptr;
    ConvertFieldRow(src.Row(y), fields, h.width, packed + layout.RowOffset(y),
                    a);
    if (alpha) {
      const auto [lo, hi] = std::minmax_element(a, a + h.width);
      low = std::min(low, *lo);
      high = std::max(high, *hi);
    }
  }
  // Alpha as the file declares it: a mask the header gives for alpha is
  // honoured even when the alpha is 0 everywhere (a transparent picture).
  // Choice: the fourth byte of 32-bit BI_RGB pixels is no alpha by the
  // format, so there 0 everywhere is taken as unused (writers that set no
  // alpha leave the byte 0). 255 everywhere needs no plane.
  const bool used = alpha && low != 255 && (high != 0 || maskedAlpha);
  if (!used)
    fields.alpha = Field{};
  std::vector<std::string>& notes = out.changes;
  notes.push_back(std::to_string(h.bitCount) + "-bit " + FieldWidths(fields) +
                  ", " + (h.bitCount == 16 ? "widened" : "narrowed") +
                  " to 24-bit");
  if (plan.topDown())
    notes.push_back("top-down, reordered");
  if (alpha && high == 0 && maskedAlpha)
    notes.push_back(
        "an alpha mask and alpha 0 everywhere: a transparent picture, as "
        "the file declares it");
  if (used) {
    out.facts.alpha = true;
    notes.push_back(std::to_string(h.bitCount) + "-bit with alpha");
  } else {
    out.alpha.clear();
  }
  return Done{};
}

Result<Done> DecodePixels64(const Plan& plan, Normalised& out) {
  const auto& h = plan.h;
  auto found = FindRows(plan, out.facts);
  if (!found)
    return Fail(found.reason());
  const SourceRows& src = *found;
  const dib::format::PackedLayout layout = plan.Layout();
  std::uint8_t* const packed = NewDib(plan, layout, out);
  const auto width = static_cast<std::size_t>(h.width);
  out.alpha.resize(width * static_cast<std::size_t>(src.rows));
  std::vector<std::uint8_t> rgba(4 * width);
  std::uint8_t low = 255;
  for (std::int64_t y = 0; y < src.rows; ++y) {
    dib::codecs::Row64ToRgba8(src.Row(y), width, rgba.data());
    std::uint8_t* dst = packed + layout.RowOffset(y);
    std::uint8_t* a = out.alpha.data() + static_cast<std::size_t>(y) * width;
    for (std::size_t x = 0; x < width; ++x) {
      dst[3 * x + 0] = rgba[4 * x + 2];
      dst[3 * x + 1] = rgba[4 * x + 1];
      dst[3 * x + 2] = rgba[4 * x + 0];
      a[x] = rgba[4 * x + 3];
      low = std::min(low, a[x]);
    }
  }
  std::vector<std::string>& notes = out.changes;
  notes.push_back(
      "64-bit (16-bit linear-light channels), converted to 24-bit sRGB");
  if (plan.topDown())
    notes.push_back("top-down, reordered");
  // The fourth channel is alpha by the format, so it is kept as it is,
  // 0 everywhere included; 255 everywhere needs no plane.
  if (low == 255) {
    out.alpha.clear();
  } else {
    out.facts.alpha = true;
    notes.push_back("64-bit with alpha");
  }
  return Done{};
}

}  // namespace dibtool::normalise
