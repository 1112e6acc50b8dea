// normalise.cpp: from whatever the user has to the one shape the module
// reads. The steps: what the container is, the info header, what the
// pixels are (refusing in words what is not decoded), the picture's size
// against what the module delivers and what the file holds, the colour
// table, and then the pixels: handed over unchanged when the module reads
// them as they are, else copied, reordered, widened or decoded into a new
// 40-byte BI_RGB bottom-up DIB. Nothing is allocated before the file has
// shown the bytes the header claims (or, for RLE, enough data for them).
#include "normalise.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <stdexcept>

#include "bitfields.h"
#include "bytes.h"
#include "header.h"
#include "palette.h"
#include "rle.h"
#include "rows.h"
#include "words.h"

namespace dibtool {
namespace {

using namespace normalise;

// The module reports width and height in 16 signed bits and reads a row
// with a 16-bit count.
constexpr std::int64_t kMaxSide = 32767;
// Only 24-bit output can reach this limit, since a row of 32767 8-bit pixels takes 32768 bytes. At
// 24 bits, 21844 pixels take 65532 bytes and pass, while 21845 take 65535, padded to 65536, and
// are refused.
constexpr std::int64_t kMaxRowBytes = 65535;
// Choice: an RLE picture may decode to at most 1024 bytes for each byte
// of its data (encoded runs give at most 127, so this leaves room for
// deltas and short rows), or to 1 MiB whatever its data; more is a header
// claiming a picture its data cannot hold, refused before allocating.
constexpr std::uint64_t kRleBytesPerDataByte = 1024;
// The allowance lets a nearly empty stream stand for a blank picture: a few bytes may still claim
// 1000 x 1000 8-bit pixels, 1000000 bytes, which is below the 1048576 given here.
constexpr std::uint64_t kRleFreeBytes = std::uint64_t{1} << 20;

// Picks the path in Run. kIndexed and kRgb24 share Uncompressed; kRle replaces kIndexed once the
// compression value has been checked against the bit count.
enum class Pixels { kIndexed, kRle, kRgb24, kFields };

std::string Article(const std::string& name) {
  return (name[0] == 'O' ? "an " : "a ") + name;
}

// "V5 header", "OS/2 1.x header": the header's name without its size.
std::string ShortHeaderName(std::uint32_t size) {
  const std::string name = HeaderName(size);
  const auto paren = name.find(" (");
  return paren == std::string::npos ? name : name.substr(0, paren);
}

// Handles one file in one Run. Each step fills members that later steps read (container_, dib_,
// h_, pixels_, then table_, colours_ and pixelStart_), so the steps can't be reordered freely. A
// run ends in one of three ways: refused with a reason, ok and unchanged with no new DIB, or ok
// with a converted DIB and its list of changes.
class Normaliser {
 public:
  // out must not be null and must outlive the object. Results go straight into it, so the facts
  // gathered so far survive an exception thrown halfway.
  Normaliser(Bytes file, Normalised* out) : file_(file), out_(*out) {}

  void Run() {
    container_ = RecogniseContainer(file_);
    out_.facts.container = container_.name;
    if (!container_.isDib)
      return Refuse(container_.refusal);
    // From here on offsets count from the info header, not from the file's start; for a BMP file
    // the two differ by 14.
    dib_ = file_.From(container_.dibOffset);
    std::string why;
    // ParseInfoHeader stores the size field in h_ even when it fails on a bad size or a short
    // header, so the two facts below can be filled in before the refusal.
    const bool parsed = ParseInfoHeader(dib_, &h_, &why);
    out_.facts.headerBytes = h_.size;
    out_.facts.headerName = HeaderName(h_.size);
    if (!parsed) {
      // A size that belongs to a DIB version can fail only because the bytes run out inside the
      // header; an unknown size says nothing about truncation.
      out_.facts.truncated = KnownHeaderSize(h_.size);
      return Refuse(why);
    }
    DibFacts& f = out_.facts;
    f.width = h_.width;
    f.height = h_.height;
    f.bitsStored = h_.bits;
    f.compression = h_.compression;
    f.compressionName = CompressionName(h_.kind, h_.compression);
    f.topDown = h_.height < 0;
    // The order matters: CheckGeometry needs pixels_ from Classify, and PlaceTable shifts by a bit
    // count that Classify has limited. The first refusal stops the chain, so its reason isn't
    // overwritten.
    if (!Classify() || !CheckGeometry() || !PlaceTable())
      return;
    switch (pixels_) {
      case Pixels::kRle:
        return Rle();
      case Pixels::kFields:
        return Fields();
      default:
        return Uncompressed();
    }
  }

