// rle.cpp: RLE8 and RLE4 decoding, and the decoders of RLE8, RLE4, RLE24
// and Huffman 1D pictures (the last two through codecs/). The
// position is (x, y) with y counted in stream order; the stored row of y
// is y itself for a bottom-up stream (the output is bottom-up too) and
// height - 1 - y for a top-down one.
#include "normalise/rle.h"

#include <algorithm>
#include <span>
#include <vector>

#include "codecs/huffman1d.h"
#include "codecs/rle24.h"
#include "format/words.h"
#include "normalise/output.h"
#include "normalise/palette.h"

namespace dibtool::normalise {
namespace {

using dib::format::Bytes;
using dib::format::Count;
using dib::format::Done;
using dib::format::Fail;
using dib::format::Result;

// Choice: an RLE picture may decode to at most 1024 bytes for each byte
// of its data (encoded runs give at most 127, so this leaves room for
// deltas and short rows), or to 1 MiB whatever its data; more is a header
// claiming a picture its data cannot hold, refused before allocating.
constexpr std::uint64_t kRleBytesPerDataByte = 1024;
constexpr std::uint64_t kRleFreeBytes = std::uint64_t{1} << 20;

class Writer {
 public:
  explicit Writer(const RleTarget& t) : t_(t) {}

  // Sets pixel x of stream row y; nothing past the row's end.
  void Put(std::int64_t x, std::int64_t y, unsigned index) {
    if (x >= t_.width)
      return;
    const std::int64_t stored = t_.topDown ? t_.height - 1 - y : y;
    std::uint8_t* row = t_.rows + stored * t_.rowBytes;
    if (t_.bits == 8) {
      row[x] = static_cast<std::uint8_t>(index);
    } else {
      std::uint8_t& b = row[x / 2];
      b = static_cast<std::uint8_t>(x % 2 == 0 ? (b & 0x0F) | (index << 4)
                                               : (b & 0xF0) | (index & 0x0F));
    }
    ++written_;
  }
  std::uint64_t written() const { return written_; }

 private:
  const RleTarget& t_;
  std::uint64_t written_ = 0;
};

}  // namespace

RleResult DecodeRle(Bytes stream, const RleTarget& target) {
  RleResult result;
  Writer out(target);
  const std::int64_t width = target.width;
  const std::int64_t height = target.height;
  const bool four = target.bits == 4;
  std::int64_t x = 0;
  std::int64_t y = 0;
  std::uint64_t at = 0;
  bool ended = false;  // an end of bitmap, or the position left the picture
  // A run of count pixels from x on: those inside the row are set, the
  // rest dropped without a loop over them.
  auto run = [&](std::int64_t count, auto pixel) {
    const std::int64_t inside = std::clamp<std::int64_t>(width - x, 0, count);
    for (std::int64_t i = 0; i < inside; ++i)
      out.Put(x + i, y, pixel(i));
    if (inside < count)
      result.clipped = true;
    x += count;
  };
  while (!ended && y < height) {
    if (!stream.Has(at, 2)) {
      // The data ends here: the picture is whole only when its last row
      // is, whether or not an end of line or of bitmap follows.
      result.truncated = !(y == height - 1 && x >= width);
      break;
    }
    const unsigned count = stream.data[at];
    const unsigned value = stream.data[at + 1];
    at += 2;
    if (count > 0) {
      // An encoded run: one index (RLE8) or two alternating (RLE4).
      run(count, [&](std::int64_t i) {
        return four ? (i % 2 == 0 ? value >> 4 : value & 0x0F) : value;
      });
      continue;
    }
    switch (value) {
      case 0:  // end of line
        x = 0;
        ++y;
        break;
      case 1:  // end of bitmap
        ended = true;
        break;
      case 2: {  // delta: right, then up (on in stream order)
        if (!stream.Has(at, 2)) {
          result.truncated = true;
          ended = true;
          break;
        }
        x += stream.data[at];
        y += stream.data[at + 1];
        at += 2;
        // Choice: a delta that lands below the last row ends the picture
        // there (the row just past it is the end); one that lands past the
        // right edge, or further down, reaches outside the picture.
        if (x > width || y > height)
          result.clipped = true;
        break;
      }
      default: {  // an absolute run of `value` pixels
        const std::uint64_t bytes = four ? (value + 1) / 2 : value;
        const bool whole = stream.Has(at, bytes);
        const std::uint64_t have = whole ? bytes : stream.size - at;
        const auto pixels = static_cast<std::int64_t>(
            four ? std::min<std::uint64_t>(value, 2 * have) : have);
        const std::uint8_t* p = stream.data + at;
        run(pixels, [&](std::int64_t i) {
          const unsigned b = p[four ? i / 2 : i];
          return four ? (i % 2 == 0 ? b >> 4 : b & 0x0F) : b;
        });
        if (!whole) {
          result.truncated = true;
          ended = true;
          break;
        }
        at += bytes + (bytes % 2);  // runs are padded to 16 bits
        break;
      }
    }
  }
  const auto total =
      static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height);
  result.unset = total - out.written();
  return result;
}

