// bitfields.h: 16- and 32-bit pixels, whose channels are bit fields given
// by masks (BI_BITFIELDS, BI_ALPHABITFIELDS, or the fixed 5-5-5 and 8-8-8
// layouts of BI_RGB), widened or narrowed to 24-bit blue-green-red. Each
// channel v of a field whose largest value is max becomes v * 255 / max,
// rounded to nearest, so 5-bit 31 is 255 and 8-bit fields pass unchanged.
// DecodeFields is the decoder of 16- and 32-bit pictures, DecodePixels64
// that of 64-bit ones (16-bit linear-light channels, alpha fourth).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "format/result.h"
#include "normalise/facts.h"
#include "normalise/plan.h"

namespace dibtool::normalise {

struct Field {
  std::uint32_t mask = 0;
  unsigned shift = 0;
  std::uint32_t max = 0;  // mask >> shift; 0 for a missing channel
  // v -> 8 bits for fields of up to 12 bits; wider ones are computed.
  std::vector<std::uint8_t> table;

  std::uint8_t Scale(std::uint32_t pixel) const;
};

struct FieldLayout {
  int bits = 32;  // 16 or 32
  Field red, green, blue, alpha;
};

// The layout of masks (red, green, blue, alpha) for a bits-bit pixel, when
// each is one run of set bits inside the pixel; a refusal otherwise.
dib::format::Result<FieldLayout> MakeFieldLayout(const std::uint32_t masks[4],
                                                 int bits);

// "5-5-5", "5-6-5", "8-8-8-8": the widths of red, green, blue (and alpha).
std::string FieldWidths(const FieldLayout& layout);

// Converts width pixels of src into dst (blue, green, red) and, when alpha
// is not null, their alpha into alpha (width bytes; 255 without an alpha
// field).
void ConvertFieldRow(const std::uint8_t* src,
                     const FieldLayout& layout,
                     std::int64_t width,
                     std::uint8_t* dst,
                     std::uint8_t* alpha);

// The plan's 16- or 32-bit rows into out (dib, alpha, changes, facts), or
// a refusal for masks that are no layout or rows the file does not hold.
dib::format::Result<dib::format::Done> DecodeFields(const Plan& plan,
                                                    Normalised& out);

// The plan's 64-bit rows into a 24-bit sRGB copy and, unless it is 255
// everywhere, an alpha plane.
dib::format::Result<dib::format::Done> DecodePixels64(const Plan& plan,
                                                      Normalised& out);

}  // namespace dibtool::normalise
