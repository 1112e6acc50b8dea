// png_chunk.cpp: PNG's framing (png_chunk.h): chunks with their CRC, the
// file's head and its end. It compresses nothing.
#include "png/png_chunk.h"

#include <zlib.h>

#include <cstring>

namespace dib::png::detail {

// Builds PNG chunks in memory and, for the end of the file, hands them to a sink. Head starts with
// the signature and lets AppendChunk lay each chunk behind the last, in the order PNG demands;
// AppendChunk uses PutBig32 for the length and the CRC. Head's bytes belong before the image data
// and WriteEnd's after it. Nothing is kept between calls.
void PutBig32(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 24);
  p[1] = static_cast<std::uint8_t>(v >> 16);
  p[2] = static_cast<std::uint8_t>(v >> 8);
  p[3] = static_cast<std::uint8_t>(v);
}

// The 12 extra bytes are length, type and CRC, four each. The length counts the data alone, while
// the CRC covers type and data: 13 bytes of IHDR data add 25 bytes, with the CRC at offset 21.
void AppendChunk(std::vector<std::uint8_t>* out,
                 const char* type,
                 const std::vector<std::uint8_t>& data) {
  const std::size_t at = out->size();
  out->resize(at + 12 + data.size());
  std::uint8_t* p = out->data() + at;
  PutBig32(p, static_cast<std::uint32_t>(data.size()));
  std::memcpy(p + 4, type, 4);
  // An empty vector may return a null pointer, which memcpy must not get even for zero bytes; IEND
  // comes this way.
  if (!data.empty())
    std::memcpy(p + 8, data.data(), data.size());
  const uLong crc = crc32_z(0, p + 4, 4 + data.size());
  PutBig32(p + 8 + data.size(), static_cast<std::uint32_t>(crc));
}

std::vector<std::uint8_t> Head(const Image& image) {
  static const std::uint8_t kSignature[8] = {0x89, 'P',  'N',  'G',
                                             '\r', '\n', 0x1A, '\n'};
  std::vector<std::uint8_t> out(kSignature, kSignature + 8);
  // The vector starts zeroed, and bytes 10 to 12 stay so.
  std::vector<std::uint8_t> ihdr(13);
  PutBig32(ihdr.data(), image.width);
  PutBig32(ihdr.data() + 4, image.height);
  ihdr[8] = static_cast<std::uint8_t>(image.bitDepth);
  ihdr[9] = image.colour == Colour::kGray      ? 0
            : image.colour == Colour::kIndexed ? 3
            : image.colour == Colour::kRgb     ? 2
                                               : 6;
  // Deflate, the adaptive filter set, no interlace.
  AppendChunk(&out, "IHDR", ihdr);
  if (image.colour == Colour::kIndexed) {
    std::vector<std::uint8_t> plte;
    std::size_t alphas = 0;  // through the last entry that is not opaque
    for (std::size_t i = 0; i < image.palette.size(); ++i) {
      const PaletteEntry& e = image.palette[i];
      plte.insert(plte.end(), {e.red, e.green, e.blue});
      if (e.alpha != 255)
        alphas = i + 1;
    }
    AppendChunk(&out, "PLTE", plte);
    // A decoder takes entries beyond tRNS as opaque, so alphas 255, 0, 255, 255 need just two
    // bytes: 255, 0.
    if (alphas > 0) {
      std::vector<std::uint8_t> trns;
      for (std::size_t i = 0; i < alphas; ++i)
        trns.push_back(image.palette[i].alpha);
      AppendChunk(&out, "tRNS", trns);
    }
  }
  if (image.pixelsPerMetreX > 0 && image.pixelsPerMetreY > 0) {
    std::vector<std::uint8_t> phys(9);
    PutBig32(phys.data(), image.pixelsPerMetreX);
    PutBig32(phys.data() + 4, image.pixelsPerMetreY);
    phys[8] = 1;  // the metre
    AppendChunk(&out, "pHYs", phys);
  }
  return out;
}

bool WriteEnd(const Sink& sink, std::string* error) {
  std::vector<std::uint8_t> end;
  AppendChunk(&end, "IEND", {});
  return sink(end.data(), end.size(), error);
}

}  // namespace dib::png::detail
