// transfer.h: the pixel transfer behind READBITMAP: the colour table and the
// rows of a packed DIB into the host's buffers, 4-bit rows widened to one
// pixel per byte.
#pragma once

#include <cstdint>

#include "dib.h"
#include "hostio/kernel.h"

namespace dib::read {

// A sign-extended status: 0, or the failure of the open (-43) or the close
// (-50). The callback record is not used.
std::int32_t ReadBitmap(HGLOBAL record, ImageRecord* image,
                        CallbackRecord* callbacks);

// Widens the rows of a 4-bit image, one row at a time through one row
// buffer, into pixels at the 8-bit row size.
void ExpandFourBitRows(HGLOBAL record, const BITMAPINFOHEADER& header,
                       std::uint8_t* pixels);

}  // namespace dib::read