 private:
  // Can be called at any point, even after the output has been allocated: partial pixels, alpha
  // and changes are dropped. The other facts stay, so a caller that wants truncated reported sets
  // it itself.
  void Refuse(std::string reason) {
    out_.ok = false;
    out_.reason = std::move(reason);
    out_.facts.bitsDelivered = 0;
    out_.changes.clear();
    out_.dib.clear();
    out_.alpha.clear();
  }
  void Change(std::string what) { out_.changes.push_back(std::move(what)); }
  // The height is held in 64 bits, so negating even the lowest 32-bit value, -2147483648, doesn't
  // overflow.
  std::int64_t rows() const { return h_.height < 0 ? -h_.height : h_.height; }
  // Goes by the bit count, not by pixels_, so it also holds for RLE pictures, which need a palette
  // too.
  bool indexed() const { return h_.bits <= 8; }
  bool os2() const { return h_.kind != HeaderKind::kWindows; }

  // What the pixels are; false (refused) for what is not decoded.
  bool Classify() {
    const std::uint32_t c = h_.compression;
    const std::string name = CompressionName(h_.kind, c);
    // Checked before the bit count, because a DIB that wraps a JPEG or PNG image may give 0 bits a
    // pixel and would otherwise be refused as damaged.
    if (!os2() && (c == kBiJpeg || c == kBiPng)) {
      const char* format = c == kBiJpeg ? "JPEG" : "PNG";
      Refuse(std::string("the pixels are a ") + format +
             " image inside the DIB, which dibtool does not decode; convert "
             "the file with a program that reads " +
             format + "-compressed BMP, or save it uncompressed");
      return false;
    }
    // In an OS/2 2.x header these two values mean Huffman 1D and RLE24. They must be caught here,
    // or the last switch would take 3 for bit fields.
    if (os2() && (c == kBiBitfields || c == kBiJpeg)) {
      Refuse(name +
             " compression (an OS/2 coding), which dibtool does not "
             "decode; save the picture uncompressed with a program that "
             "reads OS/2 bitmaps");
      return false;
    }
    if (!os2() && c >= 11 && c <= 13) {
      Refuse(name +
             " pixels, which dibtool does not decode; save the "
             "picture as RGB with the program that made it");
      return false;
    }
    const int bits = h_.bits;
    const bool windowsOnly = bits == 2 || bits == 16 || bits == 32;
    if (os2() && windowsOnly) {
      Refuse(Article(ShortHeaderName(h_.size)) + " with " +
             std::to_string(bits) +
             " bits a pixel, which that version does not have; the header "
             "is damaged");
      return false;
    }
    // First choice, by bit count alone. The switch on the compression below then confirms it,
    // turns it into kRle, or refuses the combination.
    switch (bits) {
      case 1:
      case 2:
      case 4:
      case 8:
        pixels_ = Pixels::kIndexed;
        break;
      case 24:
        pixels_ = Pixels::kRgb24;
        break;
      case 16:
      case 32:
        pixels_ = Pixels::kFields;
        break;
      case 64:
        Refuse(
            "64-bit pixels (16 bits a channel), which dibtool does not "
            "read; save the picture as 32- or 24-bit with the program that "
            "made it");
        return false;
      default:
        Refuse("a bit count of " + std::to_string(bits) +
               ", which no DIB has (1, 2, 4, 8, 16, 24 or 32 bits a "
               "pixel); the header is damaged");
        return false;
    }
    switch (c) {
      case kBiRgb:
        return true;
      case kBiRle8:
      case kBiRle4: {
        const int wants = c == kBiRle8 ? 8 : 4;
        if (bits != wants) {
          Refuse(name + " compression on " + std::to_string(bits) +
                 "-bit pixels (" + name + " goes with " +
                 std::to_string(wants) + "-bit pixels); the header is damaged");
          return false;
        }
        pixels_ = Pixels::kRle;
        return true;
      }
      case kBiBitfields:
      case kBiAlphaBitfields:
        if (pixels_ != Pixels::kFields) {
          Refuse(name + " on " + std::to_string(bits) +
                 "-bit pixels (bit fields go with 16- and 32-bit pixels); "
                 "the header is damaged");
          return false;
        }
        return true;
      default:
        Refuse(name + ", which no DIB version has; the header is damaged");
        return false;
    }
  }

