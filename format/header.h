// header.h: the DIB and BMP headers as one structure, and what follows from
// their fields alone: the versions an info header comes in, the
// compressions, and the size of a row. The info headers are OS/2 1.x (12
// bytes, 16-bit sizes), OS/2 2.x (16 or 64 bytes), and the Windows headers
// of 40, 52, 56, 108 and 124 bytes, whose first 40 bytes are a
// BITMAPINFOHEADER; a BMP file puts a 14-byte file header in front.
#pragma once

#include <array>
#include <cstdint>

namespace dib::format {

enum class HeaderKind { kOs2v1, kOs2v2, kWindows };

// The compression values; 3 and 4 mean other things in an OS/2 2.x header.
inline constexpr std::uint32_t kBiRgb = 0;
inline constexpr std::uint32_t kBiRle8 = 1;
inline constexpr std::uint32_t kBiRle4 = 2;
inline constexpr std::uint32_t kBiBitfields = 3;  // OS/2 2.x: Huffman 1D
inline constexpr std::uint32_t kBiJpeg = 4;       // OS/2 2.x: RLE24
inline constexpr std::uint32_t kBiPng = 5;
inline constexpr std::uint32_t kBiAlphaBitfields = 6;

// "BM", the file's size, two reserved words, the offset of the pixels.
inline constexpr std::uint64_t kFileHeaderBytes = 14;
// The BITMAPINFOHEADER, the one header a packed DIB for the module has.
inline constexpr std::uint32_t kInfoHeaderBytes = 40;

// 12, 16, 40, 52, 56, 64, 108 or 124: the sizes of the DIB versions.
constexpr bool KnownHeaderSize(std::uint32_t size) {
  switch (size) {
    case 12:
    case 16:
    case 40:
    case 52:
    case 56:
    case 64:
    case 108:
    case 124:
      return true;
    default:
      return false;
  }
}

constexpr HeaderKind KindOf(std::uint32_t size) {
  if (size == 12)
    return HeaderKind::kOs2v1;
  return size == 16 || size == 64 ? HeaderKind::kOs2v2 : HeaderKind::kWindows;
}

// The bit field masks a Windows header of that size carries itself (52
// bytes: red, green, blue; 56 and more: alpha too); 0 for the others.
constexpr int MasksInHeader(std::uint32_t size) {
  if (KindOf(size) != HeaderKind::kWindows || size < 52)
    return 0;
  return size >= 56 ? 4 : 3;
}

// A DIB row of width pixels at bits a pixel, padded to 32 bits.
constexpr std::int64_t RowBytes(std::int64_t bits, std::int64_t width) {
  return (bits * width + 31) / 32 * 4;
}

// An info header of any version, its fields as stored (the sizes widened
// to 64 bits, so arithmetic on them cannot overflow). What a version leaves
// out reads as 0, except what a default header starts from: 40 bytes, one
// plane, 8 bits, 72 dots per inch.
struct InfoHeader {
  std::uint32_t size = kInfoHeaderBytes;
  std::int64_t width = 0;
  std::int64_t height = 0;  // negative: top-down
  std::uint16_t planes = 1;
  std::uint16_t bitCount = 8;
  std::uint32_t compression = kBiRgb;
  std::uint32_t sizeImage = 0;
  std::int32_t xPelsPerMeter = 2835;
  std::int32_t yPelsPerMeter = 2835;
  std::uint32_t clrUsed = 0;
  std::uint32_t clrImportant = 0;
  // Red, green, blue, alpha: those of MasksInHeader(size) are the header's
  // own; the rest are 0 when parsed.
  std::array<std::uint32_t, 4> masks{};

  HeaderKind kind() const { return KindOf(size); }
  std::int64_t rows() const { return height < 0 ? -height : height; }
};

// The BMP file header's fields past its signature.
struct FileHeader {
  std::uint32_t fileSize = 0;
  // From the file's start; 0 when the file gives none.
  std::uint32_t bitsOffset = 0;
};

}  // namespace dib::format
