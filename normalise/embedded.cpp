// embedded.cpp: a JPEG or PNG stream in place of the rows, located and its
// start checked.
#include "normalise/embedded.h"

#include "format/words.h"

namespace dibtool::normalise {
namespace {

using dib::format::Bytes;
using dib::format::Count;
using dib::format::Done;
using dib::format::Fail;
using dib::format::Result;

// Finds the JPEG or PNG stream that stands in for the rows and checks how it starts.
// LocateEmbedded and RefuseEmbedded both go through Locate, which bounds the stream by the
// header's size and the file's end, then tests a JPEG's marker or sends a PNG to CheckPng to walk
// its chunks. The cutShort flag travels beside the refusal, because the reason is only text and
// RefuseEmbedded has to record a truncated file in the facts.
constexpr std::uint8_t kPngSignature[8] = {0x89, 'P',  'N',  'G',
                                           '\r', '\n', 0x1A, '\n'};

// Checks no bounds: the caller must have shown that 4 bytes lie at this offset. Each byte is
// widened before its shift, since a byte of 0x80 or more shifted by 24 would overflow int.
std::uint32_t Be32(Bytes b, std::uint64_t at) {
  return std::uint32_t{b.data[at]} << 24 | std::uint32_t{b.data[at + 1]} << 16 |
         std::uint32_t{b.data[at + 2]} << 8 | b.data[at + 3];
}

bool TypeIs(Bytes b, std::uint64_t at, const char* type) {
  for (int i = 0; i < 4; ++i)
    if (b.data[at + static_cast<std::uint64_t>(i)] !=
        static_cast<std::uint8_t>(type[i]))
      return false;
  return true;
}

// The PNG's length through its IEND chunk; each chunk is a 4-byte length,
// a 4-byte type, the data and a 4-byte CRC. cutShort is set when the
// chunks run past the stream.
Result<std::uint64_t> CheckPng(Bytes png, const Plan& plan, bool& cutShort) {
  const std::string damaged = "; the file is damaged";
  for (std::uint64_t i = 0; i < 8; ++i)
    if (!png.Has(0, 8) || png.data[i] != kPngSignature[i])
      return Fail(
          "compression 5 says the pixels are a PNG image, but they do not "
          "start with PNG's signature" +
          damaged);
  // From offset 8 come a 4-byte length, a 4-byte type and 13 bytes of data, which puts the type at
  // 12, the width at 16 and the height at 20. The CRC is left to the walk below.
  if (!png.Has(8, 8 + 13) || Be32(png, 8) != 13 || !TypeIs(png, 12, "IHDR"))
    return Fail(
        "the PNG image inside the DIB has no IHDR chunk where PNG puts it "
        "(the first)" +
        damaged);
  const std::uint32_t width = Be32(png, 16);
  const std::uint32_t height = Be32(png, 20);
  if (width != plan.h.width || height != plan.rows())
    return Fail("the PNG image inside the DIB is " +
                dib::format::Geometry(width, height) + ", the header says " +
                dib::format::Geometry(plan.h.width, plan.rows()) + damaged);
  // The walk starts again at IHDR, which takes it from 8 to 8 + 12 + 13 = 33.
  std::uint64_t at = 8;
  while (true) {
    if (!png.Has(at, 12))
      break;
    // Held in 64 bits, so that adding 4 or 12 to a length near 2^32 cannot wrap.
    const std::uint64_t length = Be32(png, at);
    if (!png.Has(at + 8, length + 4))
      break;
    // The type is read before the position moves, and the position moves before the return, so the
    // length includes IEND with its CRC. CRCs are skipped, not compared.
    const bool end = TypeIs(png, at + 4, "IEND");
    at += 12 + length;
    if (end)
      return at;
  }
  cutShort = true;
  return Fail(
      "the PNG image inside the DIB ends before its IEND chunk; the "
      "file is cut short");
}

// LocateEmbedded's work; cutShort is set when the refusal is for a file
// cut short.
Result<EmbeddedStream> Locate(const Plan& plan, bool& cutShort) {
  EmbeddedStream s;
  s.jpeg = plan.h.compression == dib::format::kBiJpeg;
  const char* format = s.jpeg ? "JPEG" : "PNG";
  Bytes stream = plan.dib.From(plan.pixelStart);
  // biSizeImage is the stream's size; 0 leaves it to the file's end.
  const std::uint64_t claimed = plan.h.sizeImage;
  if (claimed > stream.size) {
    cutShort = true;
    return Fail(std::string("the ") + format + " image inside the DIB is " +
                Count(claimed, "byte", "bytes") + " by its header, the file " +
                "holds " + std::to_string(stream.size) +
                " of them; the file is cut short");
  }
  // Bytes behind the claimed size are left out, so the PNG walk cannot run on into them.
  if (claimed != 0)
    stream.size = claimed;
  // pixelStart counts from the info header: with the DIB at 14 and the pixels 40 bytes into it,
  // the stream is at 54 in the file.
  s.offset = plan.place.dibOffset + plan.pixelStart;
  s.bytes = stream.size;
  if (s.jpeg) {
    // Only the marker is tested, so a JPEG's length stays the claimed size or the rest of the
    // file.
    if (!stream.Has(0, 2) || stream.data[0] != 0xFF || stream.data[1] != 0xD8)
      return Fail(
          "compression 4 says the pixels are a JPEG image, but they do not "
          "start with JPEG's start-of-image marker; the file is damaged");
    return s;
  }
  auto png = CheckPng(stream, plan, cutShort);
  if (!png)
    return Fail(png.reason());
  // Narrowed to the end of IEND, which may come before the claimed size.
  s.bytes = *png;
  return s;
}

}  // namespace

Result<EmbeddedStream> LocateEmbedded(const Plan& plan) {
  bool cutShort = false;
  return Locate(plan, cutShort);
}

// Returns a refusal on both paths, even for a sound stream, so the caller never gets a picture
// from it.
Result<Done> RefuseEmbedded(const Plan& plan, Normalised& out) {
  bool cutShort = false;
  auto located = Locate(plan, cutShort);
  if (!located) {
    out.facts.truncated = cutShort;
    return Fail(located.reason());
  }
  const EmbeddedStream& s = *located;
  const char* format = s.jpeg ? "JPEG" : "PNG";
  return Fail(std::string("the pixels are a ") + format + " image of " +
              Count(s.bytes, "byte", "bytes") + " at offset " +
              std::to_string(s.offset) +
              " inside the DIB, which this reader does not decode; " +
              (s.jpeg ? "dibtool topng decodes it"
                      : "it is a PNG file as it stands (dibtool topng "
                        "writes it out)"));
}

}  // namespace dibtool::normalise
