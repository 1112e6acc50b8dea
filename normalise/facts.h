// facts.h: what the normaliser finds and gives back (DibFacts, Normalised),
// apart from the function that does it (normalise.h), so that the plan and
// the decoders can fill them without including the normaliser's top.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace dibtool {

// The interface as dibtool calls it; kept verbatim, long comments and all.
// clang-format off
struct DibFacts {                 // what the file is, as found
  std::string container;          // "packed DIB", "BMP file" (BM file header in front), "PNG file", "JPEG file", "GIF file", "empty file", "unknown data", ...
  std::uint32_t headerBytes = 0;  // the info header's size as found (12, 16, 40, 52, 56, 64, 108, 124, ...)
  std::string headerName;         // "OS/2 1.x header (12 bytes)", "BITMAPINFOHEADER", "V4 header (108 bytes)", "V5 header (124 bytes)", ...
  std::int64_t width = 0, height = 0;   // as stored (height < 0: top-down)
  int bitsStored = 0;             // bits per pixel as stored
  int bitsDelivered = 0;          // what the host receives after normalising through the module (4-bit -> 8; 16/32 -> 24; ...), 0 when refused
  std::uint32_t colours = 0;      // meaningful palette entries (0 for none)
  std::uint32_t compression = 0;  // as stored
  std::string compressionName;    // "uncompressed", "RLE8", "RLE4", "bit fields", "alpha bit fields", "JPEG", "PNG", "Huffman 1D", ...
  bool topDown = false;
  bool alpha = false;             // 32-bit whose fourth byte carries alpha
  bool truncated = false;         // RLE ended early, or rows missing
};
struct Normalised {
  bool ok = false;                // false: refused; reason says why
  std::string reason;             // one line, in words, with what the user can do
  DibFacts facts;
  std::vector<std::string> changes;  // what normalising did: "a BMP file header in front, removed", "header of 124 bytes (a V5 header), converted to 40 bytes", "RLE8, decoded", "top-down, reordered", "16-bit 5-5-5, widened to 24-bit", "32-bit with alpha", "RLE8 data ends early; the rest is index 0"
  bool unchanged = false;         // the input already is a packed DIB the module reads as this picture: hand it over as it is
  std::uint64_t dibOffset = 0;    // when unchanged: where that packed DIB starts in the input (14 behind a BMP file header, with Normalise's inPlace only)
  std::vector<std::uint8_t> dib;  // when ok && !unchanged: the private packed DIB (40-byte header, BI_RGB, bottom-up, 1/4/8/24 bits, biClrUsed honest)
  std::vector<std::uint8_t> alpha;   // when facts.alpha: width*height alpha bytes, top row first; else empty
};
// clang-format on

// Where the private packed DIB goes when it is not to be Normalised::dib:
// a caller that keeps it elsewhere (a file it maps) hands one in, and the
// decoder writes the copy straight into it. Buffer() gives a zero-filled,
// writable block of `bytes` that stays the store's, or null when it has
// none (the normaliser then refuses for want of memory). Called at most
// once a normalisation.
class DibStore {
 public:
  virtual std::uint8_t* Buffer(std::size_t bytes) = 0;

 protected:
  ~DibStore() = default;
};

}  // namespace dibtool
