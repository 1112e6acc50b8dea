// write.h: headers as bytes, the inverse of parse.h, for whatever writes a
// DIB or BMP file (the normaliser's packed copy, the sample generator, the
// test builders and the fuzz seeds).
#pragma once

#include <cstdint>
#include <vector>

#include "format/header.h"

namespace dib::format {

// The fields of h in the layout of a header of `layout` bytes, whatever
// h.size says (a test may claim one size in the layout of another): the
// 12-byte layout has 16-bit sizes; from 16 bytes on the sizes are 32-bit;
// from 40 the compression, sizes, resolution and counts follow; a Windows
// layout then carries as many masks as fit; the rest is 0.
std::vector<std::uint8_t> InfoHeaderBytes(const InfoHeader& h,
                                          std::uint32_t layout);
inline std::vector<std::uint8_t> InfoHeaderBytes(const InfoHeader& h) {
  return InfoHeaderBytes(h, h.size);
}

// "BM", fileSize, two reserved words of 0, bitsOffset.
std::vector<std::uint8_t> FileHeaderBytes(std::uint32_t fileSize,
                                          std::uint32_t bitsOffset);

}  // namespace dib::format
