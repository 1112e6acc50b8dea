// plan.h: what the normaliser decides from the headers and the file's size
// alone, before any pixel is read: what the container is, the info header,
// what the pixels are (refusing in words what is not decoded), the
// picture's size against what the module delivers, and where the colour
// table and the pixels lie. Making a plan allocates no picture memory; the
// decoders (rows.h, rle.h, bitfields.h, embedded.h) carry it out.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "format/bytes.h"
#include "format/header.h"
#include "format/packed.h"
#include "format/result.h"
#include "normalise/container.h"
#include "normalise/facts.h"
#include "normalise/palette.h"

namespace dibtool::normalise {

// The decoder a picture goes to: uncompressed indexed or 24-bit rows,
// RLE8 and RLE4, 16- and 32-bit bit fields, OS/2 RLE24, OS/2 Huffman 1D
// (1-bit), 64-bit pixels, or a JPEG or PNG stream in place of the rows.
enum class Pixels {
  kIndexed,
  kRle,
  kRgb24,
  kFields,
  kRle24,
  kHuffman,
  kPixels64,
  kEmbedded
};

struct Plan {
  dib::format::Bytes file;
  DibPlace place;
  dib::format::Bytes dib;  // the file from the info header on
  dib::format::InfoHeader h;
  Pixels pixels = Pixels::kIndexed;
  Palette table;
  std::uint64_t declaredEntries = 0;  // the table the header claims
  std::uint32_t colours = 0;          // meaningful entries
  std::uint64_t pixelStart = 0;       // in dib
  // Where the decoder's packed copy goes; null: Normalised::dib.
  DibStore* store = nullptr;

  std::int64_t rows() const { return h.rows(); }
  bool indexed() const {
    return pixels == Pixels::kIndexed || pixels == Pixels::kRle ||
           pixels == Pixels::kHuffman;
  }
  bool os2() const { return h.kind() != dib::format::HeaderKind::kWindows; }
  bool topDown() const { return h.height < 0; }
  // 1, 4, 8 or 24: 2-bit rows are widened to 4; 16, 32 and 64 bits and
  // RLE24 become 24, as does a JPEG stream once decoded.
  int OutputBits() const;
  // The private packed DIB's layout: the table at 2^bits entries.
  dib::format::PackedLayout Layout() const;
};

// The plan for file, or the refusal in words. facts gets what was found on
// the way, refused or not.
dib::format::Result<Plan> MakePlan(dib::format::Bytes file, DibFacts& facts);

// What the plan itself changes, in the order they are reported: the
// container and the header (NoteHeader), then the colour table.
std::vector<std::string> HeaderNotes(const Plan& plan);
std::vector<std::string> TableNotes(const Plan& plan);

// "a V5 header", "an OS/2 1.x header".
std::string Article(const std::string& name);

}  // namespace dibtool::normalise