namespace {

// The plan's coded data, or a refusal when there is none, or too little
// for the picture the header claims.
Result<Bytes> CodedStream(const Plan& plan,
                          const std::string& name,
                          DibFacts& facts) {
  const Bytes stream = plan.dib.From(plan.pixelStart);
  if (stream.size == 0) {
    facts.truncated = true;
    const std::string where =
        plan.place.bitsOffset != 0
            ? "at offset " + std::to_string(plan.place.bitsOffset) +
                  ", where the file header puts the pixels"
            : "behind the colour table";
    return Fail("no " + name + " data " + where + "; the file is cut short");
  }
  const dib::format::PackedLayout layout = plan.Layout();
  const std::uint64_t picture = layout.size() - layout.pixelOffset();
  const std::uint64_t allowed =
      std::max(kRleFreeBytes, kRleBytesPerDataByte * stream.size);
  if (picture > allowed) {
    facts.truncated = true;
    return Fail(name + " data of " + Count(stream.size, "byte", "bytes") +
                " for a " + dib::format::Geometry(plan.h.width, plan.rows()) +
                " picture (" + std::to_string(picture) +
                " bytes): too little data for so large a picture; the "
                "header or the data is damaged");
  }
  return stream;
}

// Notes shared by the codings whose runs may skip pixels or end early.
void NoteRuns(const std::string& name,
              bool topDown,
              bool clipped,
              bool truncated,
              std::uint64_t unset,
              const char* rest,
              const char* left,
              Normalised& out) {
  std::vector<std::string>& notes = out.changes;
  notes.push_back(name + ", decoded");
  if (topDown)
    notes.push_back("top-down " + name +
                    " (which the format does not allow), decoded top row "
                    "first");
  if (clipped)
    notes.push_back(name +
                    " runs reach past the picture's edge; clipped "
                    "there");
  if (truncated) {
    out.facts.truncated = true;
    notes.push_back(name + " data ends early; the rest is " + rest);
  } else if (unset > 0) {
    notes.push_back(Count(unset, "pixel", "pixels") + " the " + name +
                    " data skips, left " + left);
  }
}

}  // namespace

Result<Done> DecodeRlePicture(const Plan& plan, Normalised& out) {
  const auto& h = plan.h;
  const std::string name =
      h.compression == dib::format::kBiRle8 ? "RLE8" : "RLE4";
  auto coded = CodedStream(plan, name, out.facts);
  if (!coded)
    return Fail(coded.reason());
  const Bytes stream = *coded;
  const dib::format::PackedLayout layout = plan.Layout();
  std::uint8_t* const packed = NewDib(plan, layout, out);
  RleTarget target;
  target.rows = packed + layout.pixelOffset();
  target.rowBytes = layout.rowBytes();
  target.width = h.width;
  target.height = plan.rows();
  target.bits = layout.bits;
  target.topDown = plan.topDown();
  const RleResult r = DecodeRle(stream, target);
  const std::uint64_t total = static_cast<std::uint64_t>(h.width) *
                              static_cast<std::uint64_t>(plan.rows());
  // Choice: data that ends before any pixel is a file cut short, not a
  // blank picture; an end of bitmap (or of the rows) that comes first
  // says the picture is blank, and converts.
  if (r.truncated && r.unset == total) {
    out.facts.truncated = true;
    return Fail(name + " data of " + Count(stream.size, "byte", "bytes") +
                " that ends before its first pixel; the file is cut short");
  }
  NoteRuns(name, target.topDown, r.clipped, r.truncated, r.unset, "index 0",
           "at index 0", out);
  std::uint64_t past = 0;
  for (std::int64_t y = 0; y < plan.rows(); ++y)
    past += CountIndicesPast(packed + layout.RowOffset(y), layout.bits, h.width,
                             plan.colours);
  NoteIndicesPast(plan, past, out.changes);
  return Done{};
}

