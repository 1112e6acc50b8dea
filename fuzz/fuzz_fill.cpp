// fuzz_fill: zeroimage over arbitrary records and headers.
//
// Input: the 40 header bytes, then left, top, right, bottom and stride
// (16 bits each), the 32-bit fill argument, bytes the pixel buffer is
// filled with beforehand (cycled), and last an options byte:
//   bit 0: null pixel pointer; bit 1: null header pointer; bit 2: the
//   pattern's LocalAlloc is refused; bit 3: its LocalFree is refused;
//   bits 4-6: the header sits that many bytes past an aligned address.
// The pixel buffer is exactly biHeight x stride bytes when that is a real
// image (1 to 65535 rows, at most kMaxPixelBytes); a header with no rows or
// more than 16 bits of them gets a small buffer, and the record must be
// refused. Larger images are not run.
//
// Invariants: the status is the one the checks of docs/host-guide.md give,
// in their order; the record's bounds come back normalised (untouched when
// a pointer is null) and its other fields untouched; after a success the
// rectangle's bytes hold the fill (1 bit: exactly the pixels of the span,
// the other bits of the edge bytes keep their values) and no other byte of
// the buffer changed; after a failure no byte changed; the header is not
// written; only a 1-bit fill allocates, once, and releases what it got.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "dib.h"
#include "fuzz/harness.h"
#include "winkernel/testing.h"

