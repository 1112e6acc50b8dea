// picture.h: a picture as the module delivered it, held in the one pixel
// buffer READBITMAP filled: rows bottom-up, stride bytes apart, 1-bit rows
// packed, 4-bit pictures one index a byte, 24-bit rows blue-green-red; and
// ReadPicture, the steps of one import in their order.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "dib.h"
#include "module.h"
#include "normalise.h"
#include "snapshot.h"

namespace dibload {

using dibtool::DibFacts;

// Frees a pixel buffer of NewPixels: a mapping of `mapped` bytes, or a
// block of the C library's when mapped is 0.
struct FreeBytes {
  std::size_t mapped = 0;
  void operator()(std::uint8_t* p) const;
};
using PixelBuffer = std::unique_ptr<std::uint8_t[], FreeBytes>;

// A zeroed buffer of `bytes`, or null. A large one is a mapping of its own
// asking for huge pages, so that filling it costs a few hundred page faults
// rather than one every 4 KiB.
PixelBuffer NewPixels(std::size_t bytes);

struct Picture {
  std::int32_t width = 0;
  std::int32_t height = 0;
  int fileBits = 0;  // 1, 4, 8 or 24: the rows' meaning (4 arrives as bytes)
  std::size_t stride = 0;
  PixelBuffer pixels;
  std::vector<RGBQUAD> colours;     // 2^fileBits entries when indexed
  std::vector<std::uint8_t> alpha;  // width * height, top row first, or none

  bool indexed() const { return fileBits <= 8; }
  // Row y counted from the top.
  std::uint8_t* Row(std::int32_t y) const {
    return pixels.get() + static_cast<std::size_t>(height - 1 - y) * stride;
  }
};

struct ReadResult {
  bool read = false;  // the input was read (else reason says why not)
  bool ok = false;    // it converts (else reason says why not)
  int code = DIB_LOAD_UNREADABLE;  // the dib_code of why not, when !ok
  std::string reason;              // in words
  DibFacts facts;  // what the input is, as far as it was understood
  std::vector<std::string> changes;  // what normalising did, in words
  int delivered = 0;               // the depth the module delivers: 1, 8 or 24
  std::int32_t xPelsPerMeter = 0;  // the resolution, once the file converts
  std::int32_t yPelsPerMeter = 0;
  Picture picture;  // after the import step only
  FileId input;     // the file read, to refuse writing over it
};

enum class LastStep { kProbe, kImport };

// How a caller of the C functions raises the pixel limit.
inline constexpr char kRaiseMaxPixels[] = "max_pixels";

// One import, step by step: normalise the snapshot, hold, probe, size the
// buffers and, unless told to stop after the probe, import. A picture of
// more than maxPixels pixels is refused before its buffers are made. The
// sealed copies are closed before this returns, so the pixel buffer is all
// it holds.
// `raise` names, in the refusal's words, how the caller raises the limit.
ReadResult ReadPicture(const Module& module,
                       Snapshot snapshot,
                       std::uint64_t maxPixels,
                       LastStep last = LastStep::kImport,
                       const char* raise = kRaiseMaxPixels);

// The refusal of a picture over the limit, in words; empty when within.
std::string OverLimit(const DibFacts& facts,
                      std::uint64_t maxPixels,
                      const char* raise = kRaiseMaxPixels);

}  // namespace dibload