  // Bits a pixel in the converted DIB: 1, 4 and 8 stay, 2 becomes 4, and 16, 24 and 32 become 24.
  // Valid only after Classify has set pixels_.
  int OutputBits() const {
    if (pixels_ == Pixels::kRgb24 || pixels_ == Pixels::kFields)
      return 24;
    return h_.bits == 2 ? 4 : h_.bits;
  }

  // The picture's size against what the module delivers.
  bool CheckGeometry() {
    // A negative width can come only from the headers with signed 32-bit fields; the 12-byte
    // header's width is unsigned.
    if (h_.width <= 0) {
      Refuse(h_.width == 0 ? std::string("width 0: no pixels")
                           : "width " + std::to_string(h_.width) +
                                 " (negative); the header is damaged");
      return false;
    }
    if (h_.height == 0) {
      Refuse("height 0: no rows");
      return false;
    }
    // Past this point both sides are from 1 to 32767, which keeps the later products of width,
    // rows and bits well inside 64 bits.
    if (h_.width > kMaxSide || rows() > kMaxSide) {
      Refuse("a " + Geometry(h_.width, rows()) +
             " picture, larger than the 32767 x 32767 pixels the module "
             "delivers; scale it down or cut it up with another program");
      return false;
    }
    // Measures the row as delivered, not as stored: 20000 pixels of 32 bits take 80000 bytes in
    // the file but 60000 at 24 bits, and pass.
    const std::int64_t row = RowBytes(OutputBits(), h_.width);
    if (row > kMaxRowBytes) {
      Refuse("rows of " +
             Count(static_cast<std::uint64_t>(h_.width), "pixel", "pixels") +
             " at " + std::to_string(OutputBits()) + " bits (" +
             Count(static_cast<std::uint64_t>(row), "byte", "bytes") +
             "), longer than the 65535 bytes the module reads as one row; "
             "narrow the picture with another program");
      return false;
    }
    // The converted DIB may hold 4-bit pixels, but the fact reports 8 for them, and so for 2-bit
    // sources as well.
    out_.facts.bitsDelivered = OutputBits() == 4 ? 8 : OutputBits();
    return true;
  }

