// transfer.h: the pixel transfer behind READBITMAP: the colour table and the
// rows of a packed DIB into the host's buffers, 4-bit rows widened to one
// pixel per byte.
#pragma once

#include <cstdint>

#include "common/status.h"
#include "dib.h"

namespace dib::read {

// Ok, or the failure of the open (OpenFailed) or the close (IoFailed). The
// callback record is not used.
Status ReadBitmap(HGLOBAL record,
                  ImageRecord* image,
                  CallbackRecord* callbacks);

// Widens the rows of a 4-bit image, beginning at file offset rowsStart
// where the file position stands, into pixels at the 8-bit row size,
// leaving in the host's buffer exactly what one FileRead per row through a
// row buffer leaves: rows that fit in one read go as many whole rows per
// read as a 16-bit count takes, longer rows as the prefix holding the
// pixels placed, the rest skipped with a seek, up to the last row that
// begins within reach of a 32-bit offset.
void ExpandFourBitRows(HGLOBAL record,
                       const BITMAPINFOHEADER& header,
                       std::int64_t rowsStart,
                       std::uint8_t* pixels);

// Reads rows of `stride` bytes from the file position into pixels, `stride`
// apart, leaving in the host's buffer exactly what one FileRead per row
// leaves (also when the file ends early or a read fails), in fewer reads.
void ReadRows(HGLOBAL record,
              std::uint8_t* pixels,
              std::uint16_t stride,
              std::int64_t rows);

}  // namespace dib::read
