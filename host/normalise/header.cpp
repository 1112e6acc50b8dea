// header.cpp: signatures of the formats people hand a DIB reader by
// mistake, the BMP file header, and the info headers of every DIB version:
// OS/2 1.x (12 bytes, 16-bit sizes), OS/2 2.x (16 or 64 bytes), and the
// Windows headers of 40, 52, 56, 108 and 124 bytes, whose first 40 bytes
// are a BITMAPINFOHEADER.
#include "header.h"

#include <cstdio>
#include <cstring>

#include "words.h"

namespace dibtool::normalise {
namespace {

bool StartsWith(Bytes file, const char* signature, std::size_t n) {
  return file.Has(0, n) && std::memcmp(file.data, signature, n) == 0;
}

}  // namespace

bool KnownHeaderSize(std::uint32_t size) {
  switch (size) {
    case 12:
    case 16:
    case 40:
    case 52:
    case 56:
    case 64:
    case 108:
    case 124:
      return true;
    default:
      return false;
  }
}

namespace {

Container NotADib(const char* name, std::string refusal) {
  Container c;
  c.name = name;
  c.refusal = std::move(refusal);
  return c;
}

// Another picture format: what it is, and what to do instead.
Container OtherFormat(const char* name, const char* what, const char* advice) {
  return NotADib(name, std::string(what) + ", not a DIB; " + advice);
}

}  // namespace

Container RecogniseContainer(Bytes file) {
  if (file.size == 0)
    return NotADib("empty file", "an empty file (0 bytes); nothing to read");
  if (StartsWith(file, "\x89PNG\r\n\x1a\n", 8))
    return OtherFormat("PNG file", "a PNG file", "it needs no converting");
  if (StartsWith(file, "\xFF\xD8\xFF", 3))
    return OtherFormat("JPEG file", "a JPEG file",
                       "convert it with a program that reads JPEG");
  if (StartsWith(file, "GIF87a", 6) || StartsWith(file, "GIF89a", 6))
    return OtherFormat("GIF file", "a GIF file",
                       "convert it with a program that reads GIF");
  if (StartsWith(file, "II*\0", 4) || StartsWith(file, "MM\0*", 4))
    return OtherFormat("TIFF file", "a TIFF file",
                       "convert it with a program that reads TIFF");
  if (StartsWith(file, "RIFF", 4) && file.Has(8, 4) &&
      std::memcmp(file.data + 8, "WEBP", 4) == 0)
    return OtherFormat("WebP file", "a WebP file",
                       "convert it with a program that reads WebP");
  if (StartsWith(file, "\0\0\1\0", 4))
    return OtherFormat("icon file", "a Windows icon file",
                       "save the picture you want from it as BMP with an "
                       "icon editor");
  if (StartsWith(file, "\0\0\2\0", 4))
    return OtherFormat("cursor file", "a Windows cursor file",
                       "save the picture you want from it as BMP with an "
                       "icon editor");
  if (StartsWith(file, "BA", 2))
    return OtherFormat("OS/2 bitmap array",
                       "an OS/2 bitmap array (several pictures in one file)",
                       "save the picture you want from it as BMP");
  for (const char* os2 : {"CI", "CP", "IC", "PT"}) {
    if (StartsWith(file, os2, 2))
      return OtherFormat("OS/2 icon or pointer", "an OS/2 icon or pointer",
                         "save the picture you want from it as BMP");
  }

  Container c;
  if (StartsWith(file, "BM", 2)) {
    c.name = "BMP file";
    if (!file.Has(0, 14 + 4)) {
      c.refusal = "a BMP file of " + Count(file.size, "byte", "bytes") +
                  " that ends inside its headers; the file is cut short";
      return c;
    }
    c.isDib = true;
    c.dibOffset = 14;
    c.bitsOffset = file.Le32(10);
    return c;
  }
  if (!file.Has(0, 4)) {
    c.name = "unknown data";
    c.refusal = "a file of " + Count(file.size, "byte", "bytes") +
                ", too short for any picture";
    return c;
  }
  const std::uint32_t size = file.Le32(0);
  // Choice: a first field from 12 to 1024 reads as a DIB with a header of
  // that size (known or not); anything else is not a DIB at all.
  if (KnownHeaderSize(size) || (size >= 12 && size <= 1024)) {
    c.name = "packed DIB";
    c.isDib = true;
    return c;
  }
  char first[16];
  std::snprintf(first, sizeof first, "0x%08X", static_cast<unsigned>(size));
  c.name = "unknown data";
  c.refusal = std::string("unknown data, not a DIB (its first four bytes, ") +
              first +
              ", are no header size) nor another picture format dibtool "
              "recognises; check that this is the file you meant";
  return c;
}

bool ParseInfoHeader(Bytes dib, InfoHeader* header, std::string* reason) {
  InfoHeader h;
  if (!dib.Has(0, 4)) {
    *reason = "the file ends before its info header";
    return false;
  }
  h.size = dib.Le32(0);
  *header = h;
  if (!KnownHeaderSize(h.size)) {
    *reason = "an info header of " + Count(h.size, "byte", "bytes") +
              ", a size no DIB version has; save the picture again as BMP "
              "with another program";
    return false;
  }
  if (!dib.Has(0, h.size)) {
    *reason = "the file ends inside its " + HeaderName(h.size) + ": " +
              std::to_string(dib.size) + " of its " + std::to_string(h.size) +
              " bytes are there; the file is cut short";
    return false;
  }
  if (h.size == 12) {
    // OS/2 1.x: unsigned 16-bit width and height, no compression and no
    // count of colours; the rows are always bottom-up.
    h.kind = HeaderKind::kOs2v1;
    h.width = dib.Le16(4);
    h.height = dib.Le16(6);
    h.planes = dib.Le16(8);
    h.bits = dib.Le16(10);
    *header = h;
    return true;
  }
  h.kind =
      h.size == 16 || h.size == 64 ? HeaderKind::kOs2v2 : HeaderKind::kWindows;
  h.width = dib.LeSigned32(4);
  h.height = dib.LeSigned32(8);
  h.planes = dib.Le16(12);
  h.bits = dib.Le16(14);
  // A 16-byte OS/2 2.x header ends here: the fields it leaves out are 0.
  if (h.size >= 40) {
    h.compression = dib.Le32(16);
    h.xPelsPerMeter = dib.LeSigned32(24);
    h.yPelsPerMeter = dib.LeSigned32(28);
    h.clrUsed = dib.Le32(32);
  }
  if (h.kind == HeaderKind::kWindows && h.size >= 52) {
    h.masksInHeader = h.size >= 56 ? 4 : 3;
    for (int i = 0; i < h.masksInHeader; ++i)
      h.masks[i] = dib.Le32(40 + 4 * static_cast<std::uint64_t>(i));
  }
  *header = h;
  return true;
}

}  // namespace dibtool::normalise
