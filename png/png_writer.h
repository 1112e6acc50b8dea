// png_writer.h: a PNG encoder made for speed. Rows are filtered and
// deflated in strips on several threads at once, and the strips are joined
// into the one zlib stream a PNG holds: each strip is a raw deflate stream
// primed with the 32 KiB of filtered bytes before it and ended on a byte
// boundary, and the Adler-32 of the whole is combined from the strips'.
// The strips depend on the rows alone, so the file's bytes are the same
// for any number of threads.
//
// It writes IHDR, PLTE and tRNS (indexed pictures), pHYs (when given),
// IDAT and IEND, and knows nothing of DIBs or of the module.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace dib::png {

enum class Colour { kGray, kIndexed, kRgb, kRgba };

struct PaletteEntry {
  std::uint8_t red = 0, green = 0, blue = 0, alpha = 255;
};

struct Image {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  Colour colour = Colour::kRgb;
  int bitDepth = 8;  // 1, 2, 4 or 8 for gray and indexed; 8 for RGB(A)
  // The rows, top row first, as PNG lays them out (bits packed from the
  // high end, RGB(A) in that order); spare bits at the end of a row are
  // ignored. Either top and stride (which may be negative, for rows kept
  // bottom-up), or fill, which writes row y's RowBytes() into row and is
  // called from several threads at once.
  const std::uint8_t* top = nullptr;
  std::ptrdiff_t stride = 0;
  std::function<void(std::uint32_t y, std::uint8_t* row)> fill;
  // Indexed pictures: at most 2^bitDepth entries; an alpha below 255 makes
  // a tRNS chunk.
  std::vector<PaletteEntry> palette;
  // pHYs, in pixels a metre, when both are above 0.
  std::uint32_t pixelsPerMetreX = 0;
  std::uint32_t pixelsPerMetreY = 0;

  std::size_t RowBytes() const;
};

struct Options {
  int level = 6;               // 0 (stored) .. 9, as zlib's levels
  unsigned threads = 0;        // 0: the cores this process may use
  std::size_t stripBytes = 0;  // filtered bytes a strip; 0: the default
};

// Where the bytes go: true when all of them went; else *error says why.
// Called on the thread that called Write, with the file's bytes in order.
using Sink = std::function<
    bool(const std::uint8_t* bytes, std::size_t count, std::string* error)>;

// Encodes image to sink. False with *error set for an image that cannot be
// a PNG (checked before the first byte goes out) or a failed write, after
// which nothing more is written. error may be null.
bool Write(const Image& image,
           const Options& options,
           const Sink& sink,
           std::string* error);

// The same to a file descriptor, every write checked (short writes
// continued, EINTR retried); the error of a failed write is strerror's.
bool WriteToFd(const Image& image,
               const Options& options,
               int fd,
               std::string* error);

// The cores this process may run on (its affinity mask), at least 1.
unsigned UsableCores();

}  // namespace dib::png
