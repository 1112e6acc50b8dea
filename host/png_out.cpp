// png_out.cpp: the picture handed to the PNG encoder. The library gives
// the rows top first, one index a byte, RGB or RGBA bytes as PNG stores
// them: 8-bit, RGB and RGBA rows go to the encoder as they are, 1- and
// 4-bit indices are packed to the depth the module read, each row by the
// encoder's threads as they need it.
//
// libpng wrote these files before; it writes none now: at its default
// (zlib 6, every filter tried on every row, one thread) it is several times
// slower and no smaller than this encoder's level 6, and keeping it for
// one path would keep a second encoder to test for nothing.
#include "host/png_out.h"

#include <algorithm>
#include <cstring>

#include "png/png_writer.h"

namespace dibtool {
namespace {

PngEncoding chosen;

}  // namespace

void ChoosePngEncoding(const PngEncoding& encoding) {
  chosen = encoding;
}

void ShareCoresAmong(unsigned workers) {
  if (chosen.threads == 0 && workers > 1)
    chosen.threads = std::max(1u, dib::png::UsableCores() / workers);
}

dib::format::Result<dib::format::Done> WriteMadePng(const std::uint8_t* bytes,
                                                    std::size_t count,
                                                    FdWriter* out) {
  if (!out->Write(bytes, count) || !out->Flush())
    return dib::format::Fail(std::strerror(out->error()));
  return dib::format::Done{};
}

dib::format::Result<dib::format::Done> EncodePng(const dibload::Image& p,
                                                 FdWriter* out,
                                                 Resolution resolution) {
  using dib::format::Fail;
  namespace png = dib::png;
  png::Image image;
  image.width = static_cast<std::uint32_t>(p.width);
  image.height = static_cast<std::uint32_t>(p.height);
  if (resolution.x > 0 && resolution.y > 0) {
    image.pixelsPerMetreX = static_cast<std::uint32_t>(resolution.x);
    image.pixelsPerMetreY = static_cast<std::uint32_t>(resolution.y);
  }
  const std::uint8_t* base = p.pixels.get();
  const std::size_t stride = p.stride;
  image.top = base;
  image.stride = static_cast<std::ptrdiff_t>(stride);
  if (p.kind == DIB_INDEXED) {
    image.colour = png::Colour::kIndexed;
    image.bitDepth = p.packedBits;
    // The palette holds 2^bits entries, so every index of the rows names
    // one.
    for (std::size_t i = 0; i < (std::size_t{1} << p.packedBits); ++i)
      image.palette.push_back(
          {p.palette[i][0], p.palette[i][1], p.palette[i][2], 255});
    const int bits = p.packedBits;
    if (bits < 8) {
      const auto w = static_cast<std::size_t>(p.width);
      image.top = nullptr;
      image.stride = 0;
      image.fill = [base, stride, w, bits](std::uint32_t y, std::uint8_t* row) {
        const std::uint8_t* src = base + std::size_t{y} * stride;
        const std::size_t perByte = 8 / static_cast<std::size_t>(bits);
        std::memset(row, 0, (w + perByte - 1) / perByte);
        // Indices from the high bits down, as PNG packs them.
        for (std::size_t x = 0; x < w; ++x) {
          const auto shift = static_cast<unsigned>(
              8 - bits * static_cast<int>(x % perByte + 1));
          row[x / perByte] =
              static_cast<std::uint8_t>(row[x / perByte] | src[x] << shift);
        }
      };
    }
  } else {
    image.colour = p.kind == DIB_RGB ? png::Colour::kRgb : png::Colour::kRgba;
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
  if (std::string why; !png::Write(image, options, sink, &why))
    return Fail(why);
  if (!out->Flush())
    return Fail(std::strerror(out->error()));
  return dib::format::Done{};
}

}  // namespace dibtool
