// icon_image.h: .ico and .cur files and the images of icons and cursors
// (the images of RT_ICON and RT_CURSOR resources too). An image is either a
// PNG stream or a packed DIB whose height covers two bitmaps, the XOR
// picture and below it the 1-bit AND mask. This splits such a DIB into the
// picture as a packed DIB of its own (the bytes a host hands to a DIB
// reader) and the mask rows, and applies the mask as alpha to decoded rows.
// It reads buffers in memory, checks every offset and size against them,
// and decodes no pixels but the mask.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace dib::icon {

// One entry of an ICONDIR (.ico) or of a .cur file's directory.
struct DirectoryEntry {
  int width = 0;  // 0 in the file's byte means 256
  int height = 0;
  int colourCount = 0;
  int planes = 0;    // a cursor's hotspot x instead
  int bitCount = 0;  // a cursor's hotspot y instead
  std::uint32_t bytes = 0;
  std::uint32_t offset = 0;
};

struct Directory {
  bool ok = false;
  std::string error;
  bool cursor = false;
  std::vector<DirectoryEntry> entries;
};

// Reads the directory of an .ico or .cur file; each entry's bytes must lie
// inside the file.
Directory ReadDirectory(const std::uint8_t* data, std::size_t size);

// The bytes of one entry of a directory read from the same file.
std::span<const std::uint8_t> EntryBytes(const std::uint8_t* data,
                                         std::size_t size,
                                         const DirectoryEntry& entry);

enum class ImageKind { Png, Dib };

struct Image {
  bool ok = false;
  std::string error;
  ImageKind kind = ImageKind::Dib;
  std::int32_t width = 0;
  std::int32_t height = 0;        // of the picture: half the DIB's height
  int bitCount = 0;               // the DIB's; 0 for a PNG
  std::vector<std::uint8_t> png;  // the whole image, for a PNG
  // A packed DIB of the XOR picture alone: its header with the height
  // halved (and biSizeImage the picture's rows), its colour table or
  // masks, its rows. Bottom-up, as the image's rows are.
  std::vector<std::uint8_t> xorDib;
  // The AND mask, 1 bit a pixel, rows of maskStride bytes bottom-up; empty
  // when the image ends before it. The image owns its bytes: it outlives
  // the buffer it was read from.
  std::vector<std::uint8_t> andMask;
  std::size_t maskStride = 0;
  // A 32-bit picture whose fourth bytes are not all 0: its own alpha.
  bool ownAlpha = false;
};

// Reads one image (an entry's bytes, or an RT_ICON resource, or an
// RT_CURSOR resource after its 4-byte hotspot).
Image ReadImage(std::span<const std::uint8_t> bytes);

// Sets the alpha of decoded RGBA rows (top-down, width x 4 bytes each,
// `stride` apart, height rows) from the image's AND mask: 0 where the mask
// is set, 255 elsewhere. An image with its own alpha keeps the rows'
// alpha, and one without a mask is opaque. Returns false, writing
// nothing, when the rows are too few or too short for the image.
bool ApplyAndMask(const Image& image,
                  std::uint8_t* rgba,
                  std::size_t stride,
                  std::size_t rowBytes,
                  std::int32_t rows);

}  // namespace dib::icon
