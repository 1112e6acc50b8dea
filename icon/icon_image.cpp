// icon_image.cpp: the directory of .ico and .cur files, and the split of an
// icon's DIB into its picture and its AND mask. Sizes run in 64 bits and
// every offset is compared with the bytes there are before it is used.
#include "icon/icon_image.h"

#include <cstring>

#include "format/bytes.h"
#include "format/le.h"

namespace dib::icon {
namespace {

using format::Fits;
using format::Le32;
std::uint32_t Le16(const std::uint8_t* p) {
  return format::Le16(p);
}
void Put32(std::uint8_t* p, std::uint32_t v) {
  format::PutLe(p, v, 4);
}

constexpr std::uint8_t kPngSignature[8] = {0x89, 'P',  'N',  'G',
                                           0x0D, 0x0A, 0x1A, 0x0A};

// The result keeps its defaults besides the words: ok is false, but kind still reads Dib, so a
// caller must test ok before looking at kind.
Image Refuse(std::string words) {
  Image image;
  image.error = std::move(words);
  return image;
}

// Only the size is taken from the stream; the rest is copied undecoded, so bitCount stays 0. The
// 29 bytes asked for are the signature (8), the chunk's length and type (8) and the IHDR data
// (13). The length is big-endian, so 13 read through Le32 comes out as 0x0D000000.
Image ReadPng(std::span<const std::uint8_t> bytes) {
  // The IHDR chunk comes first: length 13, "IHDR", width, height.
  if (bytes.size() < 8 + 8 + 13 || Le32(bytes.data() + 8) != 0x0D000000u ||
      std::memcmp(bytes.data() + 12, "IHDR", 4) != 0)
    return Refuse("a PNG image without its IHDR chunk");
  auto be32 = [&](std::size_t at) {
    return static_cast<std::uint32_t>(bytes[at]) << 24 |
           static_cast<std::uint32_t>(bytes[at + 1]) << 16 |
           static_cast<std::uint32_t>(bytes[at + 2]) << 8 |
           static_cast<std::uint32_t>(bytes[at + 3]);
  };
  const std::uint32_t w = be32(16);
  const std::uint32_t h = be32(20);
  // The upper bound keeps the casts to int32_t below from turning negative.
  if (w == 0 || h == 0 || w > 0x7FFFFFFFu || h > 0x7FFFFFFFu)
    return Refuse("a PNG image of " + std::to_string(w) + " x " +
                  std::to_string(h) + " pixels");
  Image image;
  image.ok = true;
  image.kind = ImageKind::Png;
  image.width = static_cast<std::int32_t>(w);
  image.height = static_cast<std::int32_t>(h);
  image.png.assign(bytes.begin(), bytes.end());
  return image;
}

}  // namespace

// All or nothing: ok is set only after every entry has passed, and a failure leaves entries empty
// and the reason in error. data must hold size bytes.
Directory ReadDirectory(const std::uint8_t* data, std::size_t size) {
  Directory d;
  if (size < 6) {
    d.error = "a file of " + std::to_string(size) +
              " bytes, shorter than an icon directory";
    return d;
  }
  const std::uint32_t reserved = Le16(data);
  const std::uint32_t kind = Le16(data + 2);
  const std::uint32_t count = Le16(data + 4);
  if (reserved != 0 || (kind != 1 && kind != 2)) {
    d.error = "not an icon or cursor file";
    return d;
  }
  // Set before the later checks, so a cursor file refused further down still reports cursor as
  // true.
  d.cursor = kind == 2;
  if (count == 0) {
    d.error = "an icon directory of no images";
    return d;
  }
  // Dividing the space left avoids multiplying the file's count, and the size check above keeps
  // size - 6 from wrapping. With 40 bytes, (40 - 6) / 16 gives room for 2 entries, so a count of 3
  // is refused.
  if ((size - 6) / 16 < count) {
    d.error = "a directory of " + std::to_string(count) + " images in " +
              std::to_string(size) + " bytes, room for " +
              std::to_string((size - 6) / 16);
    return d;
  }
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint8_t* e = data + 6 + 16 * std::size_t{i};
    DirectoryEntry entry;
    entry.width = e[0] == 0 ? 256 : e[0];
    entry.height = e[1] == 0 ? 256 : e[1];
    entry.colourCount = e[2];
    entry.planes = static_cast<int>(Le16(e + 4));
    entry.bitCount = static_cast<int>(Le16(e + 6));
    entry.bytes = Le32(e + 8);
    entry.offset = Le32(e + 12);
    if (!Fits(entry.offset, entry.bytes, size) || entry.bytes == 0) {
      // One bad entry refuses the whole directory, so the entries already gathered are dropped
      // too.
      d.entries.clear();
      d.error = "image " + std::to_string(i + 1) + " of " +
                std::to_string(count) + ": its " + std::to_string(entry.bytes) +
                " bytes at " + std::to_string(entry.offset) +
                " lie outside the file of " + std::to_string(size) + " bytes";
      return d;
    }
    d.entries.push_back(entry);
  }
  d.ok = true;
  return d;
}

