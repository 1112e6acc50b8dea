// header.h: what a file is. RecogniseContainer looks at the first bytes
// (a BMP file header, another picture format's signature, or an info
// header at offset 0); ParseInfoHeader reads the info header of any DIB
// version into one structure. Neither allocates or decodes pixels.
#pragma once

#include <cstdint>
#include <string>

#include "bytes.h"

namespace dibtool::normalise {

enum class HeaderKind { kOs2v1, kOs2v2, kWindows };

// The compression values; 3 and 4 mean other things in an OS/2 2.x header.
inline constexpr std::uint32_t kBiRgb = 0;
inline constexpr std::uint32_t kBiRle8 = 1;
inline constexpr std::uint32_t kBiRle4 = 2;
inline constexpr std::uint32_t kBiBitfields = 3;  // OS/2 2.x: Huffman 1D
inline constexpr std::uint32_t kBiJpeg = 4;       // OS/2 2.x: RLE24
inline constexpr std::uint32_t kBiPng = 5;
inline constexpr std::uint32_t kBiAlphaBitfields = 6;

struct Container {
  std::string name;  // DibFacts::container
  bool isDib = false;
  std::uint64_t dibOffset = 0;  // where the info header starts
  // The BMP file header's offset to the pixels, from the file's start;
  // 0 when there is no file header or it gives 0.
  std::uint32_t bitsOffset = 0;
  std::string refusal;  // when !isDib: why, in words
};

Container RecogniseContainer(Bytes file);

// 12, 16, 40, 52, 56, 64, 108 or 124: the sizes of the DIB versions.
bool KnownHeaderSize(std::uint32_t size);

struct InfoHeader {
  std::uint32_t size = 0;
  HeaderKind kind = HeaderKind::kWindows;
  std::int64_t width = 0;
  std::int64_t height = 0;
  std::uint16_t planes = 1;
  std::uint16_t bits = 0;
  std::uint32_t compression = kBiRgb;
  std::int32_t xPelsPerMeter = 0;
  std::int32_t yPelsPerMeter = 0;
  std::uint32_t clrUsed = 0;
  // Bit field masks carried inside the header (52, 56, 108 and 124
  // bytes): red, green, blue, alpha. masksInHeader counts them (0, 3, 4).
  std::uint32_t masks[4] = {};
  int masksInHeader = 0;
};

// Reads the info header at the start of dib. False, with *reason, when its
// size is none a DIB version has or the bytes end inside it.
bool ParseInfoHeader(Bytes dib, InfoHeader* header, std::string* reason);

}  // namespace dibtool::normalise
