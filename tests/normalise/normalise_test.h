// normalise_test.h: what the normaliser's tests share: a file normalised
// and whatever it hands over (the copy, or the file itself when unchanged)
// read back through the module's exports, and the checks of a picture
// against the colours it must show.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "normalise/normalise.h"
#include "tests/support/module_read.h"
#include "tests/support/temp_dir.h"

namespace dib::test {

using Bytes = std::vector<std::uint8_t>;

struct Converted {
  dibtool::Normalised n;
  ModuleView view;  // read only when n.ok
};

inline constexpr std::int64_t kMaxTestPixelBytes = std::int64_t{64} << 20;

inline Converted Convert(const Bytes& file, const std::string& name = "x") {
  Converted c;
  c.n = dibtool::Normalise(file.data(), file.size());
  if (!c.n.ok)
    return c;
  const TempDir dir;
  const std::string path =
      dir.Write(name + ".dib", c.n.unchanged ? file : c.n.dib);
  c.view = ReadThroughModule(path, kMaxTestPixelBytes);
  return c;
}

inline std::string Hex(std::uint32_t rgb) {
  char s[8];
  std::snprintf(s, sizeof s, "%06X", rgb);
  return s;
}

// Every pixel as the module delivered it against want(x, y) (0xRRGGBB);
// names the first few that differ and how many do.
inline ::testing::AssertionResult SamePicture(
    const ModuleView& v,
    std::int64_t width,
    std::int64_t height,
    const std::function<std::uint32_t(int, int)>& want) {
  if (!v.ok() || v.width != width || v.height != height)
    return ::testing::AssertionFailure()
           << "the module gave statuses " << v.valid << " " << v.info << " "
           << v.read << " and " << v.width << " x " << v.height
           << ", want 0 0 0 and " << width << " x " << height;
  std::int64_t wrong = 0;
  std::string first;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const std::uint32_t have = v.Rgb(x, y);
      const std::uint32_t w = want(x, y);
      if (have == w)
        continue;
      if (++wrong <= 3)
        first += " (" + std::to_string(x) + ", " + std::to_string(y) +
                 "): have " + Hex(have) + ", want " + Hex(w) + ";";
    }
  }
  if (wrong == 0)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << wrong << " of " << width * height << " pixels differ:" << first;
}

// True when one of the changes contains text.
inline bool HasChange(const dibtool::Normalised& n, const std::string& text) {
  for (const std::string& c : n.changes) {
    if (c.find(text) != std::string::npos)
      return true;
  }
  return false;
}

inline std::string Changes(const dibtool::Normalised& n) {
  std::string s;
  for (const std::string& c : n.changes)
    s += "[" + c + "] ";
  return s;
}

}  // namespace dib::test
