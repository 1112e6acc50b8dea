// probe.h: what dibtool learns of a file by itself, before and beside the
// module: whether it opens, its size, and the header fields the module does
// not report (the compression, the full 32-bit width and height, the file's
// own depth and table size). The module is still the one that judges the
// file; the probe only lets the tool explain a refusal in words and catch
// what the module delivers without judging (compressed or truncated rows).
#pragma once

#include <cstdint>
#include <string>

namespace dibtool {

struct FileFacts {
  bool readable = false;
  std::string problem;      // why not, in words, when not readable
  std::int64_t size = 0;    // bytes in the file
  int headerBytes = 0;      // how many of the first 40 bytes exist
  bool fileHeader = false;  // starts with "BM": a .bmp, not a packed DIB
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::uint16_t bitCount = 0;
  std::uint32_t compression = 0;
  std::uint32_t clrUsed = 0;
};

// Opens, sizes and reads the first 40 bytes of path, then closes it again.
FileFacts ProbeFile(const std::string& path);

// Why the module does not read this file, in words, from the header as the
// probe saw it ("depth 16 bits (the module reads 1, 4, 8 and 24)").
std::string RefusalReason(const FileFacts& facts);

// The compression's name: "RLE8", "RLE4", "bit fields", ... or its number.
std::string CompressionName(std::uint32_t compression);

// The bytes the rows of this file end at, as the module reads it: the
// 40-byte header, the colour table (biClrUsed entries, or 2^depth for 1, 4
// and 8 bits when it is 0, none for 24 bits), then |height| rows.
std::int64_t ExpectedFileSize(const FileFacts& facts);

}  // namespace dibtool