// The span points into data and owns nothing, so data must outlive it. The bounds are tested again
// because entry may come from elsewhere; one that does not fit gives an empty span, which
// ReadImage refuses as an image of 0 bytes.
std::span<const std::uint8_t> EntryBytes(const std::uint8_t* data,
                                         std::size_t size,
                                         const DirectoryEntry& entry) {
  if (!Fits(entry.offset, entry.bytes, size))
    return {};
  return {data + entry.offset, entry.bytes};
}

Image ReadImage(std::span<const std::uint8_t> bytes) {
  if (bytes.size() >= 8 &&
      std::memcmp(bytes.data(), kPngSignature, sizeof kPngSignature) == 0)
    return ReadPng(bytes);
  // The fixed reads below reach offset 35, so 40 bytes cover them all.
  if (bytes.size() < 40)
    return Refuse("an image of " + std::to_string(bytes.size()) +
                  " bytes, neither a PNG nor a DIB");
  const std::uint32_t headerSize = Le32(bytes.data());
  if (headerSize < 40 || headerSize > bytes.size())
    return Refuse("an image with a header of " + std::to_string(headerSize) +
                  " bytes, neither a PNG nor a DIB");
  const auto width = static_cast<std::int32_t>(Le32(bytes.data() + 4));
  const auto fullHeight = static_cast<std::int32_t>(Le32(bytes.data() + 8));
  const int bits = static_cast<int>(Le16(bytes.data() + 14));
  const std::uint32_t compression = Le32(bytes.data() + 16);
  const std::uint32_t clrUsed = Le32(bytes.data() + 32);
  // Height is read as signed, so a top-down DIB (negative height) is refused here. A 32 x 32 icon
  // stores 64.
  if (width <= 0 || fullHeight <= 0 || fullHeight % 2 != 0)
    return Refuse("an icon DIB of " + std::to_string(width) + " x " +
                  std::to_string(fullHeight) +
                  " (its height covers the picture and its mask: even, "
                  "above 0)");
  if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 &&
      bits != 32)
    return Refuse("an icon DIB of " + std::to_string(bits) + " bits a pixel");
  // BI_RGB, or BI_BITFIELDS for 16 and 32 bits; the mask needs the rows
  // uncompressed to be found.
  const bool bitfields = compression == 3 && (bits == 16 || bits == 32);
  if (compression != 0 && !bitfields)
    return Refuse("an icon DIB of compression " + std::to_string(compression) +
                  ", whose mask cannot be found");
  // Holds at every depth and bounds the colour table to 1024 bytes.
  if (clrUsed > 256)
    return Refuse("an icon DIB of " + std::to_string(clrUsed) + " colours");
  // Bytes between the header and the rows, 4 for each colour. Up to 8 bits, a clrUsed of 0 means
  // the full table: 4 bits give 16 colours, 64 bytes. Deeper images have a table only if clrUsed
  // says so.
  std::uint64_t table = 0;
  if (bits <= 8)
    table = 4 * std::uint64_t{clrUsed != 0 ? clrUsed : 1u << bits};
  else
    table = 4 * std::uint64_t{clrUsed};
  // With a 40-byte header the three 4-byte channel masks follow it and push the rows back; longer
  // headers are taken to hold them inside.
  if (bitfields && headerSize == 40)
    table += 12;
  const std::int32_t height = fullHeight / 2;
  // Rows are padded to 4 bytes. At 17 pixels and 4 bits, (68 + 31) / 32 * 4 gives 12 bytes; the
  // mask's row gives (17 + 31) / 32 * 4 = 4. Width stays below 2^31 and height below 2^30, so the
  // products fit in 64 bits.
  const std::uint64_t rowBytes =
      (std::uint64_t(bits) * std::uint64_t(width) + 31) / 32 * 4;
  const std::uint64_t maskStride = (std::uint64_t(width) + 31) / 32 * 4;
  const std::uint64_t pictureBytes = rowBytes * std::uint64_t(height);
  const std::uint64_t rowsAt = headerSize + table;
  if (!Fits(rowsAt, pictureBytes, bytes.size()))
    return Refuse("an icon DIB of " + std::to_string(width) + " x " +
                  std::to_string(height) + " at " + std::to_string(bits) +
                  " bits in " + std::to_string(bytes.size()) +
                  " bytes: its picture needs " +
                  std::to_string(rowsAt + pictureBytes));
  Image image;
  image.kind = ImageKind::Dib;
  image.width = width;
  image.height = height;
  image.bitCount = bits;
  image.xorDib.assign(
      bytes.begin(),
      bytes.begin() + static_cast<std::ptrdiff_t>(rowsAt + pictureBytes));
  // The copied header still counts the mask's rows; unless its height (offset 8) is halved, a
  // reader would expect twice the rows xorDib holds.
  Put32(image.xorDib.data() + 8, static_cast<std::uint32_t>(height));
  Put32(image.xorDib.data() + 20, static_cast<std::uint32_t>(pictureBytes));
  const std::uint64_t maskAt = rowsAt + pictureBytes;
  const std::uint64_t maskBytes = maskStride * std::uint64_t(height);
  // Choice: an image that ends before its mask is whole without it (some
  // writers leave the mask out of 32-bit images); one cut inside its mask
  // is refused, as a damaged file.
  if (Fits(maskAt, maskBytes, bytes.size())) {
    // Both fit the image's bytes, so its size_t.
    const auto mask = bytes.subspan(static_cast<std::size_t>(maskAt),
                                    static_cast<std::size_t>(maskBytes));
    image.andMask.assign(mask.begin(), mask.end());
    // Set only along with andMask, so an image without a mask keeps a stride of 0.
    image.maskStride = static_cast<std::size_t>(maskStride);
  } else if (maskAt != std::uint64_t{bytes.size()}) {
    return Refuse("an icon DIB cut inside its AND mask (" +
                  std::to_string(bytes.size() - maskAt) + " of " +
                  std::to_string(maskBytes) + " bytes)");
  }
  // Only here is the fourth byte of each pixel looked at as alpha; with bit fields the masks
  // decide where channels lie. Rows of 32 bits have no padding, so steps of 4 from byte 3 stay on
  // it. If all are 0, ownAlpha stays false and ApplyAndMask uses the mask instead.
  if (bits == 32 && !bitfields) {
    const std::uint8_t* rows = bytes.data() + static_cast<std::size_t>(rowsAt);
    for (std::uint64_t i = 3; i < pictureBytes && !image.ownAlpha; i += 4)
      image.ownAlpha = rows[static_cast<std::size_t>(i)] != 0;
  }
  image.ok = true;
  return image;
}