  // Where the colour table is, how many entries the file holds, and where
  // the pixels start: behind the table, or where a BMP file header says.
  bool PlaceTable() {
    // Only the 40-byte header has its masks behind it, three or four of 4 bytes each; longer
    // Windows headers carry them inside their own size. The table then starts at 40 + 12 = 52 or
    // 40 + 16 = 56.
    std::uint64_t masks = 0;
    if (h_.size == 40 && h_.compression == kBiBitfields)
      masks = 12;
    if (h_.size == 40 && h_.compression == kBiAlphaBitfields)
      masks = 16;
    if (!dib_.Has(h_.size, masks)) {
      out_.facts.truncated = true;
      Refuse(
          "the file ends inside its bit field masks; the file is cut "
          "short");
      return false;
    }
    table_.start = h_.size + masks;
    table_.entrySize = h_.kind == HeaderKind::kOs2v1 ? 3 : 4;
    // A count of 0 means a full table for indexed pixels, such as 256 entries at 8 bits, but no
    // table for the others. The 12-byte header has no count, so it takes the full table.
    std::uint64_t declared = h_.clrUsed;
    if (indexed() && declared == 0)
      declared = std::uint64_t{1} << h_.bits;
    const std::string table =
        "a colour table of " + Count(declared, "entry", "entries");
    if (container_.bitsOffset != 0) {
      const std::uint64_t offset = container_.bitsOffset;
      // Also keeps the subtraction for room below from wrapping, since pixelStart_ can't then be
      // less than table_.start.
      if (offset < 14 + table_.start) {
        Refuse("the file header puts the pixels at offset " +
               std::to_string(offset) +
               ", inside the info header; the file is damaged");
        return false;
      }
      pixelStart_ = offset - 14;
      // An offset exactly at the end passes here; Rle and RowsPresent refuse it later for having
      // no data.
      if (pixelStart_ > dib_.size) {
        out_.facts.truncated = true;
        Refuse("the file header puts the pixels at offset " +
               std::to_string(offset) + ", past the end of the file (" +
               Count(file_.size, "byte", "bytes") + "); the file is cut short");
        return false;
      }
      // The entries that fit before the pixels. For an 8-bit picture with a 40-byte header, offset
      // 1078 gives (1064 - 40) / 4 = 256, while offset 118 gives (104 - 40) / 4 = 16, and the
      // table is cut to 16.
      const std::uint64_t room =
          (pixelStart_ - table_.start) / table_.entrySize;
      table_.inFile = std::min(declared, room);
      if (indexed() && table_.inFile < declared)
        Change(table + " cut to " + std::to_string(table_.inFile) +
               " by the file header's offset to the pixels");
    } else {
      // In 64 bits the largest count, 4294967295, times 4 doesn't wrap, so the check below sees
      // the true length.
      const std::uint64_t bytes = declared * table_.entrySize;
      if (!dib_.Has(table_.start, bytes)) {
        out_.facts.truncated = true;
        Refuse(table + " (" + Count(bytes, "byte", "bytes") +
               ") that runs past the end of the file (" +
               Count(file_.size, "byte", "bytes") +
               "); its count of colours is wrong or the file is cut short");
        return false;
      }
      table_.inFile = declared;
      pixelStart_ = table_.start + bytes;
    }
    if (indexed()) {
      const std::uint64_t full = std::uint64_t{1} << h_.bits;
      // Entries that pixels can use. A 4-bit picture that declares 20 gets 16, and one that
      // declares 10 gets 10, so its indexes 10 to 15 are past the table. Extra entries still count
      // towards where the pixels start.
      colours_ = static_cast<std::uint32_t>(std::min(table_.inFile, full));
      out_.facts.colours = colours_;
      if (table_.inFile > full)
        Change(table + "; the first " + std::to_string(full) + ", all that " +
               std::to_string(h_.bits) + "-bit pixels index, kept");
    } else if (table_.inFile > 0) {
      Change(std::to_string(h_.bits) + "-bit with " + table +
             ", table dropped");
    }
    return true;
  }

  // The changes every converted file shares: the container and the header.
  void NoteHeader() {
    std::vector<std::string> first;
    if (container_.dibOffset != 0)
      first.push_back("a BMP file header in front, removed");
    if (h_.size != 40)
      first.push_back("header of " + Count(h_.size, "byte", "bytes") + " (" +
                      Article(ShortHeaderName(h_.size)) +
                      "), converted to 40 bytes");
    if (h_.kind == HeaderKind::kOs2v1 && indexed())
      first.push_back("3-byte colour entries, widened to 4");
    if (h_.planes != 1)
      first.push_back("planes " + std::to_string(h_.planes) +
                      " (should be 1), ignored");
    // Goes in front of the notes already made, so the list begins with the container and header
    // although this runs last.
    out_.changes.insert(out_.changes.begin(), first.begin(), first.end());
  }

  OutputLayout Layout() const {
    OutputLayout l;
    l.width = h_.width;
    l.height = rows();
    l.bits = OutputBits();
    // A full table for the source's bit count, however few colours the file has. A 2-bit source
    // gets 4 entries even though its output is 4-bit, since its indexes stop at 3.
    l.entries = indexed() ? 1u << h_.bits : 0u;
    return l;
  }

  void StartDib(const OutputLayout& layout) {
    // May throw when memory runs out; Normalise catches that.
    out_.dib = NewDib(layout, h_.xPelsPerMeter, h_.yPelsPerMeter);
    if (indexed())
      CopyPalette(dib_, table_, layout.entries, out_.dib.data() + 40);
  }

