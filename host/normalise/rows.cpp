// rows.cpp: the output DIB's header and the transfer of indexed rows.
#include "rows.h"

#include <cstring>

namespace dibtool::normalise {
namespace {

void Put(std::uint8_t* p, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i)
    p[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

}  // namespace

std::vector<std::uint8_t> NewDib(const OutputLayout& layout,
                                 std::int32_t xPelsPerMeter,
                                 std::int32_t yPelsPerMeter) {
  std::vector<std::uint8_t> dib(static_cast<std::size_t>(layout.size()));
  std::uint8_t* h = dib.data();
  Put(h + 0, 40, 4);
  Put(h + 4, static_cast<std::uint64_t>(layout.width), 4);
  Put(h + 8, static_cast<std::uint64_t>(layout.height), 4);
  Put(h + 12, 1, 2);  // planes
  Put(h + 14, static_cast<std::uint64_t>(layout.bits), 2);
  Put(h + 16, 0, 4);  // BI_RGB
  Put(h + 20, layout.size() - layout.pixelOffset(), 4);
  Put(h + 24, static_cast<std::uint32_t>(xPelsPerMeter), 4);
  Put(h + 28, static_cast<std::uint32_t>(yPelsPerMeter), 4);
  Put(h + 32, layout.entries, 4);
  Put(h + 36, 0, 4);  // every colour is important
  return dib;
}

void CopyIndexedRow(const std::uint8_t* src,
                    int srcBits,
                    std::int64_t width,
                    std::uint8_t* dst,
                    int dstBits) {
  if (srcBits == dstBits) {
    const auto used = static_cast<std::size_t>((srcBits * width + 7) / 8);
    std::memcpy(dst, src, used);
    return;
  }
  // 2 bits to 4: pixel x is bits 7-6, 5-4, 3-2, 1-0 of source byte x / 4,
  // and the high or low nibble of destination byte x / 2.
  for (std::int64_t x = 0; x < width; ++x) {
    const auto ux = static_cast<std::size_t>(x);
    const unsigned v = src[ux / 4] >> (6 - 2 * (ux % 4)) & 3u;
    dst[ux / 2] =
        static_cast<std::uint8_t>(dst[ux / 2] | v << (ux % 2 == 0 ? 4 : 0));
  }
}

}  // namespace dibtool::normalise
