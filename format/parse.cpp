// parse.cpp: the info headers of every DIB version and the BMP file
// header, read field by field through the bounded view.
#include "format/parse.h"

#include "format/words.h"

namespace dib::format {

std::uint32_t ClaimedHeaderSize(Bytes dib) {
  return dib.Has(0, 4) ? dib.Le32(0) : 0;
}

Result<InfoHeader> ParseInfoHeader(Bytes dib) {
  if (!dib.Has(0, 4))
    return Fail("the file ends before its info header");
  // Every field a version leaves out reads as 0.
  InfoHeader h;
  h.size = dib.Le32(0);
  h.xPelsPerMeter = 0;
  h.yPelsPerMeter = 0;
  if (!KnownHeaderSize(h.size)) {
    return Fail("an info header of " + Count(h.size, "byte", "bytes") +
                ", a size no DIB version has; save the picture again as BMP "
                "with another program");
  }
  if (!dib.Has(0, h.size)) {
    return Fail("the file ends inside its " + HeaderName(h.size) + ": " +
                std::to_string(dib.size) + " of its " + std::to_string(h.size) +
                " bytes are there; the file is cut "
                "short");
  }
  if (h.size == 12) {
    // OS/2 1.x: unsigned 16-bit width and height, no compression and no
    // count of colours; the rows are always bottom-up.
    h.width = dib.Le16(4);
    h.height = dib.Le16(6);
    h.planes = dib.Le16(8);
    h.bitCount = dib.Le16(10);
    return h;
  }
  h.width = dib.LeSigned32(4);
  h.height = dib.LeSigned32(8);
  h.planes = dib.Le16(12);
  h.bitCount = dib.Le16(14);
  // A 16-byte OS/2 2.x header ends here: the fields it leaves out are 0.
  if (h.size >= 40) {
    h.compression = dib.Le32(16);
    h.sizeImage = dib.Le32(20);
    h.xPelsPerMeter = dib.LeSigned32(24);
    h.yPelsPerMeter = dib.LeSigned32(28);
    h.clrUsed = dib.Le32(32);
    h.clrImportant = dib.Le32(36);
  }
  for (int i = 0; i < MasksInHeader(h.size); ++i) {
    h.masks[static_cast<std::size_t>(i)] =
        dib.Le32(40 + 4 * static_cast<std::uint64_t>(i));
  }
  return h;
}

FileHeader ParseFileHeader(Bytes file) {
  FileHeader f;
  f.fileSize = file.Le32(2);
  f.bitsOffset = file.Le32(10);
  return f;
}

}  // namespace dib::format