Result<Done> DecodeRle24Picture(const Plan& plan, Normalised& out) {
  const std::string name = "RLE24";
  auto coded = CodedStream(plan, name, out.facts);
  if (!coded)
    return Fail(coded.reason());
  const Bytes stream = *coded;
  const dib::format::PackedLayout layout = plan.Layout();
  std::uint8_t* const packed = NewDib(plan, layout, out);
  dib::codecs::Rle24Target target;
  target.rows = packed + layout.pixelOffset();
  target.rowBytes = static_cast<std::size_t>(layout.rowBytes());
  target.width = plan.h.width;
  target.height = plan.rows();
  target.topDown = plan.topDown();
  const dib::codecs::Rle24Result r = dib::codecs::DecodeRle24(
      std::span<const std::uint8_t>(stream.data,
                                    static_cast<std::size_t>(stream.size)),
      target);
  const std::uint64_t total = static_cast<std::uint64_t>(plan.h.width) *
                              static_cast<std::uint64_t>(plan.rows());
  // Choice: as for RLE8, data that ends before any pixel is a file cut
  // short, not a black picture.
  if (r.truncated && r.unset == total) {
    out.facts.truncated = true;
    return Fail(name + " data of " + Count(stream.size, "byte", "bytes") +
                " that ends before its first pixel; the file is cut short");
  }
  NoteRuns(name, target.topDown, r.clipped, r.truncated, r.unset, "black",
           "black", out);
  return Done{};
}

Result<Done> DecodeHuffmanPicture(const Plan& plan, Normalised& out) {
  const std::string name = "Huffman 1D";
  auto coded = CodedStream(plan, name, out.facts);
  if (!coded)
    return Fail(coded.reason());
  const Bytes stream = *coded;
  const dib::format::PackedLayout layout = plan.Layout();
  std::uint8_t* const packed = NewDib(plan, layout, out);
  const auto rowBytes = static_cast<std::size_t>(layout.rowBytes());
  const std::int64_t rows = plan.rows();
  // The codec writes stream row y at stored row y, or for a top-down
  // stream at height - 1 - y: the packed copy's bottom-up order.
  dib::codecs::HuffmanTarget target;
  target.rows = packed + layout.pixelOffset();
  target.rowBytes = rowBytes;
  target.width = plan.h.width;
  target.height = rows;
  target.topDown = plan.topDown();
  const dib::codecs::HuffmanResult r = dib::codecs::DecodeHuffman1d(
      std::span<const std::uint8_t>(stream.data,
                                    static_cast<std::size_t>(stream.size)),
      target);
  using dib::codecs::HuffmanStatus;
  if (r.status != HuffmanStatus::Ok && r.rows == 0) {
    out.facts.truncated = r.status == HuffmanStatus::Truncated;
    return Fail(name + " data of " + Count(stream.size, "byte", "bytes") +
                (r.status == HuffmanStatus::Truncated
                     ? " that ends before its first row is whole; the file "
                       "is cut short"
                     : " that is damaged in its first row (" + r.error +
                           "); the file is damaged"));
  }
  std::vector<std::string>& notes = out.changes;
  notes.push_back(name + " (the fax code), decoded");
  if (plan.topDown())
    notes.push_back("top-down, reordered");
  const std::string whole =
      "after " + std::to_string(r.rows) + " of " +
      Count(static_cast<std::uint64_t>(rows), "row", "rows");
  if (r.status == HuffmanStatus::Truncated) {
    out.facts.truncated = true;
    notes.push_back(name + " data ends " + whole + "; the rest is index 0");
  } else if (r.status == HuffmanStatus::Damaged) {
    notes.push_back(name + " data damaged " + whole + " (" + r.error +
                    "); the rest is index 0 where the data did not reach");
  }
  std::uint64_t past = 0;
  for (std::int64_t y = 0; y < rows; ++y)
    past += CountIndicesPast(packed + layout.RowOffset(y), 1, plan.h.width,
                             plan.colours);
  NoteIndicesPast(plan, past, notes);
  return Done{};
}

}  // namespace dibtool::normalise
