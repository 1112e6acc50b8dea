// transfer.cpp: READBITMAP's worker. Brings a packed DIB's colour table and
// rows into the host's buffers: 1-, 8- and 24-bit rows byte for byte,
// straight into place, all the rows in one wide read; 4-bit rows widened to
// one pixel per byte from a single row buffer that stays in cache, as many
// whole rows per read as it holds. It owns only that row buffer; the host's
// records and buffers are written, never allocated or freed.
//
// The host sizes its buffers from what GETBITMAPINFO reported (the low 16
// bits of width and height, read as signed) and from the depth, so a header
// that lies about its geometry must never make the transfer write more than
// that: every bound below comes from the reported figures, while the file's
// own offsets come from the full 32-bit fields so that reads stay in step
// with the file.
#include "dib/transfer.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "common/narrow.h"
#include "common/status.h"
#include "dib/frame.h"
#include "dib/header.h"
#include "dib/widen.h"
#include "hostio/block.h"
#include "hostio/file_record.h"

namespace dib::read {
namespace {

constexpr std::int64_t kRgbQuadBytes = 4;
// The most entries a copied colour table has for a depth above 8 (an 8-bit
// table's).
constexpr std::int64_t kMaxOtherEntries = 256;
// The furthest offset the 32-bit file functions can seek to.
constexpr std::int64_t kMaxFileOffset =
    std::numeric_limits<std::int32_t>::max();
// One FileRead takes a 16-bit count: a 4-bit row longer than that is read
// as the prefix that holds its pixels.
constexpr std::int64_t kMaxReadCount = 0xFFFF;

// A width or height as GETBITMAPINFO reports it (its low 16 bits read as
// signed), or 0 when that is 0 or negative. A field that is itself 0 or
// negative in all 32 bits also counts as 0: a top-down image gets no rows,
// and a 4-bit image of negative width no pixels, whatever its low bits say.
std::int64_t ReportedExtent(std::int32_t field) {
  if (field <= 0)
    return 0;
  const std::int16_t reported = SignExtend16(field);
  return reported > 0 ? reported : 0;
}

struct ColourTable {
  std::int64_t declaredEntries;  // what the file holds before the rows
  std::int64_t copiedEntries;    // what goes into the host's buffer
};

// The file's colour table and the part of it that is copied. biClrUsed 0
// means the full table of a 1-, 4- or 8-bit image; a 24-bit image has none
// whatever biClrUsed says.
ColourTable TableOf(std::uint16_t bitCount, std::uint32_t clrUsed) {
  if (bitCount == 24)
    return {0, 0};
  if (bitCount == 1 || bitCount == 4 || bitCount == 8) {
    // A 1-, 4- or 8-bit image has at most 2^bits entries; the host sizes its
    // buffer for that many, so no more are copied.
    const std::int64_t full = std::int64_t{1} << bitCount;
    const std::int64_t declared = clrUsed != 0 ? std::int64_t{clrUsed} : full;
    return {declared, std::min(declared, full)};
  }
  // Choice: with biClrUsed 0, a depth other than 1, 4, 8 and 24 has no
  // colour table. With biClrUsed n, at most 2^bits entries are copied for a
  // depth below 8 (2 bits: 4, 0 bits: 1) and at most 256 for a depth above
  // 8. GETBITMAPINFO reports such a depth as it is, and a host sizes the
  // colour buffer of a depth up to 8 for 2^depth entries, the most its
  // pixels can index: 256 entries would run past that buffer.
  const std::int64_t declared = clrUsed;
  const std::int64_t cap =
      bitCount < 8 ? std::int64_t{1} << bitCount : kMaxOtherEntries;
  return {declared, std::min(declared, cap)};
}

// Row size in bytes of a DIB row: bits per pixel times width, padded to
// 4 bytes.
std::int64_t RowBytes(std::int64_t bitCount, std::int64_t width) {
  return (bitCount * width + 31) / 32 * 4;
}

// How many whole rows of `rowBytes` one read of at most `maxBytes` takes;
// at least one, and one for rows of 0 bytes.
std::int64_t RowsPerRead(std::int64_t rowBytes, std::int64_t maxBytes) {
  return rowBytes == 0 ? 1 : std::max<std::int64_t>(1, maxBytes / rowBytes);
}

// The rows of an image lie one after another in the file, `rowBytes` each,
// and one FileRead per row, its result not consulted, would read them. This
// loop leaves exactly what those row reads leave, in fewer reads: `rowsPerRead`
// whole rows go with a single wide read (a read costs a system call, which for
// narrow rows costs more than the bytes). The read of the rows from row i lands
// at `into(i)`, which holds that many rows; `arrived(i, bytes)` is the per-read
// step, given the bytes that read delivered (0 when it failed). A read asks for
// no more than hostio::kMaxWideRead bytes.
//
// A read that delivers all it asked for is the same as the row reads it
// replaces. One that does not is settled as the row reads would have met
// it: the rows it filled are done; a row it filled only in part is the row
// whose read came up short, and the next row's read starts where it
// stopped; a read that delivered nothing (a failure, or the end of the
// file) is its first row's read, and the next row's read starts at the same
// position. The next read then begins at that row, where the file position
// stands, so whatever it meets it meets as the row reads would. The reads'
// width changes how many calls the rows take, never what the host sees.
template <typename Into, typename Arrived>
void ReadRowsInChunks(HGLOBAL record,
                      std::int64_t rows,
                      std::int64_t rowBytes,
                      std::int64_t rowsPerRead,
                      Into into,
                      Arrived arrived) {
  std::int64_t i = 0;
  while (i < rows) {
    const std::int64_t n = std::min(rowsPerRead, rows - i);
    const std::int64_t asked = n * rowBytes;
    const hostio::ReadResult got = hostio::FileReadWide(
        record, into(i), static_cast<std::uint32_t>(asked));
    // FileReadWide delivers no more than it was asked for.
    const std::int64_t delivered =
        got.status == Status::Ok ? std::int64_t{got.delivered} : 0;
    arrived(i, delivered);
    // The rows met, the last perhaps in part; or the first row's read.
    const std::int64_t rowsMet =
        rowBytes == 0 ? 1 : (delivered + rowBytes - 1) / rowBytes;
    i += std::max<std::int64_t>(1, rowsMet);
  }
}

}  // namespace

Status ReadBitmap(HGLOBAL record,
                  ImageRecord* image,
                  CallbackRecord* /*callbacks: not used*/) {
  ReadingFrame frame(record);
  // A closed file that fails to open: nothing is read or touched.
  if (const Status s = frame.Open(); s != Status::Ok)
    return s;
  frame.Rewind();
  BITMAPINFOHEADER header{};
  static_cast<void>(ReadDibHeader(record, &header));

  const std::uint16_t bitCount = header.biBitCount;
  const std::uint32_t clrUsed = header.biClrUsed;
  const ColourTable table = TableOf(bitCount, clrUsed);

  // The colour table stands straight behind the 40 header bytes, whatever
  // biSize says; the read's result is not consulted. At most 256 entries:
  // 1024 bytes, one read.
  if (table.copiedEntries > 0) {
    RGBQUAD* colours = image->colours;
    static_cast<void>(hostio::FileRead(
        record, colours, Low16(kRgbQuadBytes * table.copiedEntries)));
  }

  // The rows begin behind the whole of the file's table. When more was
  // declared than copied, the rest is skipped with one seek from the start
  // (computed in 64 bits: 4 * 0xFFFFFFFF does not fit in 32). Rows that
  // would begin beyond what a 32-bit offset reaches lie beyond any file the
  // file functions can read, and none is read.
  bool rowsReachable = true;
  const std::int64_t rowsStart = static_cast<std::int64_t>(kHeaderBytes) +
                                 kRgbQuadBytes * table.declaredEntries;
  if (table.declaredEntries > table.copiedEntries) {
    if (rowsStart <= kMaxFileOffset) {
      // The seek's result is not consulted, as for every seek of a reader.
      static_cast<void>(hostio::FileSeek(
          record, static_cast<std::int32_t>(rowsStart), FILE_BEGIN));
    } else {
      rowsReachable = false;
    }
  }

  image->zeroed = 0;

  if (rowsReachable) {
    if (bitCount == 4) {
      ExpandFourBitRows(record, header, rowsStart, image->pixels);
    } else {
      // Each row is `stride` bytes of the file, padding included, read
      // straight into place. No more rows than the reported height: the
      // host's buffer holds that many rows of `stride` bytes, whatever the
      // width.
      ReadRows(record, image->pixels, image->stride,
               ReportedExtent(header.biHeight));
    }
  }

  // Rewind, then close what this call opened: the result is the close's.
  return frame.Close();
}

void ReadRows(HGLOBAL record,
              std::uint8_t* pixels,
              std::uint16_t stride,
              std::int64_t rows,
              std::int64_t maxReadBytes) {
  // Each row is the next `stride` bytes of the file and lands right behind
  // the one before, so rows are contiguous in the file and in the host's
  // buffer whatever the stride, and each read goes straight into place: as
  // many whole rows as the host's buffer holds, all of them for any picture
  // a 16-bit stride and height describe. A short or failed read leaves the
  // bytes it did not deliver as the host had them.
  ReadRowsInChunks(
      record, rows, stride,
      RowsPerRead(stride,
                  std::min<std::int64_t>(maxReadBytes, hostio::kMaxWideRead)),
      [&](std::int64_t first) {
        return pixels + static_cast<std::ptrdiff_t>(first * stride);
      },
      [](std::int64_t, std::int64_t) {});
}

void ExpandFourBitRows(HGLOBAL record,
                       const BITMAPINFOHEADER& header,
                       std::int64_t rowsStart,
                       std::uint8_t* pixels) {
  const std::int32_t width = header.biWidth;
  const std::int32_t height = header.biHeight;
  const std::uint16_t bitCount = header.biBitCount;

  // No more rows than the reported height, and no more pixels per row than
  // the reported width; rows are placed at the 8-bit row size of that width,
  // as the host sized them.
  const std::int64_t rows = ReportedExtent(height);
  const std::int64_t pixelsPerRow = ReportedExtent(width);
  const std::int64_t destinationRow = RowBytes(8, pixelsPerRow);
  // The file's row size comes from the full 32-bit width, so that each read
  // starts where the file's row does.
  const std::int64_t sourceRow = RowBytes(bitCount, width);
  // Choice: nothing to place (no rows or no pixels) makes no row buffer and
  // reads nothing; the host's buffer is not touched either way.
  if (rows == 0 || pixelsPerRow == 0)
    return;

  // One row buffer for the call. Rows no longer than one FileRead count
  // (every row whose width fits in 16 bits) are read whole, as many as
  // kFourBitReadBytes take (at least one, 4 bytes for widths 1 to 3, and no
  // more than the image has): a buffer that stays in cache while its rows
  // are widened, and few system calls. A longer row is read as the prefix
  // that holds the pixels placed, and the rest of it is skipped with a
  // seek, so the next read starts at the next row.
  const bool rowsReadWhole = sourceRow <= kMaxReadCount;
  const std::int64_t readBytes = (pixelsPerRow + 1) / 2;
  const std::int64_t rowsPerRead =
      std::min(rows, RowsPerRead(sourceRow, kFourBitReadBytes));
  const std::int64_t bufferBytes =
      rowsReadWhole ? rowsPerRead * sourceRow : readBytes;
  hostio::ScopedBlock rowBuffer(static_cast<std::int32_t>(bufferBytes));
  // A refused buffer or lock transfers no row; the guard frees the block.
  if (!rowBuffer.made())
    return;
  std::uint8_t* buffer = rowBuffer.Lock();
  if (buffer == nullptr)
    return;

  // Only the bytes a read delivered are widened: the rest of the buffer
  // holds earlier rows or whatever the allocation left, and the pixels they
  // would give keep what the host had there. A row the read filled in part
  // gives the pixels of the bytes that arrived.
  if (rowsReadWhole) {
    ReadRowsInChunks(
        record, rows, sourceRow, rowsPerRead,
        [buffer](std::int64_t) { return buffer; },
        [&](std::int64_t first, std::int64_t delivered) {
          for (std::int64_t k = 0; k * sourceRow < delivered; ++k) {
            const std::int64_t arrived =
                std::min(sourceRow, delivered - k * sourceRow);
            WidenFourBitPixels(
                buffer + static_cast<std::ptrdiff_t>(k * sourceRow),
                pixels +
                    static_cast<std::ptrdiff_t>((first + k) * destinationRow),
                std::min(pixelsPerRow, 2 * arrived));
          }
        });
    return;
  }

  const std::int64_t skipBytes = sourceRow - readBytes;
  for (std::int64_t r = 0; r < rows; ++r) {
    const hostio::ReadResult got =
        hostio::FileReadBytes(record, buffer, Low16(readBytes));
    // FileReadBytes delivers no more than readBytes (below 2^15).
    const std::int64_t delivered =
        got.status == Status::Ok ? std::int64_t{got.delivered} : 0;
    const std::int64_t widened = std::min(pixelsPerRow, 2 * delivered);
    std::uint8_t* row =
        pixels + static_cast<std::ptrdiff_t>(r * destinationRow);
    WidenFourBitPixels(buffer, row, widened);

    // The next row starts past 2^31 - 1 (the rows begin at rowsStart), the
    // furthest position _llseek's signed 32-bit result can report; the
    // stand-in refuses to seek further, and a failed seek would leave the
    // next read inside this row. Stop: the rows from there keep what the
    // host had.
    if (rowsStart + (r + 1) * sourceRow > kMaxFileOffset)
      break;
    static_cast<void>(hostio::FileSeek(
        record, static_cast<std::int32_t>(skipBytes), FILE_CURRENT));
  }
}

}  // namespace dib::read