// Only the fourth byte of each pixel is written; colours, row padding and rows beyond the image's
// height are left alone. The caller vouches for rgba holding the rows it describes.
bool ApplyAndMask(const Image& image,
                  std::uint8_t* rgba,
                  std::size_t stride,
                  std::size_t rowBytes,
                  std::int32_t rows) {
  if (!image.ok || image.width <= 0 || rows < image.height ||
      rowBytes < 4 * std::uint64_t(image.width) || stride < rowBytes)
    return false;
  // True with nothing written: the alpha already in the rows stands.
  if (image.ownAlpha || image.kind == ImageKind::Png)
    return true;
  const bool masked = !image.andMask.empty();
  for (std::int32_t y = 0; y < image.height; ++y) {
    std::uint8_t* out = rgba + std::size_t(y) * stride;
    // The mask's rows are bottom-up, the decoded rows top-down.
    const std::uint8_t* mask =
        masked ? image.andMask.data() +
                     std::size_t(image.height - 1 - y) * image.maskStride
               : nullptr;
    for (std::int32_t x = 0; x < image.width; ++x) {
      // The leftmost pixel is the highest bit: x = 10 reads byte 1 with 0x80 >> 2, that is 0x20. A
      // set bit makes the pixel transparent.
      const bool clear = masked && (mask[x / 8] & (0x80 >> (x % 8))) != 0;
      out[4 * std::size_t(x) + 3] = clear ? 0 : 255;
    }
  }
  return true;
}

}  // namespace dib::icon
