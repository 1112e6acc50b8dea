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
#include "tests/support/picture_diff.h"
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
  return SamePixels(
      width, height, [&](int x, int y) { return Shown{v.Rgb(x, y)}; }, want);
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
