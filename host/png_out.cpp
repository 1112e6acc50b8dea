// png_out.cpp: the Picture handed to the PNG encoder. Rows go out top
// first: row y of the picture is buffer row height - 1 - y, so the encoder
// reads the buffer bottom-up through a negative stride. 1-bit and 8-bit
// rows are as a PNG lays them out already (the encoder ignores a 1-bit
// row's spare bits); 4-bit pictures arrive one index a byte and are packed
// two a byte, 24-bit rows are blue-green-red and turned around, and RGBA
// rows are made of the module's colours and the normaliser's alpha, each
// row by the encoder's threads as they need it.
//
// libpng wrote these files before; it writes none now: at its default
// (zlib 6, every filter tried on every row, one thread) it is several times
// slower and no smaller than this encoder's level 6, and keeping it for
// one path would keep a second encoder to test for nothing.
#include "png_out.h"

#include <cstring>

#include "png/png_writer.h"

namespace dibtool {
namespace {

PngEncoding chosen;

}  // namespace

void ChoosePngEncoding(const PngEncoding& encoding) {
  chosen = encoding;
}

bool EncodePng(const Picture& p, FdWriter* out, std::string* error) {
  namespace png = dib::png;
  png::Image image;
  image.width = static_cast<std::uint32_t>(p.width);
  image.height = static_cast<std::uint32_t>(p.height);
  const auto w = static_cast<std::size_t>(p.width);
  if (p.indexed()) {
    image.colour = png::Colour::kIndexed;
    image.bitDepth = p.fileBits;
    // The palette holds 2^bits entries, so every index of the rows names
    // one.
    for (std::size_t i = 0; i < (std::size_t{1} << p.fileBits); ++i) {
      const RGBQUAD c = p.colours[i];
      image.palette.push_back({c.rgbRed, c.rgbGreen, c.rgbBlue, 255});
    }
  } else {
    image.colour = p.alpha.empty() ? png::Colour::kRgb : png::Colour::kRgba;
  }
  switch (p.fileBits) {
    case 1:
    case 8:
      image.top = p.Row(0);
      image.stride = -static_cast<std::ptrdiff_t>(p.stride);
      break;
    case 4:
      image.fill = [&p, w](std::uint32_t y, std::uint8_t* row) {
        const std::uint8_t* src = p.Row(static_cast<std::int32_t>(y));
        for (std::size_t x = 0; x + 1 < w; x += 2)
          row[x / 2] =
              static_cast<std::uint8_t>(src[x] << 4 | (src[x + 1] & 15));
        if (w % 2 != 0)
          row[w / 2] = static_cast<std::uint8_t>(src[w - 1] << 4);
      };
      break;
    default:
      if (p.alpha.empty()) {
        image.fill = [&p, w](std::uint32_t y, std::uint8_t* row) {
          const std::uint8_t* src = p.Row(static_cast<std::int32_t>(y));
          for (std::size_t x = 0; x < w; ++x) {
            row[3 * x] = src[3 * x + 2];
            row[3 * x + 1] = src[3 * x + 1];
            row[3 * x + 2] = src[3 * x];
          }
        };
      } else {
        image.fill = [&p, w](std::uint32_t y, std::uint8_t* row) {
          const std::uint8_t* src = p.Row(static_cast<std::int32_t>(y));
          const std::uint8_t* alpha = p.alpha.data() + std::size_t{y} * w;
          for (std::size_t x = 0; x < w; ++x) {
            row[4 * x] = src[3 * x + 2];
            row[4 * x + 1] = src[3 * x + 1];
            row[4 * x + 2] = src[3 * x];
            row[4 * x + 3] = alpha[x];
          }
        };
      }
      break;
  }
  png::Options options;
  options.level = chosen.level;
  options.threads = chosen.threads;
  const png::Sink sink = [out](const std::uint8_t* bytes, std::size_t count,
                               std::string* why) {
    if (out->Write(bytes, count))
      return true;
    *why = std::strerror(out->error());
    return false;
  };
  if (!png::Write(image, options, sink, error))
    return false;
  if (!out->Flush()) {
    *error = std::strerror(out->error());
    return false;
  }
  return true;
}

}  // namespace dibtool
