// png_read.h: reads a PNG back with libpng, for checking what dibtool
// wrote: the header's type and depth as stored, and every pixel as RGB.
#pragma once

#include <png.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace dib::e2e {

struct PngFile {
  bool ok = false;
  std::string error;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  int bitDepth = 0;               // as stored in IHDR
  int colourType = 0;             // as stored in IHDR: 2 RGB, 3 palette, 6 RGBA
  std::vector<std::uint8_t> rgb;  // top row first, 3 bytes a pixel
  std::vector<std::uint8_t> alpha;  // top row first, 255 where opaque

  std::uint32_t Pixel(std::uint32_t x, std::uint32_t y) const {
    const std::size_t at = (std::size_t{y} * width + x) * 3;
    return std::uint32_t{rgb[at]} << 16 | std::uint32_t{rgb[at + 1]} << 8 |
           rgb[at + 2];
  }
};

inline PngFile ReadPng(const std::string& path) {
  PngFile png;
  // IHDR is the first chunk: 8 signature bytes, length, "IHDR", width,
  // height, bit depth, colour type.
  {
    std::ifstream in(path, std::ios::binary);
    std::uint8_t head[26] = {};
    in.read(reinterpret_cast<char*>(head), sizeof head);
    if (!in || std::string(reinterpret_cast<char*>(head + 12), 4) != "IHDR") {
      png.error = "no PNG header in " + path;
      return png;
    }
    png.bitDepth = head[24];
    png.colourType = head[25];
  }
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) {
    png.error = image.message;
    return png;
  }
  image.format = PNG_FORMAT_RGBA;
  png.width = image.width;
  png.height = image.height;
  std::vector<std::uint8_t> rgba(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, rgba.data(), 0, nullptr)) {
    png.error = image.message;
    png_image_free(&image);
    return png;
  }
  for (std::size_t i = 0; i + 3 < rgba.size(); i += 4) {
    png.rgb.insert(png.rgb.end(), {rgba[i], rgba[i + 1], rgba[i + 2]});
    png.alpha.push_back(rgba[i + 3]);
  }
  png.ok = true;
  return png;
}

}  // namespace dib::e2e
