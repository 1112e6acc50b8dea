// picture.cpp: one import, step by step, as a third-party host does it.
// The tool trusts the module for what it reports and sizes every buffer
// from that report; it refuses, with a reason, what the module would
// deliver as something other than the picture (compressed or top-down
// rows, a header whose geometry does not fit the report).
#include "picture.h"

#include <cstring>
#include <new>

#include "probe.h"
#include "status_words.h"

namespace dibtool {
namespace {

// The host's progress function. The module reports no progress of its own;
// the record needs a function all the same.
std::int32_t Progress(std::int32_t, std::int32_t) {
  return 0;
}

ReadResult Fail(std::string reason) {
  ReadResult r;
  r.reason = std::move(reason);
  return r;
}

}  // namespace

ReadResult ReadPicture(const Exports& module, const std::string& path) {
  // The tool's own look first: it tells a missing or unreadable file from
  // one the module refuses, and learns the compression, which the module
  // does not report.
  const FileFacts facts = ProbeFile(path);
  if (!facts.readable)
    return Fail(facts.problem);

  FileRecord record(path);
  if (!record.ok())
    return Fail("no memory for the file record");

  const std::int32_t valid = module.getBitmapValid(record.handle());
  if (valid == DIB_PROBE_OPEN_FAILED)
    return Fail("the module cannot open it: " + StatusWords(valid));
  if (valid == DIB_NOT_READABLE)
    return Fail("not a DIB the module reads: " + RefusalReason(facts));
  if (valid != DIB_OK)
    return Fail("GETBITMAPVALID: " + StatusWords(valid));

  InfoRecord info{};
  if (const std::int32_t s = module.getBitmapInfo(record.handle(), &info);
      s != DIB_OK)
    return Fail("GETBITMAPINFO: " + StatusWords(s));
  const std::int32_t width = info.width;
  const std::int32_t height = info.height;
  const std::int32_t depth = info.depth;

  // The module takes the bytes behind the colour table as plain rows, so a
  // compressed file would arrive as its raw codes.
  if (facts.compression != 0)
    return Fail("compressed (" + CompressionName(facts.compression) +
                "): the module delivers its raw bytes, not pixels");
  // The report holds the low 16 bits of the header's width and height; a
  // header beyond that would be read as a different, smaller picture.
  if (facts.width != width || facts.height != height)
    return Fail("width " + std::to_string(facts.width) + " and height " +
                std::to_string(facts.height) +
                " do not fit the module's 16-bit geometry");
  if (height < 0)
    return Fail("top-down rows (height " + std::to_string(height) +
                "): the module delivers no rows for them");
  if (width <= 0 || height == 0)
    return Fail("no pixels to convert (width " + std::to_string(width) +
                ", height " + std::to_string(height) + ")");
  const int fileBits = facts.bitCount;
  if (depth != (fileBits == 4 ? 8 : fileBits))
    return Fail("the module reports depth " + std::to_string(depth) +
                " for a header of " + std::to_string(fileBits) + " bits");

  // Buffers sized from the report: rows of the reported depth (a 4-bit
  // file arrives at one pixel per byte), padded to 4 bytes.
  const std::int64_t stride = (std::int64_t{depth} * width + 31) / 32 * 4;
  if (stride > 0xFFFF)
    return Fail("rows of " + std::to_string(stride) +
                " bytes are longer than the module's 16-bit stride");
  // Choice: a file that ends inside its rows is refused, not converted with
  // the missing rows left blank: the picture would be silently incomplete,
  // and a tiny file with a large header would make the tool allocate for
  // nothing.
  if (const std::int64_t need = ExpectedFileSize(facts); facts.size < need)
    return Fail("truncated: the file holds " + std::to_string(facts.size) +
                " bytes, its header needs " + std::to_string(need));

  std::vector<std::uint8_t> pixels;
  std::vector<RGBQUAD> colours;
  try {
    pixels.assign(static_cast<std::size_t>(stride * height), 0);
    if (depth <= 8)
      colours.assign(std::size_t{1} << depth, RGBQUAD{});
  } catch (const std::bad_alloc&) {
    return Fail("not enough memory for " + std::to_string(width) + " x " +
                std::to_string(height) + " pixels");
  }

  ImageRecord image{};
  image.pixels = pixels.data();
  image.stride = static_cast<std::uint16_t>(stride);
  image.colours = colours.empty() ? nullptr : colours.data();
  CallbackRecord callbacks{&Progress, 0};
  if (const std::int32_t s =
          module.readBitmap(record.handle(), &image, &callbacks);
      s != DIB_OK)
    return Fail("READBITMAP: " + StatusWords(s));

  ReadResult result;
  Picture& picture = result.picture;
  picture.width = width;
  picture.height = height;
  picture.bits = fileBits;
  if (picture.indexed()) {
    const std::size_t entries = std::size_t{1} << fileBits;
    for (std::size_t i = 0; i < entries; ++i) {
      const RGBQUAD c = colours[i];
      picture.palette.insert(picture.palette.end(),
                             {c.rgbRed, c.rgbGreen, c.rgbBlue});
    }
  }
  const std::size_t rowBytes = picture.rowBytes();
  const auto w = static_cast<std::size_t>(width);
  picture.rows.resize(rowBytes * static_cast<std::size_t>(height));
  // Rows are stored bottom-up: picture row y is buffer row height - 1 - y.
  for (std::int32_t y = 0; y < height; ++y) {
    const std::uint8_t* src =
        pixels.data() + static_cast<std::size_t>(height - 1 - y) *
                            static_cast<std::size_t>(stride);
    std::uint8_t* dst =
        picture.rows.data() + static_cast<std::size_t>(y) * rowBytes;
    switch (fileBits) {
      case 1:  // the leftmost pixel in the high bit
        for (std::size_t x = 0; x < w; ++x)
          dst[x] = static_cast<std::uint8_t>(src[x / 8] >> (7 - x % 8) & 1);
        break;
      case 4:
      case 8:
        std::memcpy(dst, src, w);
        break;
      default:  // blue, green, red in the file; red, green, blue in a PNG
        for (std::size_t x = 0; x < w; ++x) {
          dst[3 * x] = src[3 * x + 2];
          dst[3 * x + 1] = src[3 * x + 1];
          dst[3 * x + 2] = src[3 * x];
        }
        break;
    }
  }
  if (fileBits == 4) {
    // One pixel per byte, each a nibble; anything larger is not a pixel of
    // this file.
    for (const std::uint8_t v : picture.rows)
      if (v > 15)
        return Fail("READBITMAP delivered index " + std::to_string(v) +
                    " for a 4-bit image");
  }
  result.ok = true;
  return result;
}

}  // namespace dibtool
