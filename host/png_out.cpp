// png_out.cpp: the libpng writer. libpng reports errors by longjmp, so the
// function that calls setjmp holds nothing with a destructor.
//
// The library hands the rows over top first, one index a byte (libpng
// packs them to the depth the module read), RGB or RGBA bytes as PNG
// stores them: each row goes to libpng as it is.
#include "png_out.h"

#include <png.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>

namespace dibtool {
namespace {

struct Context {
  std::jmp_buf jump;
  char message[256];
  FdWriter* out;
  const dibload::Image* picture;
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

png_const_bytep RowFor(const Context& c, std::int32_t y) {
  const dibload::Image& p = *c.picture;
  return p.pixels.get() + static_cast<std::size_t>(y) * p.stride;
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
  const dibload::Image& picture = *context->picture;
  png_set_write_fn(png, context, OnWrite, OnFlush);
  const auto width = static_cast<png_uint_32>(picture.width);
  const auto height = static_cast<png_uint_32>(picture.height);
  if (picture.kind == DIB_INDEXED) {
    png_set_IHDR(png, info, width, height, picture.packedBits,
                 PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // The palette holds 2^bits entries, so every index of the rows names
    // one.
    png_color palette[256];
    const int entries = 1 << picture.packedBits;
    for (int i = 0; i < entries; ++i) {
      palette[i].red = picture.palette[i][0];
      palette[i].green = picture.palette[i][1];
      palette[i].blue = picture.palette[i][2];
    }
    png_set_PLTE(png, info, palette, entries);
  } else {
    png_set_IHDR(
        png, info, width, height, 8,
        picture.kind == DIB_RGB ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_RGB_ALPHA,
        PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
        PNG_FILTER_TYPE_DEFAULT);
  }
  png_write_info(png, info);
  if (picture.kind == DIB_INDEXED && picture.packedBits < 8)
    png_set_packing(png);
  for (std::int32_t y = 0; y < picture.height; ++y)
    png_write_row(png, RowFor(*context, y));
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace

bool EncodePng(const dibload::Image& picture,
               FdWriter* out,
               std::string* error) {
  Context context{};
  context.out = out;
  context.picture = &picture;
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