  void Done() {
    NoteHeader();
    out_.ok = true;
  }

  // Pixels that index past the table show its padding entries: black.
  void NoteIndicesPast(std::uint64_t past) {
    if (past > 0)
      Change(Count(past, "pixel indexes", "pixels index") +
             " past the colour table's " + Count(colours_, "entry", "entries") +
             "; shown as black");
  }

  // The file row that holds image row y (0 at the top).
  std::uint64_t SourceRow(std::int64_t y) const {
    // With 3 rows, image row 0 is file row 2 in a bottom-up picture and file row 0 in a top-down
    // one.
    return static_cast<std::uint64_t>(h_.height < 0 ? y : rows() - 1 - y);
  }

  // Uncompressed rows: the file must hold them (the last row's padding
  // may be missing, as some writers leave it out).
  bool RowsPresent(std::int64_t* rowBytes, bool* whole) {
    const std::int64_t row = RowBytes(h_.bits, h_.width);
    const std::int64_t used = (h_.bits * h_.width + 7) / 8;
    // For 5 pixels of 24 bits and 3 rows, a row is 16 bytes with 15 used: 16 * 2 + 15 = 47 bytes
    // are enough, but whole needs 48.
    const auto need = static_cast<std::uint64_t>(row * (rows() - 1) + used);
    // Can't wrap: PlaceTable has made sure that pixelStart_ isn't past the end of dib_.
    const std::uint64_t have = dib_.size - pixelStart_;
    if (have < need) {
      out_.facts.truncated = true;
      Refuse("rows missing: " +
             Count(static_cast<std::uint64_t>(rows()), "row", "rows") + " of " +
             Count(static_cast<std::uint64_t>(row), "byte", "bytes") +
             " need " + std::to_string(need) + " bytes behind the " +
             (indexed() ? "colour table" : "header") + ", the file holds " +
             std::to_string(have) + "; the file is cut short");
      return false;
    }
    *rowBytes = row;
    *whole = have >= static_cast<std::uint64_t>(row * rows());
    return true;
  }

  // Takes an image row, 0 at the top. Call it only after RowsPresent has succeeded, and don't read
  // past the used bytes: the last stored row may lack its padding.
  const std::uint8_t* Row(std::int64_t rowBytes, std::int64_t y) const {
    return dib_.data + pixelStart_ +
           SourceRow(y) * static_cast<std::uint64_t>(rowBytes);
  }

  void Uncompressed() {
    std::int64_t rowBytes = 0;
    bool whole = false;
    if (!RowsPresent(&rowBytes, &whole))
      return;
    // Counted before the decision below, because a pixel past the table rules out handing the file
    // over unchanged.
    std::uint64_t past = 0;
    if (indexed()) {
      for (std::int64_t y = 0; y < rows(); ++y)
        past += CountIndicesPast(Row(rowBytes, y), h_.bits, h_.width, colours_);
    }
    // Each condition matches something a conversion would mend. They also rule out every case in
    // which PlaceTable notes a change, so an unchanged result has an empty list.
    const bool asItIs =
        container_.dibOffset == 0 && h_.size == 40 &&
        h_.compression == kBiRgb && h_.height > 0 && whole && h_.bits != 2 &&
        past == 0 &&
        (indexed() ? h_.clrUsed <= (1u << h_.bits) : h_.clrUsed == 0);
    if (asItIs) {
      // out_.dib stays empty; the caller goes on using its own bytes.
      out_.unchanged = true;
      out_.ok = true;
      return;
    }
    const OutputLayout layout = Layout();
    StartDib(layout);
    for (std::int64_t y = 0; y < rows(); ++y) {
      std::uint8_t* dst = out_.dib.data() + layout.RowOffset(y);
      if (indexed()) {
        CopyIndexedRow(Row(rowBytes, y), h_.bits, h_.width, dst, layout.bits);
      } else {
        // Copies the pixels without the padding. Copying whole rows could read past the end of a
        // file whose last row is short.
        std::memcpy(dst, Row(rowBytes, y),
                    static_cast<std::size_t>(3 * h_.width));
      }
    }
    if (h_.bits == 2)
      Change("2-bit, widened to 4-bit");
    if (h_.height < 0)
      Change("top-down, reordered");
    NoteIndicesPast(past);
    Done();
  }

