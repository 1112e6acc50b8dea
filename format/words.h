// words.h: the facts of a header in words, for descriptions, lists of
// changes and the reasons of refusals: versions, compressions, counts.
#pragma once

#include <cstdint>
#include <string>

#include "format/header.h"

namespace dib::format {

// "BITMAPINFOHEADER", "V5 header (124 bytes)", "OS/2 1.x header (12 bytes)".
std::string HeaderName(std::uint32_t size);
// "V5 header", "OS/2 1.x header": the name without its size.
std::string ShortHeaderName(std::uint32_t size);
// "uncompressed", "RLE8", "bit fields", "Huffman 1D", "compression 77".
std::string CompressionName(HeaderKind kind, std::uint32_t compression);
// "1 colour", "252 colours"; "1 byte", "9240 bytes"; ...
std::string Count(std::uint64_t n, const char* one, const char* many);
// "127 x 64".
std::string Geometry(std::int64_t width, std::int64_t height);

}  // namespace dib::format
