// picture_diff.h: a picture's pixels against the colours it must show,
// whatever gives them (the module's exports, the library's picture):
// names the first few pixels that differ and how many do.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

namespace dib::test {

inline std::string Hex(std::uint32_t rgb) {
  char s[8];
  std::snprintf(s, sizeof s, "%06X", rgb);
  return s;
}

// A pixel as shown: 0xRRGGBB and its alpha.
struct Shown {
  std::uint32_t rgb = 0;
  std::uint8_t alpha = 255;
};

// Every pixel of a width x height picture, have(x, y), against want(x, y)
// (0xRRGGBB); with wantAlpha, the alpha too, and the messages name it.
inline ::testing::AssertionResult SamePixels(
    std::int64_t width,
    std::int64_t height,
    const std::function<Shown(int, int)>& have,
    const std::function<std::uint32_t(int, int)>& want,
    const std::function<std::uint8_t(int, int)>& wantAlpha = nullptr,
    bool nameAlpha = false) {
  std::int64_t wrong = 0;
  std::string first;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const Shown h = have(x, y);
      const std::uint32_t w = want(x, y);
      const bool alphaWrong =
          wantAlpha != nullptr && h.alpha != wantAlpha(x, y);
      if (h.rgb == w && !alphaWrong)
        continue;
      if (++wrong <= 3)
        first += " (" + std::to_string(x) + ", " + std::to_string(y) +
                 "): have " + Hex(h.rgb) +
                 (nameAlpha ? "/" + std::to_string(h.alpha) : "") + ", want " +
                 Hex(w) + ";";
    }
  }
  if (wrong == 0)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << wrong << " of " << width * height << " pixels differ:" << first;
}

}  // namespace dib::test