namespace dib::fuzz {
namespace {

namespace wt = winkernel::testing;
using wt::Call;

constexpr std::size_t kFixed = 40 + 10 + 4;
constexpr std::int64_t kMaxPixelBytes = std::int64_t{4} << 20;
constexpr std::size_t kSmallBuffer = 64;

struct Case {
  std::int32_t width;
  std::int32_t height;
  std::uint16_t bitCount;
  std::uint32_t compression;
  std::uint16_t left, top, right, bottom, stride;
  std::int32_t fill;
  bool nullPixels, nullHeader, refuseAlloc, refuseFree;
  std::size_t headerOffset;
};

std::uint16_t Low16(std::int64_t v) {
  return static_cast<std::uint16_t>(static_cast<std::uint64_t>(v) & 0xFFFFu);
}

struct Expected {
  std::int16_t status;
  bool normalised;
  bool allocates;  // reaches the pattern's allocation
};

// The checks in their order; the first that fails decides.
Expected Model(const Case& c) {
  if (c.nullPixels || c.nullHeader)
    return {DIB_BAD_IMAGE, false, false};
  const std::uint16_t right = std::max(c.left, c.right);
  const std::uint16_t bottom = std::max(c.top, c.bottom);
  const auto bad = Expected{DIB_BAD_IMAGE, true, false};
  if (c.width < 0 || right >= Low16(c.width))
    return bad;
  if (right >= (c.bitCount == 1 ? 32384 : 4048))
    return bad;
  if (c.height <= 0 || c.height > 0xFFFF || bottom >= Low16(c.height))
    return bad;
  if (bottom >= 32768)
    return bad;
  const std::int64_t rowBytes = (std::int64_t{c.bitCount} * c.width + 7) / 8;
  if (Low16(rowBytes) > c.stride)
    return bad;
  if ((std::int64_t{right} + 1) * c.bitCount > std::int64_t{c.stride} * 8)
    return bad;
  if (c.compression != 0)
    return {DIB_COMPRESSED, true, false};
  if (c.bitCount != 1 && c.bitCount != 8 && c.bitCount != 24) {
    return {DIB_BAD_DEPTH, true, false};
  }
  const auto fill = static_cast<std::int16_t>(Low16(c.fill));
  if (fill < 0 || fill > 255)
    return {DIB_FILL_OUT_OF_RANGE, true, false};
  if (c.bitCount == 1 && c.refuseAlloc)
    return {DIB_NO_MEMORY, true, true};
  return {0, true, c.bitCount == 1};
}

// The buffer after a successful fill of `c`, from what it held before.
void ModelFill(const Case& c, std::vector<std::uint8_t>* pixels) {
  const std::uint16_t left = std::min(c.left, c.right);
  const std::uint16_t right = std::max(c.left, c.right);
  const std::uint16_t top = std::min(c.top, c.bottom);
  const std::uint16_t bottom = std::max(c.top, c.bottom);
  const auto value = static_cast<std::uint8_t>(c.fill & 0xFF);
  for (std::int64_t y = top; y <= bottom; ++y) {
    const std::int64_t row = (c.height - 1 - y) * c.stride;
    if (c.bitCount == 1) {
      for (std::int64_t x = left; x <= right; ++x) {
        auto& b = (*pixels)[static_cast<std::size_t>(row + x / 8)];
        const auto bit = static_cast<std::uint8_t>(0x80u >> (x % 8));
        b = static_cast<std::uint8_t>((value & 1) != 0 ? b | bit : b & ~bit);
      }
      continue;
    }
    const std::int64_t bytesPerPixel = c.bitCount / 8;
    for (std::int64_t i = left * bytesPerPixel; i < (right + 1) * bytesPerPixel;
         ++i) {
      (*pixels)[static_cast<std::size_t>(row + i)] = value;
    }
  }
}

}  // namespace

}  // namespace dib::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  using namespace dib::fuzz;
  LastOutcome().Clear();
  const std::uint8_t options = size > kFixed ? data[size - 1] : 0;
  const std::size_t body = size > kFixed ? size - 1 : size;
  auto field = [&](std::size_t offset, int bytes) {
    return Le(data, body, offset, bytes);
  };
  Case c;
  c.width = static_cast<std::int32_t>(field(4, 4));
  c.height = static_cast<std::int32_t>(field(8, 4));
  c.bitCount = static_cast<std::uint16_t>(field(14, 2));
  c.compression = field(16, 4);
  c.left = static_cast<std::uint16_t>(field(40, 2));
  c.top = static_cast<std::uint16_t>(field(42, 2));
  c.right = static_cast<std::uint16_t>(field(44, 2));
  c.bottom = static_cast<std::uint16_t>(field(46, 2));
  c.stride = static_cast<std::uint16_t>(field(48, 2));
  c.fill = static_cast<std::int32_t>(field(50, 4));
  c.nullPixels = (options & 1) != 0;
  c.nullHeader = (options & 2) != 0;
  c.refuseAlloc = (options & 4) != 0;
  c.refuseFree = (options & 8) != 0;
  c.headerOffset = (options >> 4) & 7;

  const bool rows = c.height > 0 && c.height <= 0xFFFF;
  const std::int64_t imageBytes = rows ? std::int64_t{c.height} * c.stride : 0;
  if (imageBytes > kMaxPixelBytes) {
    LastOutcome().RecordSkipped("zeroimage");
    return 0;
  }
  const std::size_t bufferBytes =
      rows ? static_cast<std::size_t>(imageBytes) : kSmallBuffer;
  GuardedBuffer pixels(bufferBytes);
  const std::uint8_t* fillBytes = body > kFixed ? data + kFixed : nullptr;
  const std::size_t fillCount = body > kFixed ? body - kFixed : 0;
  const std::uint8_t noBytes[] = {0x5A, 0xC3, 0x0F, 0x81, 0x7E};
  FillPattern(pixels.data(), bufferBytes, fillCount > 0 ? fillBytes : noBytes,
              fillCount > 0 ? fillCount : sizeof noBytes);
  const std::vector<std::uint8_t> before(pixels.data(),
                                         pixels.data() + bufferBytes);

  GuardedBuffer header(c.headerOffset + 40);
  for (std::size_t i = 0; i < 40; ++i) {
    header.data()[c.headerOffset + i] = static_cast<std::uint8_t>(field(i, 1));
  }
  const std::vector<std::uint8_t> headerBefore(header.data(),
                                               header.data() + header.size());

  GuardedBuffer imageBuffer(sizeof(ImageRecord));
  ImageRecord image;
  image.pixels = c.nullPixels ? nullptr : pixels.data();
  image.left = c.left;
  image.top = c.top;
  image.right = c.right;
  image.bottom = c.bottom;
  image.stride = c.stride;
  image.colours = reinterpret_cast<RGBQUAD*>(0x40);  // not consulted
  image.untouched = 0x7E7E;
  image.zeroed = 0xBEEF;
  image.header = c.nullHeader ? nullptr
                              : reinterpret_cast<const BITMAPINFOHEADER*>(
                                    header.data() + c.headerOffset);
  std::memcpy(imageBuffer.data(), &image, sizeof image);

  const std::size_t localsBefore = wt::LiveLocalBlocks();
  wt::ResetFaults();
  if (c.refuseAlloc)
    wt::FailCall(Call::kLocalAlloc, 1);
  if (c.refuseFree)
    wt::FailCall(Call::kLocalFree, 1);
  const std::int16_t status =
      zeroimage(c.fill, reinterpret_cast<ImageRecord*>(imageBuffer.data()));
  int calls[wt::kCallKinds];
  for (int k = 0; k < wt::kCallKinds; ++k) {
    calls[k] = wt::CallCount(static_cast<Call>(k));
  }
  wt::ResetFaults();
  LastOutcome().Record("zeroimage", status);

  pixels.CheckGuards("pixel buffer");
  header.CheckGuards("header");
  imageBuffer.CheckGuards("ImageRecord");

  const Expected want = Model(c);
  DIB_FUZZ_CHECK(status == want.status, "zeroimage: have %d, want %d", status,
                 want.status);
  if (!rows) {
    DIB_FUZZ_CHECK(status != 0, "a header with %d rows was filled", c.height);
  }

  ImageRecord after;
  std::memcpy(&after, imageBuffer.data(), sizeof after);
  ImageRecord wantRecord = image;
  if (want.normalised) {
    wantRecord.left = std::min(c.left, c.right);
    wantRecord.right = std::max(c.left, c.right);
    wantRecord.top = std::min(c.top, c.bottom);
    wantRecord.bottom = std::max(c.top, c.bottom);
  }
  DIB_FUZZ_CHECK(
      std::memcmp(&after, &wantRecord, sizeof after) == 0,
      "the ImageRecord holds bounds %u..%u x %u..%u or another field "
      "changed; want %u..%u x %u..%u",
      after.left, after.right, after.top, after.bottom, wantRecord.left,
      wantRecord.right, wantRecord.top, wantRecord.bottom);
  DIB_FUZZ_CHECK(
      std::memcmp(header.data(), headerBefore.data(), header.size()) == 0,
      "the header was written");

  std::vector<std::uint8_t> wantPixels = before;
  if (status == 0)
    ModelFill(c, &wantPixels);
  if (bufferBytes > 0 &&
      std::memcmp(pixels.data(), wantPixels.data(), bufferBytes) != 0) {
    std::size_t i = 0;
    while (pixels.data()[i] == wantPixels[i])
      ++i;
    DIB_FUZZ_CHECK(pixels.data()[i] == wantPixels[i],
                   "pixel byte %zu (stored row %zu, byte %zu): have 0x%02X, "
                   "want 0x%02X (was 0x%02X), status %d",
                   i, i / std::max<std::size_t>(c.stride, 1),
                   i % std::max<std::size_t>(c.stride, 1), pixels.data()[i],
                   wantPixels[i], before[i], status);
  }

  // Only a 1-bit fill allocates: once, and it releases what it got.
  for (int k = 0; k < wt::kCallKinds; ++k) {
    const auto kind = static_cast<Call>(k);
    int wantCalls = 0;
    if (kind == Call::kLocalAlloc)
      wantCalls = want.allocates ? 1 : 0;
    if (kind == Call::kLocalFree)
      wantCalls = want.allocates && status == 0 ? 1 : 0;
    DIB_FUZZ_CHECK(calls[k] == wantCalls,
                   "kernel call %d made %d times, want %d", k, calls[k],
                   wantCalls);
  }
  const std::size_t locals = wt::LiveLocalBlocks();
  const bool leaked =
      c.refuseFree && calls[static_cast<int>(Call::kLocalFree)] == 1;
  DIB_FUZZ_CHECK(locals == localsBefore + (leaked ? 1 : 0),
                 "%zu local blocks live, want %zu", locals,
                 localsBefore + (leaked ? 1 : 0));
  return 0;
}
