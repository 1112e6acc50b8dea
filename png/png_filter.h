// png_filter.h: the PNG row filters (None, Sub, Up, Average, Paeth) and the
// score that picks among them. Pure byte arithmetic: no zlib, no threads.
#ifndef DIB_PNG_PNG_FILTER_H_
#define DIB_PNG_PNG_FILTER_H_

#include <cstddef>
#include <cstdint>

namespace dib::png::detail {

// Which filters a picture's rows get: none, Up on every row, or the best
// of the five by Score.
enum class Filters { kNone, kUp, kAdaptive };

// One filter of a row into out (n bytes, bpp bytes a whole pixel).
void FilterRow(int type,
               const std::uint8_t* cur,
               const std::uint8_t* prev,
               std::size_t n,
               std::size_t bpp,
               std::uint8_t* out);

// The sum of the filtered bytes taken as signed, the usual measure of how
// well a filter did: small differences compress best.
std::uint64_t Score(const std::uint8_t* p, std::size_t n);

}  // namespace dib::png::detail

#endif  // DIB_PNG_PNG_FILTER_H_
