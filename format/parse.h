// parse.h: headers from bytes. ParseInfoHeader reads the info header of
// any DIB version into one InfoHeader; ParseFileHeader the BMP file header.
// Neither allocates beyond the words of a refusal, nor looks at pixels.
#pragma once

#include "format/bytes.h"
#include "format/header.h"
#include "format/result.h"

namespace dib::format {

// The info header at the start of dib. A failure, in words, when its size
// is none a DIB version has or the bytes end inside it.
Result<InfoHeader> ParseInfoHeader(Bytes dib);

// The size field at the start of dib (0 when fewer than 4 bytes are
// there): what a header claims to be even where it cannot be parsed.
std::uint32_t ClaimedHeaderSize(Bytes dib);

// The file header at the start of file, which holds its 14 bytes.
FileHeader ParseFileHeader(Bytes file);

}  // namespace dib::format
