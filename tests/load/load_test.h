// load_test.h: what the library's tests share: a picture that frees
// itself, the colour of a pixel as a host reads it from any kind of
// picture, and the check of a picture against the colours it must show.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "dibload.h"
#include "tests/support/picture_diff.h"

namespace dib::test {

using Bytes = std::vector<std::uint8_t>;

// A load's outcome; the picture is freed with the object.
struct Loaded {
  int code = -1;
  dib_picture picture{};
  dib_error error{};
  Loaded() = default;
  Loaded(const Loaded&) = delete;
  Loaded& operator=(const Loaded&) = delete;
  ~Loaded() { dib_picture_free(&picture); }
  std::string message() const { return error.message; }
};

inline void LoadMemory(const Bytes& b,
                       Loaded* l,
                       const dib_load_options* o = nullptr) {
  l->code = dib_load_memory(b.data(), b.size(), o, &l->picture, &l->error);
}

inline void LoadPath(const std::string& path,
                     Loaded* l,
                     const dib_load_options* o = nullptr) {
  l->code = dib_load_path(path.c_str(), o, &l->picture, &l->error);
}

// 0xRRGGBB at (x, y), counted from the top left; alpha in *alpha.
inline std::uint32_t RgbAt(const dib_picture& p,
                           int x,
                           int y,
                           std::uint8_t* alpha = nullptr) {
  const std::uint8_t* row = p.pixels + static_cast<std::size_t>(y) * p.stride;
  const std::uint8_t* c = nullptr;
  if (alpha != nullptr)
    *alpha = 255;
  switch (p.kind) {
    case DIB_INDEXED:
      c = p.palette[row[x]];
      break;
    case DIB_RGB:
      c = row + 3 * static_cast<std::size_t>(x);
      break;
    default:
      c = row + 4 * static_cast<std::size_t>(x);
      if (alpha != nullptr)
        *alpha = c[3];
  }
  return static_cast<std::uint32_t>(c[0]) << 16 |
         static_cast<std::uint32_t>(c[1]) << 8 | c[2];
}

// Every pixel against want(x, y) (0xRRGGBB); with wantAlpha, the alpha
// too. Names the first few that differ and how many do.
inline ::testing::AssertionResult SamePicture(
    const dib_picture& p,
    int width,
    int height,
    const std::function<std::uint32_t(int, int)>& want,
    const std::function<std::uint8_t(int, int)>& wantAlpha = nullptr) {
  if (p.pixels == nullptr || p.width != width || p.height != height)
    return ::testing::AssertionFailure()
           << "have " << p.width << " x " << p.height << ", want " << width
           << " x " << height;
  return SamePixels(
      width, height,
      [&](int x, int y) {
        Shown s;
        s.rgb = RgbAt(p, x, y, &s.alpha);
        return s;
      },
      want, wantAlpha, true);
}

// Every index of an indexed picture names a meaningful entry.
inline ::testing::AssertionResult IndicesInPalette(const dib_picture& p) {
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width; ++x)
      if (p.pixels[static_cast<std::size_t>(y) * p.stride +
                   static_cast<std::size_t>(x)] >= p.palette_size)
        return ::testing::AssertionFailure()
               << "index at (" << x << ", " << y << ") is past the "
               << p.palette_size << " meaningful entries";
  return ::testing::AssertionSuccess();
}

inline std::string Notes(const dib_picture& p) {
  std::string out;
  for (std::size_t i = 0; i < p.note_count; ++i)
    out += std::string(i == 0 ? "" : "; ") + p.notes[i];
  return out;
}

inline bool HasNote(const dib_picture& p, const std::string& text) {
  return Notes(p).find(text) != std::string::npos;
}

}  // namespace dib::test
