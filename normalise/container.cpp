// container.cpp: signatures of the formats people hand a DIB reader by
// mistake, the BMP file header, and the first field of a packed DIB.
#include "normalise/container.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "format/header.h"
#include "format/parse.h"
#include "format/words.h"

namespace dibtool::normalise {
namespace {

using dib::format::Bytes;
using dib::format::Count;
using dib::format::Fail;

// Tells from a file's first bytes where its DIB lies, or why it holds none. RecogniseContainer
// tries an empty file, then foreign signatures, then BM, and last a bare header size, and returns
// at the first match. StartsWith is false for a file shorter than the signature, so short files
// fall through to the later tests. Its length is passed in because some signatures contain NUL
// bytes, where strlen would stop. Refusals go through NotADib, which keeps the container's name
// beside the reason.
bool StartsWith(Bytes file, const char* signature, std::size_t n) {
  return file.Has(0, n) && std::memcmp(file.data, signature, n) == 0;
}

Container NotADib(const char* name, std::string refusal) {
  return Container{name, Fail(std::move(refusal))};
}

// Another picture format: what it is, and what to do instead.
Container OtherFormat(const char* name, const char* what, const char* advice) {
  // For a GIF this gives "a GIF file, not a DIB; convert it with a program that reads GIF", so
  // what needs its article and advice has to follow a semicolon.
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
  // The '*' is 42, TIFF's own number, stored in the byte order that II (little-endian) or MM
  // (big-endian) announces.
  if (StartsWith(file, "II*\0", 4) || StartsWith(file, "MM\0*", 4))
    return OtherFormat("TIFF file", "a TIFF file",
                       "convert it with a program that reads TIFF");
  // RIFF also wraps sound and video, so the form type at offset 8 decides. Another RIFF file falls
  // through and is refused as unknown data, with 0x46464952 as its first field.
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
  // Two letters are a weak signature, but they take no packed DIB away from the range test at the
  // end: even the smallest pair tested here, "CI", reads as at least 0x4943, far above 1024.
  for (const char* os2 : {"CI", "CP", "IC", "PT"}) {
    if (StartsWith(file, os2, 2))
      return OtherFormat("OS/2 icon or pointer", "an OS/2 icon or pointer",
                         "save the picture you want from it as BMP");
  }

  if (StartsWith(file, "BM", 2)) {
    // The file header and the info header's size field behind it.
    if (!file.Has(0, dib::format::kFileHeaderBytes + 4)) {
      return NotADib("BMP file", "a BMP file of " +
                                     Count(file.size, "byte", "bytes") +
                                     " that ends inside its headers; the "
                                     "file is cut short");
    }
    // The info header's size is known to be present but is not judged here. The offset to the
    // pixels is passed on as the file gives it, unchecked.
    return Container{"BMP file",
                     DibPlace{dib::format::kFileHeaderBytes,
                              dib::format::ParseFileHeader(file).bitsOffset}};
  }
  if (!file.Has(0, 4)) {
    return NotADib("unknown data", "a file of " +
                                       Count(file.size, "byte", "bytes") +
                                       ", too short for any picture");
  }
  // Little-endian, so the bytes 28 00 00 00 read as 40.
  const std::uint32_t size = file.Le32(0);
  // Choice: a first field from 12 to 1024 reads as a DIB with a header of
  // that size (known or not); anything else is not a DIB at all.
  if (dib::format::KnownHeaderSize(size) || (size >= 12 && size <= 1024))
    return Container{"packed DIB", DibPlace{}};
  char first[16];
  // Printed as the number read, so the bytes appear in reverse: a text starting "Hell" shows
  // 0x6C6C6548.
  std::snprintf(first, sizeof first, "0x%08X", static_cast<unsigned>(size));
  return NotADib("unknown data",
                 std::string("unknown data, not a DIB (its first four "
                             "bytes, ") +
                     first +
                     ", are no header size) nor another picture format "
                     "dibtool recognises; check that this is the file you "
                     "meant");
}

}  // namespace dibtool::normalise
