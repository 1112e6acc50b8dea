// jpeg_dib.cpp: libjpeg-turbo's decoder with its errors returned, not
// fatal: its error_exit jumps back to Run (setjmp), which keeps no C++
// object of its own, so nothing is skipped by the jump; what survives it
// lives in the caller's Sink. Warnings (corrupt or short data) are counted
// and the first kept, never printed.
#include "jpeg/jpeg_dib.h"

#include <csetjmp>
#include <cstdio>
#include <new>

// jpeglib.h needs size_t and FILE declared before it.
#include <jerror.h>
#include <jpeglib.h>

#include "format/packed.h"

namespace dibtool::jpeg {
namespace {

struct Errors {
  jpeg_error_mgr manager;  // first: libjpeg sees only this part
  std::jmp_buf jump;
  long warnings = 0;
  char firstWarning[JMSG_LENGTH_MAX] = {};
  bool endedEarly = false;
};

Errors* ErrorsOf(j_common_ptr info) {
  // The manager is the first member of Errors, as libjpeg's own example
  // of a private error manager has it.
  return reinterpret_cast<Errors*>(info->err);  // NOLINT(*-reinterpret-cast)
}

[[noreturn]] void ErrorExit(j_common_ptr info) {
  std::longjmp(ErrorsOf(info)->jump, 1);
}

void EmitMessage(j_common_ptr info, int level) {
  if (level >= 0)
    return;  // trace messages
  Errors* e = ErrorsOf(info);
  if (info->err->msg_code == JWRN_JPEG_EOF)
    e->endedEarly = true;
  if (e->warnings++ == 0)
    info->err->format_message(info, e->firstWarning);
}

void OutputMessage(j_common_ptr) {}

// What Run fills; in the caller's frame, so the jump leaves it whole.
struct Sink {
  std::int64_t width = 0;
  std::int64_t rows = 0;
  std::int32_t xPelsPerMeter = 0;
  std::int32_t yPelsPerMeter = 0;
  std::vector<std::uint8_t>* dib = nullptr;
  std::string* reason = nullptr;
  Errors* errors = nullptr;
  char message[JMSG_LENGTH_MAX] = {};
};

std::string Size(std::int64_t w, std::int64_t h) {
  return std::to_string(w) + " x " + std::to_string(h);
}

// Sizes the packed DIB for a width x rows 24-bit picture; false when
// there is no memory for it.
bool MakeDib(const Sink* sink, dib::format::PackedLayout* layout) {
  layout->width = sink->width;
  layout->height = sink->rows;
  layout->bits = 24;
  layout->entries = 0;
  try {
    sink->dib->assign(static_cast<std::size_t>(layout->size()), 0);
  } catch (const std::bad_alloc&) {
    return false;
  }
  dib::format::WritePackedHeader(*layout, sink->xPelsPerMeter,
                                 sink->yPelsPerMeter, sink->dib->data());
  return true;
}

// False with sink->reason set (or sink->message, libjpeg's words) when the
// stream does not decode into the picture the header claims.
bool Run(const std::uint8_t* data, std::size_t size, Sink* sink) {
  jpeg_decompress_struct info{};
  info.err = jpeg_std_error(&sink->errors->manager);
  sink->errors->manager.error_exit = ErrorExit;
  sink->errors->manager.emit_message = EmitMessage;
  sink->errors->manager.output_message = OutputMessage;
  if (setjmp(sink->errors->jump) != 0) {
    info.err->format_message(reinterpret_cast<j_common_ptr>(&info),
                             sink->message);
    jpeg_destroy_decompress(&info);
    return false;
  }
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, data, static_cast<unsigned long>(size));
  jpeg_read_header(&info, TRUE);
  if (info.image_width != sink->width || info.image_height != sink->rows) {
    *sink->reason = "the JPEG image inside the DIB is " +
                    Size(info.image_width, info.image_height) +
                    ", the header says " + Size(sink->width, sink->rows) +
                    "; the file is damaged";
    jpeg_destroy_decompress(&info);
    return false;
  }
  if (info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK) {
    *sink->reason =
        "a CMYK JPEG image inside the DIB, which dibtool does not convert to "
        "RGB; convert it with a program that reads CMYK JPEG";
    jpeg_destroy_decompress(&info);
    return false;
  }
  // libjpeg-turbo writes blue, green, red, the DIB's order, and turns
  // greyscale into it too.
  info.out_color_space = JCS_EXT_BGR;
  jpeg_start_decompress(&info);
  dib::format::PackedLayout layout;
  if (!MakeDib(sink, &layout)) {
    *sink->reason = "not enough memory for the decoded JPEG image";
    jpeg_destroy_decompress(&info);
    return false;
  }
  while (info.output_scanline < info.output_height) {
    JSAMPROW row = sink->dib->data() + layout.RowOffset(info.output_scanline);
    jpeg_read_scanlines(&info, &row, 1);
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  return true;
}

}  // namespace

JpegDib DecodeJpegToDib(const std::uint8_t* data,
                        std::size_t size,
                        std::int64_t width,
                        std::int64_t rows,
                        std::int32_t xPelsPerMeter,
                        std::int32_t yPelsPerMeter) {
  JpegDib out;
  Errors errors;
  Sink sink;
  sink.width = width;
  sink.rows = rows;
  sink.xPelsPerMeter = xPelsPerMeter;
  sink.yPelsPerMeter = yPelsPerMeter;
  sink.dib = &out.dib;
  sink.reason = &out.reason;
  sink.errors = &errors;
  const bool decoded = Run(data, size, &sink);
  out.truncated = errors.endedEarly;
  if (!decoded) {
    if (out.reason.empty())
      out.reason = std::string(
                       "the JPEG image inside the DIB does not "
                       "decode (libjpeg-turbo: ") +
                   sink.message + "); the file is damaged";
    out.dib.clear();
    return out;
  }
  out.ok = true;
  out.changes.push_back("a JPEG image of " + std::to_string(size) +
                        " bytes inside the DIB, decoded with libjpeg-turbo "
                        "to 24-bit");
  if (errors.warnings > 0) {
    out.changes.push_back(
        std::string("the JPEG data is damaged (libjpeg-turbo: ") +
        errors.firstWarning + (errors.warnings > 1 ? ", and more" : "") +
        "); what it holds is shown");
  }
  return out;
}

}  // namespace dibtool::jpeg
