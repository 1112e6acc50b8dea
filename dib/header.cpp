// header.cpp: the header step and the probe. The header is the file's first
// 40 bytes, unpacked into a BITMAPINFOHEADER; nothing judges it by biSize.
// GetBitmapValid says whether the module reads the file, GetBitmapInfo what
// the host will receive: width and height by their low 16 bits, and the
// depth with 4-bit images reported as 8 (they arrive one pixel per byte).
#include "dib/header.h"

#include <cstring>

#include "common/narrow.h"
#include "common/records.h"
#include "common/status.h"
#include "dib/frame.h"
#include "hostio/file_record.h"
#include "hostio/unpack.h"

namespace dib::read {
namespace {

// The depths the module reads.
bool IsReadableDepth(std::uint16_t bitCount) {
  return bitCount == 1 || bitCount == 4 || bitCount == 8 || bitCount == 24;
}

// A 4-bit image arrives one pixel per byte, so it is reported as 8-bit.
std::int16_t ReportedDepth(std::uint16_t bitCount) {
  return bitCount == 4 ? std::int16_t{8} : static_cast<std::int16_t>(bitCount);
}

}  // namespace

std::uint16_t ReadDibHeader(HGLOBAL record, BITMAPINFOHEADER* header) {
  // Cleared first: a file shorter than 40 bytes, or a read that fails, is
  // judged on zeros rather than on whatever the buffer held before.
  std::uint8_t raw[kHeaderBytes] = {};
  static_cast<void>(hostio::FileSeek(record, 0, FILE_BEGIN));
  // The read's result is not consulted: what did not arrive reads as zero.
  static_cast<void>(hostio::FileRead(record, raw, kHeaderBytes));
  std::uint8_t unpacked[kHeaderBytes];
  const std::uint16_t count =
      hostio::UnpackRecord(raw, unpacked, hostio::kHeaderLayout);
  std::memcpy(header, unpacked, sizeof *header);
  return count;
}

Status GetBitmapValid(HGLOBAL record) {
  ReadingFrame frame(record);
  if (frame.Open() != Status::Ok)
    return Status::ProbeOpenFailed;
  frame.Rewind();
  BITMAPINFOHEADER header;
  static_cast<void>(ReadDibHeader(record, &header));

  const std::uint16_t bitCount = header.biBitCount;
  const std::int32_t width = header.biWidth;
  const std::int32_t height = header.biHeight;
  const bool valid = IsReadableDepth(bitCount) && width != 0 && height != 0;

  // A failed close does not change the verdict.
  static_cast<void>(frame.Close());
  return valid ? Status::Ok : Status::NotReadable;
}

namespace {

// BI_RLE8 needs 8 bits per pixel and BI_RLE4 needs 4; every other value of
// biCompression passes at any depth.
Status CompressionFits(std::uint32_t compression, std::uint16_t bitCount) {
  const bool fits = (compression == BI_RLE8 && bitCount == 8) ||
                    (compression == BI_RLE4 && bitCount == 4) ||
                    (compression != BI_RLE8 && compression != BI_RLE4);
  if (fits)
    return Status::Ok;
  if (bitCount == 8)
    return Status::Mismatch8;
  if (bitCount == 4)
    return Status::Mismatch4;
  return Status::MismatchOther;
}

}  // namespace

Status GetBitmapInfo(HGLOBAL record, InfoRecord* info) {
  ReadingFrame frame(record);
  if (const Status s = frame.Open(); s != Status::Ok)
    return s;
  frame.Rewind();
  BITMAPINFOHEADER header;
  static_cast<void>(ReadDibHeader(record, &header));

  const std::uint16_t bitCount = header.biBitCount;
  InfoRecord out;
  out.width = SignExtend16(header.biWidth);
  out.height = SignExtend16(header.biHeight);
  out.depth = ReportedDepth(bitCount);
  out.zero = 0;
  // The record is written before the compression test, whatever it finds.
  std::memcpy(info, &out, sizeof out);

  Status result = CompressionFits(header.biCompression, bitCount);
  if (const Status closed = frame.Close(); closed != Status::Ok) {
    result = closed;
  }
  return result;
}

}  // namespace dib::read
