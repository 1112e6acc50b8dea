// image.cpp: the module's delivery turned into the picture of dibload.h:
// rows reordered top first, 1-bit indices widened to a byte, blue-green-red
// turned around, the normaliser's alpha woven in. 8-bit, 24-bit and RGBA
// pictures are turned in their own buffer; only 1-bit ones need a new one.
#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "load/import.h"
#include "load/load.h"
#include "load/record.h"

namespace dibload {
namespace {

// Reverses the order of the rows in place.
void FlipRows(Picture* p) {
  std::vector<std::uint8_t> row(p->stride);
  for (std::int32_t y = 0; y < p->height / 2; ++y) {
    std::uint8_t* a = p->Rows() + static_cast<std::size_t>(y) * p->stride;
    std::uint8_t* b =
        p->Rows() + static_cast<std::size_t>(p->height - 1 - y) * p->stride;
    std::memcpy(row.data(), a, p->stride);
    std::memcpy(a, b, p->stride);
    std::memcpy(b, row.data(), p->stride);
  }
}

// Blue-green-red to red-green-blue, `pixels` of them, from src to dst, two
// rows that do not overlap (so that the compiler may turn it into vector
// shuffles).
void SwapRow(const std::uint8_t* __restrict src,
             std::uint8_t* __restrict dst,
             std::size_t pixels) {
  for (std::size_t x = 0; x < pixels; ++x) {
    dst[3 * x] = src[3 * x + 2];
    dst[3 * x + 1] = src[3 * x + 1];
    dst[3 * x + 2] = src[3 * x];
  }
}

// Reverses the order of the rows and turns each pixel around, in place
// and in one pass: of each pair of rows, top and bottom, one is kept in a
// row's room while the other is written over it turned.
void FlipAndSwapRows(Picture* p) {
  const std::size_t bytes = 3 * static_cast<std::size_t>(p->width);
  const std::size_t w = static_cast<std::size_t>(p->width);
  std::vector<std::uint8_t> row(bytes);
  for (std::int32_t y = 0; y < p->height / 2; ++y) {
    std::uint8_t* a = p->Rows() + static_cast<std::size_t>(y) * p->stride;
    std::uint8_t* b =
        p->Rows() + static_cast<std::size_t>(p->height - 1 - y) * p->stride;
    std::memcpy(row.data(), a, bytes);
    SwapRow(b, a, w);
    SwapRow(row.data(), b, w);
  }
  if (p->height % 2 != 0) {
    std::uint8_t* middle =
        p->Rows() + static_cast<std::size_t>(p->height / 2) * p->stride;
    std::memcpy(row.data(), middle, bytes);
    SwapRow(row.data(), middle, w);
  }
}

bool ToImage(Picture&& p, const DibFacts& facts, Image* image) {
  const auto w = static_cast<std::size_t>(p.width);
  const auto h = static_cast<std::size_t>(p.height);
  image->width = p.width;
  image->height = p.height;
  image->packedBits = p.fileBits;
  if (p.indexed()) {
    image->kind = DIB_INDEXED;
    unsigned top = 0;
    if (p.fileBits == 1) {
      image->pixels = NewPixels(w * h);
      if (image->pixels == nullptr)
        return false;
      image->stride = w;
      for (std::int32_t y = 0; y < p.height; ++y) {
        const std::uint8_t* src = p.Row(y);
        std::uint8_t* dst =
            image->pixels.get() + static_cast<std::size_t>(y) * w;
        for (std::size_t x = 0; x < w; ++x) {
          dst[x] = static_cast<std::uint8_t>(src[x / 8] >> (7 - x % 8) & 1);
          top |= dst[x];
        }
      }
    } else {
      FlipRows(&p);
      for (std::size_t y = 0; y < h; ++y) {
        const std::uint8_t* row = p.Rows() + y * p.stride;
        for (std::size_t x = 0; x < w; ++x)
          top = std::max<unsigned>(top, row[x]);
      }
      image->stride = p.stride;
      image->pixels = std::move(p.pixels);
    }
    const std::size_t entries = std::size_t{1} << p.fileBits;
    for (std::size_t i = 0; i < entries && i < p.colours.size(); ++i) {
      image->palette[i][0] = p.colours[i].rgbRed;
      image->palette[i][1] = p.colours[i].rgbGreen;
      image->palette[i][2] = p.colours[i].rgbBlue;
    }
    // Every index in the rows names a meaningful entry, also when the
    // file's table is shorter than its pixels use.
    image->paletteSize = std::max<std::uint32_t>(facts.colours, top + 1);
    image->paletteSize = std::min<std::uint32_t>(
        image->paletteSize, static_cast<std::uint32_t>(entries));
    return true;
  }
  if (p.alpha.empty()) {
    image->kind = DIB_RGB;
    FlipAndSwapRows(&p);
    image->stride = p.stride;
    image->pixels = std::move(p.pixels);
    return true;
  }
  // The RGBA picture is made in the module's buffer, which has room for it
  // in front of the rows (ReadPicture): the rows are put top first, still
  // three bytes a pixel, then each is widened into the front. Row y's four
  // bytes a pixel end where row y + 1's three start at the earliest (the
  // stride is at most 4 * width, and the room in front at least the
  // difference for every row), so a row overwrites only itself and rows
  // already widened; it is read into `row` first.
  if (p.origin + p.stride * h < 4 * w * h)
    return false;
  FlipRows(&p);
  std::vector<std::uint8_t> row(3 * w);
  for (std::size_t y = 0; y < h; ++y) {
    std::memcpy(row.data(), p.Rows() + y * p.stride, 3 * w);
    const std::uint8_t* alpha = p.alpha.data() + y * w;
    std::uint8_t* dst = p.pixels.get() + y * 4 * w;
    for (std::size_t x = 0; x < w; ++x) {
      dst[4 * x] = row[3 * x + 2];
      dst[4 * x + 1] = row[3 * x + 1];
      dst[4 * x + 2] = row[3 * x];
      dst[4 * x + 3] = alpha[x];
    }
  }
  image->kind = DIB_RGBA;
  image->stride = 4 * w;
  image->pixels = std::move(p.pixels);
  return true;
}

}  // namespace

Loaded Load(const Module& module,
            Snapshot snapshot,
            std::uint64_t maxPixels,
            LastStep last,
            const char* raise) {
  ReadResult r =
      ReadPicture(module, std::move(snapshot), maxPixels, last, raise);
  Loaded out;
  out.read = r.read;
  out.ok = r.ok;
  out.code = r.ok ? DIB_LOAD_OK : r.code;
  out.reason = std::move(r.reason);
  out.facts = std::move(r.facts);
  out.changes = std::move(r.changes);
  out.delivered = r.delivered;
  out.xPelsPerMeter = r.xPelsPerMeter;
  out.yPelsPerMeter = r.yPelsPerMeter;
  out.input = r.input;
  if (!r.ok || last == LastStep::kProbe)
    return out;
  const std::int32_t w = r.picture.width;
  const std::int32_t h = r.picture.height;
  if (!ToImage(std::move(r.picture), out.facts, &out.image)) {
    out.ok = false;
    out.code = DIB_LOAD_NO_MEMORY;
    out.reason = "not enough memory for " + std::to_string(w) + " x " +
                 std::to_string(h) + " pixels";
    out.image = Image{};
  }
  return out;
}

ModuleAnswers AskModuleAbout(const Module& module, const Snapshot& snapshot) {
  ModuleAnswers a;
  HeldRecord record(module.kernel, snapshot.file.path(), snapshot.file.data(),
                    snapshot.file.size());
  if (!record.ok()) {
    a.reason = record.reason();
    return a;
  }
  const ModuleReport r = AskModule(module.exports, record.handle());
  a.ok = true;
  a.valid = r.valid;
  a.status = r.status;
  a.info = r.info;
  return a;
}

std::string JoinChanges(const std::vector<std::string>& changes) {
  std::string out;
  for (const std::string& c : changes)
    out += (out.empty() ? "" : "; ") + c;
  return out;
}

}  // namespace dibload
