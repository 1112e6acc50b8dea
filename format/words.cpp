// words.cpp: names of header versions and compressions, and counts.
#include "format/words.h"

namespace dib::format {

// Turns header fields into short English phrases for messages; each function builds its string
// from its arguments alone and keeps no state. A size with no known version still gets a name,
// with the number worded by Count, so a refusal can quote whatever a file claims. The short name
// is cut from the long one, so the wording here shapes both.
std::string HeaderName(std::uint32_t size) {
  switch (size) {
    case 12:
      return "OS/2 1.x header (12 bytes)";
    case 16:
      return "OS/2 2.x header (16 bytes)";
    case 40:
      return "BITMAPINFOHEADER";
    case 52:
      return "V2 header (52 bytes)";
    case 56:
      return "V3 header (56 bytes)";
    case 64:
      return "OS/2 2.x header (64 bytes)";
    case 108:
      return "V4 header (108 bytes)";
    case 124:
      return "V5 header (124 bytes)";
    default:
      return "unknown header (" + Count(size, "byte", "bytes") + ")";
  }
}

std::string ShortHeaderName(std::uint32_t size) {
  const std::string name = HeaderName(size);
  // Cuts at the first " (": "V5 header (124 bytes)" gives "V5 header", while "BITMAPINFOHEADER"
  // has no such part and is returned whole.
  const auto paren = name.find(" (");
  return paren == std::string::npos ? name : name.substr(0, paren);
}

std::string CompressionName(HeaderKind kind, std::uint32_t compression) {
  // Every kind but kWindows takes the OS/2 names, since the same number can mean another method
  // there.
  const bool os2 = kind != HeaderKind::kWindows;
  switch (compression) {
    case kBiRgb:
      return "uncompressed";
    case kBiRle8:
      return "RLE8";
    case kBiRle4:
      return "RLE4";
    case kBiBitfields:
      return os2 ? "Huffman 1D" : "bit fields";
    case kBiJpeg:
      return os2 ? "RLE24" : "JPEG";
    case kBiPng:
      return os2 ? "compression 5" : "PNG";
    case kBiAlphaBitfields:
      return os2 ? "compression 6" : "alpha bit fields";
    case 11:
      return os2 ? "compression 11" : "CMYK";
    case 12:
      return os2 ? "compression 12" : "CMYK RLE8";
    case 13:
      return os2 ? "compression 13" : "CMYK RLE4";
    default:
      return "compression " + std::to_string(compression);
  }
}

std::string Count(std::uint64_t n, const char* one, const char* many) {
  // Only 1 takes the singular, so 0 gives "0 bytes".
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

std::string Geometry(std::int64_t width, std::int64_t height) {
  return std::to_string(width) + " x " + std::to_string(height);
}

}  // namespace dib::format
