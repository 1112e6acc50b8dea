// png_out.cpp: the libpng writer. libpng reports errors by longjmp, so the
// function that calls it holds nothing with a destructor.
#include "png_out.h"

#include <png.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>

namespace dibtool {
namespace {

struct ErrorContext {
  std::jmp_buf jump;
  char message[256];
};

[[noreturn]] void OnError(png_structp png, png_const_charp message) {
  auto* context = static_cast<ErrorContext*>(png_get_error_ptr(png));
  std::snprintf(context->message, sizeof context->message, "%s", message);
  std::longjmp(context->jump, 1);
}

void OnWarning(png_structp, png_const_charp) {}

// Writes the rows to an open file; returns false with context->message set.
bool WriteRows(std::FILE* file, const Picture& picture, ErrorContext* context) {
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
  png_init_io(png, file);
  const auto width = static_cast<png_uint_32>(picture.width);
  const auto height = static_cast<png_uint_32>(picture.height);
  if (picture.indexed()) {
    png_set_IHDR(png, info, width, height, picture.bits, PNG_COLOR_TYPE_PALETTE,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    // The palette holds 2^bits entries, so every index of the rows names
    // one.
    png_color palette[256];
    const int entries = 1 << picture.bits;
    for (int i = 0; i < entries; ++i) {
      const auto at = static_cast<std::size_t>(i) * 3;
      palette[i].red = picture.palette[at];
      palette[i].green = picture.palette[at + 1];
      palette[i].blue = picture.palette[at + 2];
    }
    png_set_PLTE(png, info, palette, entries);
  } else {
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
  }
  png_write_info(png, info);
  // Rows hold one index per byte; libpng packs them to 1 or 4 bits.
  if (picture.indexed() && picture.bits < 8)
    png_set_packing(png);
  const std::size_t rowBytes = picture.rowBytes();
  for (png_uint_32 y = 0; y < height; ++y)
    png_write_row(png, picture.rows.data() + y * rowBytes);
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace

bool WritePng(const std::string& path,
              const Picture& picture,
              std::string* error) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) {
    *error = "cannot write " + path + ": " + std::strerror(errno);
    return false;
  }
  ErrorContext context{};
  bool ok = WriteRows(file, picture, &context);
  if (std::fclose(file) != 0 && ok) {
    std::snprintf(context.message, sizeof context.message, "%s",
                  std::strerror(errno));
    ok = false;
  }
  if (!ok) {
    *error = "cannot write " + path + ": " + context.message;
    std::remove(path.c_str());
  }
  return ok;
}

}  // namespace dibtool
