// records.h: the records that cross the host boundary, as dib.h declares
// them, with every offset pinned for 4-byte and 8-byte pointers, and the
// FileRecord's field offsets. The module is built against the public header
// so that the two cannot drift apart. Part of the module's common types:
// includes nothing of the module but dib.h.
#pragma once

#include <cstddef>

#include "dib.h"

namespace dib {

inline constexpr bool k32 = sizeof(void*) == 4;

static_assert(sizeof(BITMAPINFOHEADER) == 40);
static_assert(offsetof(BITMAPINFOHEADER, biWidth) == 4);
static_assert(offsetof(BITMAPINFOHEADER, biHeight) == 8);
static_assert(offsetof(BITMAPINFOHEADER, biPlanes) == 12);
static_assert(offsetof(BITMAPINFOHEADER, biBitCount) == 14);
static_assert(offsetof(BITMAPINFOHEADER, biCompression) == 16);
static_assert(offsetof(BITMAPINFOHEADER, biSizeImage) == 20);
static_assert(offsetof(BITMAPINFOHEADER, biXPelsPerMeter) == 24);
static_assert(offsetof(BITMAPINFOHEADER, biYPelsPerMeter) == 28);
static_assert(offsetof(BITMAPINFOHEADER, biClrUsed) == 32);
static_assert(offsetof(BITMAPINFOHEADER, biClrImportant) == 36);
static_assert(sizeof(RGBQUAD) == 4);

static_assert(offsetof(InfoRecord, width) == 0);
static_assert(offsetof(InfoRecord, height) == 2);
static_assert(offsetof(InfoRecord, depth) == 4);
static_assert(offsetof(InfoRecord, zero) == 6);
static_assert(sizeof(InfoRecord) == 10);

static_assert(offsetof(ImageRecord, pixels) == 0);
static_assert(offsetof(ImageRecord, left) == (k32 ? 4 : 8));
static_assert(offsetof(ImageRecord, top) == (k32 ? 6 : 10));
static_assert(offsetof(ImageRecord, right) == (k32 ? 8 : 12));
static_assert(offsetof(ImageRecord, bottom) == (k32 ? 10 : 14));
static_assert(offsetof(ImageRecord, stride) == (k32 ? 12 : 16));
static_assert(offsetof(ImageRecord, colours) == (k32 ? 14 : 18));
static_assert(offsetof(ImageRecord, untouched) == (k32 ? 18 : 26));
static_assert(offsetof(ImageRecord, zeroed) == (k32 ? 20 : 28));
static_assert(offsetof(ImageRecord, header) == (k32 ? 22 : 30));
static_assert(sizeof(ImageRecord) == (k32 ? 26 : 38));

static_assert(offsetof(CallbackRecord, progress) == 0);
static_assert(offsetof(CallbackRecord, userValue) == (k32 ? 4 : 8));
static_assert(sizeof(CallbackRecord) == (k32 ? 8 : 12));

// The FileRecord's fields, from the start of the data that BlockLock
// returns (the block's offset minus the 4-byte length prefix).
inline constexpr std::size_t kRecordPrefix = 4;
inline constexpr std::size_t kHandleField =
    DIB_FILE_RECORD_HANDLE_OFFSET - kRecordPrefix;
inline constexpr std::size_t kStatusField =
    DIB_FILE_RECORD_STATUS_OFFSET - kRecordPrefix;
inline constexpr std::size_t kPathField =
    DIB_FILE_RECORD_PATH_OFFSET - kRecordPrefix;
static_assert(kHandleField == 0 && kStatusField == 4 && kPathField == 26);

}  // namespace dib
