// exports.cpp: the seven entry points. Each unpacks its arguments, calls one
// worker and converts its Status for the host (ToHost, ToHost16); none of them
// keeps state beyond the saved progress callback (callback.cpp).
#include "common/narrow.h"
#include "common/records.h"
#include "common/status.h"
#include "dib.h"
#include "dib/header.h"
#include "dib/transfer.h"
#include "edit/fill.h"
#include "interface/callback.h"

extern "C" {

DIB_API int32_t LibMain(void* /*instance*/) noexcept {
  return 1;
}

DIB_API int32_t GETBITMAPVALID(HGLOBAL fileRecord) noexcept {
  return dib::ToHost(dib::read::GetBitmapValid(fileRecord));
}

DIB_API int32_t GETBITMAPINFO(HGLOBAL fileRecord, InfoRecord* info) noexcept {
  return dib::ToHost(dib::read::GetBitmapInfo(fileRecord, info));
}

DIB_API int32_t READBITMAP(HGLOBAL fileRecord,
                           ImageRecord* image,
                           CallbackRecord* callbacks) noexcept {
  dib::SubstituteCallback(callbacks);
  return dib::ToHost(dib::read::ReadBitmap(fileRecord, image, callbacks));
}

// The module offers no writer: 0 whatever the arguments hold.
DIB_API int32_t GETWRITERCAPABILITY(int32_t /*a*/, int32_t /*b*/) noexcept {
  return 0;
}

// Writing is refused; only the callback substitution happens (none for a
// null callback record).
DIB_API int32_t WRITEBITMAP(int32_t /*a*/,
                            int32_t /*b*/,
                            CallbackRecord* callbacks) noexcept {
  dib::SubstituteCallback(callbacks);
  return dib::ToHost(dib::Status::NotReadable);
}

DIB_API int16_t zeroimage(int32_t fill, ImageRecord* image) noexcept {
  return dib::ToHost16(dib::edit::ZeroImage(dib::SignExtend16(fill), image));
}

}  // extern "C"
