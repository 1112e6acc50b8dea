// transfer.h: the pixel transfer behind READBITMAP: the colour table and the
// rows of a packed DIB into the host's buffers, 4-bit rows widened to one
// pixel per byte.
#pragma once

#include <cstdint>
#include <limits>

#include "common/status.h"
#include "dib.h"

namespace dib::read {

// Ok, or the failure of the open (OpenFailed) or the close (IoFailed). The
// callback record is not used.
Status ReadBitmap(HGLOBAL record,
                  ImageRecord* image,
                  CallbackRecord* callbacks);

// How many bytes of whole 4-bit rows one read of the row buffer takes: a
// buffer that stays in cache while it is widened into the host's rows.
inline constexpr std::int64_t kFourBitReadBytes = 256 * 1024;

// Widens the rows of a 4-bit image, beginning at file offset rowsStart
// where the file position stands, into pixels at the 8-bit row size,
// leaving in the host's buffer exactly what one FileRead per row through a
// row buffer leaves: rows that fit in one FileRead go as many whole rows
// per wide read as kFourBitReadBytes take, longer rows as the prefix
// holding the pixels placed, the rest skipped with a seek, up to the last
// row that begins within reach of a 32-bit offset.
void ExpandFourBitRows(HGLOBAL record,
                       const BITMAPINFOHEADER& header,
                       std::int64_t rowsStart,
                       std::uint8_t* pixels);

// Reads rows of `stride` bytes from the file position into pixels, `stride`
// apart, leaving in the host's buffer exactly what one FileRead per row
// leaves (also when the file ends early or a read fails), in as few wide
// reads of at most maxReadBytes (and hostio::kMaxWideRead) as whole rows
// allow: one for any picture of 16-bit height and stride.
void ReadRows(
    HGLOBAL record,
    std::uint8_t* pixels,
    std::uint16_t stride,
    std::int64_t rows,
    std::int64_t maxReadBytes = std::numeric_limits<std::int64_t>::max());

}  // namespace dib::read
