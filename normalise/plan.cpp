// plan.cpp: the container, the info header, what the pixels are, the
// picture's size, and where the table and the pixels lie. Each step either
// fills the plan or refuses in words; none reads a pixel.
#include "normalise/plan.h"

#include <algorithm>

#include "format/parse.h"
#include "format/words.h"

namespace dibtool::normalise {
namespace {

using dib::format::Count;
using dib::format::Done;
using dib::format::Fail;
using dib::format::Result;
namespace fmt = dib::format;

// The module reports width and height in 16 signed bits and reads a row
// with a 16-bit count.
constexpr std::int64_t kMaxSide = 32767;
// Once the side check has passed, only 24-bit output can break this limit: 30000 pixels are within
// 32767 but need 90000 bytes, while 8-bit rows stay near 32 KiB.
constexpr std::int64_t kMaxRowBytes = 65535;

// What the pixels are; a refusal for what is not decoded.
Result<Pixels> Classify(const Plan& p) {
  const fmt::InfoHeader& h = p.h;
  const std::uint32_t c = h.compression;
  const std::string name = fmt::CompressionName(h.kind(), c);
  // A Windows header's JPEG and PNG stand for a whole image in place of
  // the rows, whatever the bit count says (0, as a rule).
  if (!p.os2() && (c == fmt::kBiJpeg || c == fmt::kBiPng))
    return Pixels::kEmbedded;
  // An OS/2 2.x header's 3 and 4 are its own codings: the fax code for
  // 1-bit pixels and RLE24 for 24-bit ones.
  if (p.os2() && (c == fmt::kBiBitfields || c == fmt::kBiJpeg)) {
    const int wants = c == fmt::kBiBitfields ? 1 : 24;
    if (h.bitCount != wants) {
      return Fail(name + " compression on " + std::to_string(h.bitCount) +
                  "-bit pixels (" + name + " goes with " +
                  std::to_string(wants) +
                  "-bit pixels); the header is damaged");
    }
    return c == fmt::kBiBitfields ? Pixels::kHuffman : Pixels::kRle24;
  }
  // These three get a reason of their own because the file may be sound. In an OS/2 header the
  // same numbers fall through to the last default, which calls the header damaged.
  if (!p.os2() && c >= 11 && c <= 13) {
    return Fail(name +
                " pixels, which dibtool does not decode; save the picture "
                "as RGB with the program that made it");
  }
  const int bits = h.bitCount;
  // The OS/2 refusal for 64 bits is in the switch below; these three counts would otherwise pass
  // as ordinary Windows depths.
  const bool windowsOnly = bits == 2 || bits == 16 || bits == 32;
  if (p.os2() && windowsOnly) {
    return Fail(Article(fmt::ShortHeaderName(h.size)) + " with " +
                std::to_string(bits) +
                " bits a pixel, which that version does not have; the "
                "header is damaged");
  }
  // The bit count alone picks a decoder first; the switch on the compression then confirms it,
  // replaces it with kRle, or refuses the pair.
  Pixels pixels = Pixels::kIndexed;
  switch (bits) {
    case 1:
    case 2:
    case 4:
    case 8:
      pixels = Pixels::kIndexed;
      break;
    case 24:
      pixels = Pixels::kRgb24;
      break;
    case 16:
    case 32:
      pixels = Pixels::kFields;
      break;
    case 64:
      if (p.os2()) {
        return Fail(Article(fmt::ShortHeaderName(h.size)) +
                    " with 64 bits a pixel, which that version does not "
                    "have; the header is damaged");
      }
      pixels = Pixels::kPixels64;
      break;
    default:
      return Fail("a bit count of " + std::to_string(bits) +
                  ", which no DIB has (1, 2, 4, 8, 16, 24, 32 or 64 bits a "
                  "pixel); the header is damaged");
  }
  switch (c) {
    // Uncompressed 16- and 32-bit pixels go to kFields as well, with or without masks in the file.
    case fmt::kBiRgb:
      return pixels;
    case fmt::kBiRle8:
    case fmt::kBiRle4: {
      const int wants = c == fmt::kBiRle8 ? 8 : 4;
      if (bits != wants) {
        return Fail(name + " compression on " + std::to_string(bits) +
                    "-bit pixels (" + name + " goes with " +
                    std::to_string(wants) +
                    "-bit pixels); the header is damaged");
      }
      return Pixels::kRle;
    }
    case fmt::kBiBitfields:
    case fmt::kBiAlphaBitfields:
      // An OS/2 header cannot get past this test, since its 16 and 32 bits were refused above.
      if (pixels != Pixels::kFields) {
        return Fail(name + " on " + std::to_string(bits) +
                    "-bit pixels (bit fields go with 16- and 32-bit "
                    "pixels); the header is damaged");
      }
      return pixels;
    default:
      return Fail(name + ", which no DIB version has; the header is damaged");
  }
}

// The picture's size against what the module delivers.
Result<Done> CheckGeometry(const Plan& p) {
  // A negative height is legal and means top-down rows, but a negative width has no meaning, so it
  // is refused here before any row size is worked out from it.
  const std::int64_t width = p.h.width;
  if (width <= 0) {
    return Fail(width == 0 ? std::string("width 0: no pixels")
                           : "width " + std::to_string(width) +
                                 " (negative); the header is damaged");
  }
  if (p.h.height == 0)
    return Fail("height 0: no rows");
  if (width > kMaxSide || p.rows() > kMaxSide) {
    return Fail("a " + fmt::Geometry(width, p.rows()) +
                " picture, larger than the 32767 x 32767 pixels the module "
                "delivers; scale it down or cut it up with another program");
  }
  // The row is measured at the delivered depth, not the stored one: 24000 pixels of 16 bits take
  // 48000 bytes in the file but 72000 at 24 bits, and are refused. OutputBits looks at p.pixels,
  // so Classify's answer must already be in the plan.
  const std::int64_t row = fmt::RowBytes(p.OutputBits(), width);
  if (row > kMaxRowBytes) {
    return Fail("rows of " +
                Count(static_cast<std::uint64_t>(width), "pixel", "pixels") +
                " at " + std::to_string(p.OutputBits()) + " bits (" +
                Count(static_cast<std::uint64_t>(row), "byte", "bytes") +
                "), longer than the 65535 bytes the module reads as one "
                "row; narrow the picture with another program");
  }
  return Done{};
}

// Where the colour table is, how many entries the file holds, and where
// the pixels start: behind the table, or where a BMP file header says.
Result<Done> PlaceTable(Plan& p, DibFacts& facts) {
  const fmt::InfoHeader& h = p.h;
  // Only a 40-byte header has its masks behind it, three or four of 4 bytes each; longer headers
  // hold them inside. They push the table back, for example to 40 + 12 = 52.
  std::uint64_t masks = 0;
  if (h.size == 40 && h.compression == fmt::kBiBitfields)
    masks = 12;
  if (h.size == 40 && h.compression == fmt::kBiAlphaBitfields)
    masks = 16;
  if (!p.dib.Has(h.size, masks)) {
    facts.truncated = true;
    return Fail(
        "the file ends inside its bit field masks; the file is cut "
        "short");
  }
  p.table.start = h.size + masks;
  p.table.entrySize = h.kind() == fmt::HeaderKind::kOs2v1 ? 3 : 4;
  std::uint64_t declared = h.clrUsed;
  // A count of 0 means a full table for indexed pixels, so 256 entries at 8 bits, but no table at
  // all for the others.
  if (p.indexed() && declared == 0)
    declared = std::uint64_t{1} << h.bitCount;
  // Choice: an image stream in place of the rows has no colour table, so
  // one the header counts is taken as not there.
  if (p.pixels == Pixels::kEmbedded)
    declared = 0;
  // Kept before any cut below, so that TableNotes can compare the claim with what the file holds.
  p.declaredEntries = declared;
  const std::string table =
      "a colour table of " + Count(declared, "entry", "entries");
  if (p.place.bitsOffset != 0) {
    const std::uint64_t offset = p.place.bitsOffset;
    // The offset counts from the start of the file, the table's start from the info header.
    // Refusing smaller offsets also keeps the two unsigned subtractions below from wrapping.
    if (offset < fmt::kFileHeaderBytes + p.table.start) {
      return Fail("the file header puts the pixels at offset " +
                  std::to_string(offset) +
                  ", inside the info header; the file is damaged");
    }
    p.pixelStart = offset - fmt::kFileHeaderBytes;
    // An offset exactly at the end passes here; the coded decoders then refuse the empty stream
    // themselves.
    if (p.pixelStart > p.dib.size) {
      facts.truncated = true;
      return Fail("the file header puts the pixels at offset " +
                  std::to_string(offset) + ", past the end of the file (" +
                  Count(p.file.size, "byte", "bytes") +
                  "); the file is cut short");
    }
    // Whole entries that fit between header and pixels; a partial one is dropped. With a 40-byte
    // header and offset 118, pixelStart is 104 and (104 - 40) / 4 leaves room for 16 entries, even
    // if 256 are declared.
    const std::uint64_t room =
        (p.pixelStart - p.table.start) / p.table.entrySize;
    p.table.inFile = std::min(declared, room);
  } else {
    // Worked out in 64 bits, so an absurd count fails the bounds test instead of wrapping to a
    // small size.
    const std::uint64_t bytes = declared * p.table.entrySize;
    if (!p.dib.Has(p.table.start, bytes)) {
      facts.truncated = true;
      return Fail(table + " (" + Count(bytes, "byte", "bytes") +
                  ") that runs past the end of the file (" +
                  Count(p.file.size, "byte", "bytes") +
                  "); its count of colours is wrong or the file is cut "
                  "short");
    }
    p.table.inFile = declared;
    // The pixels follow the whole declared table, including entries no pixel can index: 300
    // entries at 4 bits behind a 40-byte header put them at 1240, though only 16 colours count.
    p.pixelStart = p.table.start + bytes;
  }
  if (p.indexed()) {
    const std::uint64_t full = std::uint64_t{1} << h.bitCount;
    // This is the limit the decoders check indices against. It may be 0, when the file header's
    // offset leaves no room for a table; each pixel then counts as past it.
    p.colours = static_cast<std::uint32_t>(std::min(p.table.inFile, full));
    facts.colours = p.colours;
  }
  return Done{};
}

}  // namespace

std::string Article(const std::string& name) {
  return (name[0] == 'O' ? "an " : "a ") + name;
}

// Depends on pixels as well as the bit count, so it means nothing before Classify has run. An
// embedded image gives 24 even where its header says 0 bits.
int Plan::OutputBits() const {
  if (!indexed())
    return 24;
  return h.bitCount == 2 ? 4 : h.bitCount;
}

fmt::PackedLayout Plan::Layout() const {
  fmt::PackedLayout l;
  l.width = h.width;
  l.height = rows();
  l.bits = OutputBits();
  // Counted from the stored bits, not the output bits: a 2-bit picture gets 4-bit rows but a table
  // of 4 entries, not 16.
  l.entries = indexed() ? 1u << h.bitCount : 0u;
  return l;
}

// The steps run in a fixed order, as each relies on fields the one before has set. Facts are
// filled in as soon as they are known, so a refusal still reports what was found up to then. The
// store is left null for the caller to set.
Result<Plan> MakePlan(fmt::Bytes file, DibFacts& facts) {
  Plan p;
  p.file = file;
  const Container container = RecogniseContainer(file);
  facts.container = container.name;
  if (!container.dib)
    return Fail(container.dib.reason());
  p.place = container.dib.value();
  p.dib = file.From(p.place.dibOffset);
  const std::uint32_t size = fmt::ClaimedHeaderSize(p.dib);
  facts.headerBytes = size;
  facts.headerName = fmt::HeaderName(size);
  auto parsed = fmt::ParseInfoHeader(p.dib);
  if (!parsed) {
    // A header of a known size that fails to parse is taken as cut short; an unknown size says
    // nothing about missing bytes.
    facts.truncated = fmt::KnownHeaderSize(size);
    return Fail(parsed.reason());
  }
  p.h = std::move(parsed).value();
  facts.width = p.h.width;
  facts.height = p.h.height;
  facts.bitsStored = p.h.bitCount;
  facts.compression = p.h.compression;
  facts.compressionName = fmt::CompressionName(p.h.kind(), p.h.compression);
  facts.topDown = p.h.height < 0;
  auto pixels = Classify(p);
  if (!pixels)
    return Fail(pixels.reason());
  p.pixels = *pixels;
  if (auto checked = CheckGeometry(p); !checked)
    return Fail(checked.reason());
  // 4-bit output, which includes widened 2-bit rows, is reported as 8 bits delivered; 1, 8 and 24
  // are reported as they are.
  facts.bitsDelivered = p.OutputBits() == 4 ? 8 : p.OutputBits();
  if (auto placed = PlaceTable(p, facts); !placed)
    return Fail(placed.reason());
  return p;
}

std::vector<std::string> HeaderNotes(const Plan& p) {
  std::vector<std::string> notes;
  if (p.place.dibOffset != 0)
    notes.push_back("a BMP file header in front, removed");
  if (p.h.size != 40)
    notes.push_back("header of " + Count(p.h.size, "byte", "bytes") + " (" +
                    Article(fmt::ShortHeaderName(p.h.size)) +
                    "), converted to 40 bytes");
  // Only said of indexed pictures: for the others no table is copied, so nothing is widened.
  if (p.h.kind() == fmt::HeaderKind::kOs2v1 && p.indexed())
    notes.push_back("3-byte colour entries, widened to 4");
  if (p.h.planes != 1)
    notes.push_back("planes " + std::to_string(p.h.planes) +
                    " (should be 1), ignored");
  return notes;
}

std::vector<std::string> TableNotes(const Plan& p) {
  std::vector<std::string> notes;
  const std::string table =
      "a colour table of " + Count(p.declaredEntries, "entry", "entries");
  // Without an offset from the file header there is nothing to report, as PlaceTable either found
  // the whole declared table or refused the file.
  if (p.place.bitsOffset != 0 && p.indexed() &&
      p.table.inFile < p.declaredEntries)
    notes.push_back(table + " cut to " + std::to_string(p.table.inFile) +
                    " by the file header's offset to the pixels");
  if (p.indexed()) {
    const std::uint64_t full = std::uint64_t{1} << p.h.bitCount;
    // This can follow the note above: 300 entries declared at 8 bits with room for 280 are first
    // cut to 280, and then the first 256 are kept.
    if (p.table.inFile > full)
      notes.push_back(table + "; the first " + std::to_string(full) +
                      ", all that " + std::to_string(p.h.bitCount) +
                      "-bit pixels index, kept");
  } else if (p.table.inFile > 0) {
    // Pixels that are not indexed get a layout with 0 entries, so their table is left out of the
    // copy. An embedded image never comes here, because its declared count was set to 0.
    notes.push_back(std::to_string(p.h.bitCount) + "-bit with " + table +
                    ", table dropped");
  }
  return notes;
}

}  // namespace dibtool::normalise
