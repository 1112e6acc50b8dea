// png_chunk.h: PNG's framing: big-endian integers, chunks with their CRC,
// the head of a file (signature, IHDR, PLTE, tRNS, pHYs) and its IEND. The
// image data between them is the strips' business.
#ifndef DIB_PNG_PNG_CHUNK_H_
#define DIB_PNG_PNG_CHUNK_H_

#include <cstdint>
#include <string>
#include <vector>

#include "png/png_image.h"

namespace dib::png::detail {

void PutBig32(std::uint8_t* p, std::uint32_t v);

// Appends a whole chunk to *out: length, type, data and CRC.
void AppendChunk(std::vector<std::uint8_t>* out,
                 const char* type,
                 const std::vector<std::uint8_t>& data);

// The signature and every chunk before the first IDAT.
std::vector<std::uint8_t> Head(const Image& image);

// Writes the IEND chunk; false with *error set when the write failed.
bool WriteEnd(const Sink& sink, std::string* error);

}  // namespace dib::png::detail

#endif  // DIB_PNG_PNG_CHUNK_H_
