// png_out.cpp: the libpng writer. libpng reports errors by longjmp, so the
// function that calls setjmp holds nothing with a destructor; the one row
// buffer (for the rows that need changing on the way) is made by its
// caller.
//
// Rows go out top first: row y of the picture is buffer row height - 1 - y.
// 1-bit rows are packed as in a PNG already; 4-bit pictures arrive one
// index a byte and libpng packs them; 24-bit rows are blue-green-red, which
// libpng turns around itself (png_set_bgr). Only a 1-bit row whose last
// byte has spare bits (cleared, so that the file does not depend on them)
// and an RGBA row (the module's colours and the normaliser's alpha) are
// made in the row buffer.
#include "png_out.h"

#include <png.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <vector>

namespace dibtool {
namespace {

struct Context {
  std::jmp_buf jump;
  char message[256];
  FdWriter* out;
  const Picture* picture;
  std::uint8_t* row;  // width * 4 bytes
};

[[noreturn]] void OnError(png_structp png, png_const_charp message) {
  auto* context = static_cast<Context*>(png_get_error_ptr(png));
  std::snprintf(context->message, sizeof context->message, "%s", message);
  std::longjmp(context->jump, 1);
}

void OnWarning(png_structp, png_const_charp) {}

void OnWrite(png_structp png, png_bytep data, png_size_t length) {
  auto* context = static_cast<Context*>(png_get_io_ptr(png));
  if (!context->out->Write(data, length))
    png_error(png, std::strerror(context->out->error()));
}

void OnFlush(png_structp) {}

// The row of picture row y as it goes to libpng.
png_const_bytep RowFor(const Context& c, std::int32_t y) {
  const Picture& p = *c.picture;
  const std::uint8_t* src = p.Row(y);
  const auto w = static_cast<std::size_t>(p.width);
  switch (p.fileBits) {
    case 1: {
      const std::size_t bytes = (w + 7) / 8;
      if (w % 8 == 0)
        return src;
      std::memcpy(c.row, src, bytes);
      c.row[bytes - 1] =
          static_cast<std::uint8_t>(c.row[bytes - 1] & (0xFF00u >> (w % 8)));
      return c.row;
    }
    case 4:
    case 8:
      return src;
    default:
      break;
  }
  if (p.alpha.empty())
    return src;
  const std::uint8_t* alpha = p.alpha.data() + static_cast<std::size_t>(y) * w;
  for (std::size_t x = 0; x < w; ++x) {
    c.row[4 * x] = src[3 * x + 2];
    c.row[4 * x + 1] = src[3 * x + 1];
    c.row[4 * x + 2] = src[3 * x];
    c.row[4 * x + 3] = alpha[x];
  }
  return c.row;
}

bool WriteRows(Context* context) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, context,
                                            OnError, OnWarning);
  if (png == nullptr) {
    std::snprintf(context->message, sizeof context->message,
                  "libpng could not start");
    return false;
  }
  png_infop info = png_create_info_struct(png);
  if (info == nullptr || setjmp(context->jump) != 0) {
    if (info == nullptr)
      std::snprintf(context->message, sizeof context->message,
                    "libpng could not start");
    png_destroy_write_struct(&png, &info);
    return false;
  }
  const Picture& picture = *context->picture;
  png_set_write_fn(png, context, OnWrite, OnFlush);
  const auto width = static_cast<png_uint_32>(picture.width);
  const auto height = static_cast<png_uint_32>(picture.height);
  if (picture.indexed()) {
    png_set_IHDR(png, info, width, height, picture.fileBits,
                 PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // The palette holds 2^bits entries, so every index of the rows names
    // one.
    png_color palette[256];
    const int entries = 1 << picture.fileBits;
    for (int i = 0; i < entries; ++i) {
      const RGBQUAD c = picture.colours[static_cast<std::size_t>(i)];
      palette[i].red = c.rgbRed;
      palette[i].green = c.rgbGreen;
      palette[i].blue = c.rgbBlue;
    }
    png_set_PLTE(png, info, palette, entries);
  } else {
    png_set_IHDR(
        png, info, width, height, 8,
        picture.alpha.empty() ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_RGB_ALPHA,
        PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
        PNG_FILTER_TYPE_DEFAULT);
  }
  png_write_info(png, info);
  if (picture.fileBits == 4)
    png_set_packing(png);
  if (picture.fileBits == 24 && picture.alpha.empty())
    png_set_bgr(png);
  for (std::int32_t y = 0; y < picture.height; ++y)
    png_write_row(png, RowFor(*context, y));
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace

bool EncodePng(const Picture& picture, FdWriter* out, std::string* error) {
  std::vector<std::uint8_t> row(static_cast<std::size_t>(picture.width) * 4);
  Context context{};
  context.out = out;
  context.picture = &picture;
  context.row = row.data();
  bool ok = WriteRows(&context);
  if (ok && !out->Flush()) {
    std::snprintf(context.message, sizeof context.message, "%s",
                  std::strerror(out->error()));
    ok = false;
  }
  if (!ok)
    *error = context.message;
  return ok;
}

}  // namespace dibtool
