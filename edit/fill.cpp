// fill.cpp: zeroimage's worker. Checks an ImageRecord against the header the
// host gives for its pixels, normalises the rectangle in the record, and
// fills the rectangle of a 1-, 8- or 24-bit image with one value. Opens no
// file; the only memory it owns is the bit pattern of a 1-bit fill, from the
// local heap and released before the call returns. Every failure is decided
// before the first pixel is written.
#include "edit/fill.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#include "common/narrow.h"
#include "hostio/local_memory.h"

namespace dib::edit {
namespace {

// Column limits of the rectangle: 32384 pixels (4048 bytes) of a 1-bit row,
// 4048 pixels of any other depth; rows below 32768.
constexpr std::uint16_t kColumnLimit1 = 0x7E80;
constexpr std::uint16_t kColumnLimit = 0x0FD0;
constexpr std::uint16_t kRowLimit = 0x8000;

// Entry i keeps the pixels left of position i (the i high bits).
constexpr std::uint8_t kLeftKeepMask[8] = {0x00, 0x80, 0xC0, 0xE0,
                                           0xF0, 0xF8, 0xFC, 0xFE};
// Entry i keeps the pixels right of position i (the 7 - i low bits).
constexpr std::uint8_t kRightKeepMask[8] = {0x7F, 0x3F, 0x1F, 0x0F,
                                            0x07, 0x03, 0x01, 0x00};

// The host's header may sit at any address (say 14 bytes into a file
// image), so its fields are copied out byte-wise rather than read through a
// possibly misaligned pointer.
template <typename T>
T FieldAt(const BITMAPINFOHEADER* header, std::size_t offset) {
  T value;
  std::memcpy(&value, reinterpret_cast<const std::uint8_t*>(header) + offset,
              sizeof value);
  return value;
}

HeaderFields ReadHeader(const BITMAPINFOHEADER* header) {
  return HeaderFields{
      FieldAt<std::int32_t>(header, offsetof(BITMAPINFOHEADER, biWidth)),
      FieldAt<std::int32_t>(header, offsetof(BITMAPINFOHEADER, biHeight)),
      FieldAt<std::uint16_t>(header, offsetof(BITMAPINFOHEADER, biBitCount)),
      FieldAt<std::uint32_t>(header,
                             offsetof(BITMAPINFOHEADER, biCompression))};
}

}  // namespace

Status CheckImageRecord(ImageRecord* image, HeaderFields* fields) {
  // Choice: a null pixel pointer is refused with -501 at once, before the
  // header is read or the bounds are touched, instead of passing with
  // nothing to fill: a success that filled nothing would tell the host a
  // lie.
  if (image->pixels == nullptr)
    return Status::BadImage;
  const BITMAPINFOHEADER* const header = image->header;
  if (header == nullptr)
    return Status::BadImage;

  // The record keeps the normalised bounds whatever the later steps decide.
  std::uint16_t left = image->left;
  std::uint16_t right = image->right;
  if (left > right) {
    std::swap(left, right);
    image->left = left;
    image->right = right;
  }
  std::uint16_t top = image->top;
  std::uint16_t bottom = image->bottom;
  if (top > bottom) {
    std::swap(top, bottom);
    image->top = top;
    image->bottom = bottom;
  }
  const std::uint16_t stride = image->stride;

  const HeaderFields h = ReadHeader(header);
  *fields = h;

  // Choice: a negative biWidth describes no columns and is refused here, as
  // a height of 0 or below is further down, rather than letting its low 16
  // bits stand for a width.
  if (h.width < 0 || right >= Low16(h.width))
    return Status::BadImage;
  if (right >= (h.bitCount == 1 ? kColumnLimit1 : kColumnLimit))
    return Status::BadImage;
  // Rows lie at (biHeight - 1 - y) * stride: a height of 0 or below would put
  // them before the buffer, so it is refused with the bottom-row test. So is
  // a height beyond 16 bits: the bottom row is bounded by the low 16 bits,
  // and a host that sized its rows from them (as the reader reports a
  // height) would be written far past its buffer.
  if (h.height <= 0 || h.height > 0xFFFF || bottom >= Low16(h.height))
    return Status::BadImage;
  if (bottom >= kRowLimit)
    return Status::BadImage;

  // The row size is rounded up to whole bytes, so that stride covers every
  // pixel of a row (a 1-bit row of 17 pixels needs 3 bytes, not 2). Its low
  // 16 bits are compared, as the host's 16-bit stride can hold no more.
  const std::int64_t rowBytes = (std::int64_t{h.bitCount} * h.width + 7) / 8;
  if (Low16(rowBytes) > stride)
    return Status::BadImage;
  // Those low 16 bits can be small for a huge row (24 bits x 21846 pixels is
  // 65538 bytes, low bits 2), so the bytes the rectangle reaches in a row
  // must fit in stride as well: no write lands outside [0, stride).
  const std::int64_t reach = ((std::int64_t{right} + 1) * h.bitCount + 7) / 8;
  if (reach > stride)
    return Status::BadImage;

  if (h.compression != BI_RGB)
    return Status::Compressed;
  return Status::Ok;
}

FillPath PathOf(std::uint16_t bitCount) {
  if (bitCount == 8 || bitCount == 24)
    return FillPath::kBytes;
  return bitCount == 1 ? FillPath::kBits : FillPath::kNone;
}

Status ZeroImage(std::int16_t fill, ImageRecord* image) {
  HeaderFields h{};
  if (const Status s = CheckImageRecord(image, &h); s != Status::Ok)
    return s;
  // A depth without a path is refused once the record has passed: a
  // compressed 4-bit image is -512, an uncompressed one -516.
  const FillPath path = PathOf(h.bitCount);
  if (path == FillPath::kNone)
    return Status::BadDepth;
  if (fill < 0 || fill > 255)
    return Status::FillOutOfRange;

  const std::uint16_t left = image->left;
  const std::uint16_t top = image->top;
  const std::uint16_t right = image->right;
  const std::uint16_t bottom = image->bottom;
  const std::int64_t stride = image->stride;
  std::uint8_t* const pixels = image->pixels;
  const std::int64_t columns = std::int64_t{right} - left + 1;
  const std::int64_t firstByte = std::int64_t{h.bitCount} * left / 8;
  // Image row y, counted from the top, is stored biHeight - 1 - y rows in.
  // The offset is never negative (y < biHeight) and lies inside the host's
  // buffer, but it may pass 2^31 on a 32-bit build (65535 rows of 65535
  // bytes), so it is added as a size, not as a signed ptrdiff_t.
  const auto rowStart = [&](std::int64_t y) {
    return pixels +
           static_cast<std::size_t>((h.height - 1 - y) * stride + firstByte);
  };

  if (path == FillPath::kBytes) {
    const std::uint16_t bytes = Low16(h.bitCount / 8 * columns);
    for (std::int64_t y = top; y <= bottom; ++y)
      FillBytes(rowStart(y), static_cast<std::uint32_t>(fill), bytes);
    return Status::Ok;
  }

  // One pattern serves every row; the 4 bytes behind it are never touched.
  const std::uint16_t patternBytes = Low16((columns + 7) / 8);
  const hostio::ScopedLocal pattern(std::size_t{patternBytes} + 4);
  if (pattern.data() == nullptr)
    return Status::NoMemory;
  FillBytes(pattern.data(), (fill & 1) != 0 ? 0xFFu : 0x00u, patternBytes);
  // Every bit of the pattern is alike, so each row's span is its two masked
  // edge bytes and a plain store of the bytes between, at the speed of
  // memset.
  const std::uint8_t bits = pattern.data()[0];
  for (std::int64_t y = top; y <= bottom; ++y)
    FillBitSpan(rowStart(y), bits, left, SignExtend16(columns));
  return Status::Ok;
}

void FillBitSpan(std::uint8_t* destination,
                 std::uint8_t pattern,
                 std::uint16_t bitOffset,
                 std::int16_t count) {
  if (count < 1)
    return;
  const unsigned s = bitOffset % 8u;
  const unsigned t = s + static_cast<unsigned>(count) - 1;
  const unsigned e = t % 8;
  const unsigned last = t / 8;
  // The span's pixels in its first byte (from position s on) and in its
  // last (up to position e); the masks are the complements of the kept
  // pixels' masks.
  auto first = static_cast<std::uint8_t>(~kLeftKeepMask[s]);
  const auto end = static_cast<std::uint8_t>(~kRightKeepMask[e]);
  if (last == 0)
    first = static_cast<std::uint8_t>(first & end);
  const auto put = [pattern](std::uint8_t& byte, std::uint8_t mask) {
    byte = static_cast<std::uint8_t>((byte & ~mask) | (pattern & mask));
  };
  put(destination[0], first);
  if (last == 0)
    return;
  std::memset(destination + 1, pattern, last - 1);
  put(destination[last], end);
}

void FillBytes(std::uint8_t* destination,
               std::uint32_t value,
               std::uint16_t count) {
  if (count == 0)
    return;
  // The value is one byte repeated, so memset stores exactly the bytes of a
  // word-at-a-time fill, with wide aligned stores and no misaligned access.
  std::memset(destination, static_cast<int>(value & 0xFFu), count);
}

}  // namespace dib::edit