  void Rle() {
    const std::string name = h_.compression == kBiRle8 ? "RLE8" : "RLE4";
    // Runs to the end of the file, so any bytes after the picture are counted as data too.
    const Bytes stream = dib_.From(pixelStart_);
    if (stream.size == 0) {
      out_.facts.truncated = true;
      const std::string where =
          container_.bitsOffset != 0
              ? "at offset " + std::to_string(container_.bitsOffset) +
                    ", where the file header puts the pixels"
              : "behind the colour table";
      return Refuse("no " + name + " data " + where +
                    "; the file is cut short");
    }
    const OutputLayout layout = Layout();
    // Pixel bytes only, without header and palette. A 2000 x 2000 RLE8 picture takes 4000000 bytes
    // and so needs at least 3907 bytes of data, as 3906 * 1024 is 3999744.
    const std::uint64_t picture = layout.size() - layout.pixelOffset();
    const std::uint64_t allowed =
        std::max(kRleFreeBytes, kRleBytesPerDataByte * stream.size);
    if (picture > allowed) {
      out_.facts.truncated = true;
      Refuse(name + " data of " + Count(stream.size, "byte", "bytes") +
             " for a " + Geometry(h_.width, rows()) + " picture (" +
             std::to_string(picture) +
             " bytes): too little data for so large a picture; the header "
             "or the data is damaged");
      return;
    }
    StartDib(layout);
    RleTarget target;
    // Points into out_.dib, which must not be resized until decoding is done.
    target.rows = out_.dib.data() + layout.pixelOffset();
    target.rowBytes = layout.rowBytes();
    target.width = h_.width;
    target.height = rows();
    target.bits = layout.bits;
    target.topDown = h_.height < 0;
    const RleResult r = DecodeRle(stream, target);
    const std::uint64_t total = static_cast<std::uint64_t>(h_.width) *
                                static_cast<std::uint64_t>(rows());
    // Choice: data that ends before any pixel is a file cut short, not a
    // blank picture; an end of bitmap (or of the rows) that comes first
    // says the picture is blank, and converts.
    if (r.truncated && r.unset == total) {
      out_.facts.truncated = true;
      return Refuse(name + " data of " + Count(stream.size, "byte", "bytes") +
                    " that ends before its first pixel; the file is cut "
                    "short");
    }
    Change(name + ", decoded");
    if (target.topDown)
      Change("top-down " + name +
             " (which the format does not allow), decoded top row first");
    if (r.clipped)
      Change(name + " runs reach past the picture's edge; clipped there");
    // Data that ends early gets this note alone; the count of skipped pixels is given only when
    // the stream ended properly.
    if (r.truncated) {
      out_.facts.truncated = true;
      Change(name + " data ends early; the rest is index 0");
    } else if (r.unset > 0) {
      Change(Count(r.unset, "pixel", "pixels") + " the " + name +
             " data skips, left at index 0");
    }
    // Unlike in Uncompressed, indexes are counted in the output, as they aren't known until the
    // stream is decoded.
    std::uint64_t past = 0;
    for (std::int64_t y = 0; y < rows(); ++y)
      past += CountIndicesPast(out_.dib.data() + layout.RowOffset(y),
                               layout.bits, h_.width, colours_);
    NoteIndicesPast(past);
    Done();
  }

  void Fields() {
    std::uint32_t masks[4] = {};
    bool maskedAlpha = false;
    // With BI_RGB the fixed masks apply even if a longer header carries masks of its own.
    if (h_.compression == kBiRgb) {
      // The fixed layouts: 16-bit x-5-5-5, 32-bit x-8-8-8 whose fourth
      // byte may carry alpha.
      if (h_.bits == 16) {
        masks[0] = 0x7C00;
        masks[1] = 0x03E0;
        masks[2] = 0x001F;
      } else {
        masks[0] = 0x00FF0000;
        masks[1] = 0x0000FF00;
        masks[2] = 0x000000FF;
        // maskedAlpha stays false here: nothing in the header declares this byte to be alpha, so
        // finding it 0 everywhere isn't worth a note.
        masks[3] = 0xFF000000;
      }
    } else if (h_.masksInHeader > 0) {
      // A 52-byte header supplies three masks; masks[3] then stays 0 and there is no alpha.
      std::copy(h_.masks, h_.masks + h_.masksInHeader, masks);
      maskedAlpha = masks[3] != 0;
    } else {
      // Only a 40-byte header gets here, and PlaceTable has already checked that its 12 or 16 mask
      // bytes are present.
      const int n = h_.compression == kBiAlphaBitfields ? 4 : 3;
      for (int i = 0; i < n; ++i)
        masks[i] = dib_.Le32(40 + 4 * static_cast<std::uint64_t>(i));
      maskedAlpha = masks[3] != 0;
    }
    FieldLayout fields;
    std::string why;
    if (!MakeFieldLayout(masks, h_.bits, &fields, &why))
      return Refuse(why);
    std::int64_t rowBytes = 0;
    bool whole = false;
    if (!RowsPresent(&rowBytes, &whole))
      return;
    const OutputLayout layout = Layout();
    StartDib(layout);
    const bool alpha = fields.alpha.max != 0;
    if (alpha)
      out_.alpha.resize(static_cast<std::size_t>(h_.width * rows()));
    // Start at the opposite ends so that the first row's values replace them.
    std::uint8_t low = 255;
    std::uint8_t high = 0;
    for (std::int64_t y = 0; y < rows(); ++y) {
      std::uint8_t* a =
          alpha ? out_.alpha.data() + static_cast<std::size_t>(y * h_.width)
                : nullptr;
      ConvertFieldRow(Row(rowBytes, y), fields, h_.width,
                      out_.dib.data() + layout.RowOffset(y), a);
      if (alpha) {
        // The width is at least 1, so the range isn't empty and both iterators can be
        // dereferenced.
        const auto [lo, hi] = std::minmax_element(a, a + h_.width);
        low = std::min(low, *lo);
        high = std::max(high, *hi);
      }
    }
    // Choice: alpha that is 0 everywhere is taken as unused (writers that
    // set no alpha leave the byte 0), and 255 everywhere needs no plane.
    const bool used = alpha && high != 0 && low != 255;
    // Must come before the note below, so that FieldWidths isn't given an alpha field that was not
    // used.
    if (!used)
      fields.alpha = Field{};
    Change(std::to_string(h_.bits) + "-bit " + FieldWidths(fields) + ", " +
           (h_.bits == 16 ? "widened" : "narrowed") + " to 24-bit");
    if (h_.height < 0)
      Change("top-down, reordered");
    if (alpha && high == 0 && maskedAlpha)
      Change("an alpha mask, but alpha 0 everywhere; taken as opaque");
    if (used) {
      out_.facts.alpha = true;
      Change(std::to_string(h_.bits) + "-bit with alpha");
    } else {
      out_.alpha.clear();
    }
    Done();
  }

  Bytes file_;
  Normalised& out_;
  Container container_;
  // The file from its info header on; table_.start and pixelStart_ count from here.
  Bytes dib_;
  InfoHeader h_;
  Pixels pixels_ = Pixels::kIndexed;
  Palette table_;
  std::uint32_t colours_ = 0;
  std::uint64_t pixelStart_ = 0;
};

}  // namespace

// Turns running out of memory into an ordinary refusal. Other exceptions pass through to the
// caller.
Normalised Normalise(const std::uint8_t* data, std::size_t size) {
  Normalised out;
  // Null data counts as 0 bytes whatever size says, and is refused as an empty file.
  const normalise::Bytes file{data, data == nullptr ? 0 : size};
  bool memory = true;
  try {
    Normaliser(file, &out).Run();
  } catch (const std::bad_alloc&) {
    memory = false;
  } catch (const std::length_error&) {
    memory = false;
  }
  if (!memory) {
    // Saved first, because the reset below frees any partly built picture and would wipe the facts
    // with it.
    const DibFacts facts = out.facts;
    out = Normalised{};
    out.facts = facts;
    out.facts.bitsDelivered = 0;
    out.reason = "not enough memory for the converted copy of the picture";
  }
  return out;
}

}  // namespace dibtool
