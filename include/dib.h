/*
 * dib.h: the host boundary of the dib module, in C (C99 and C++ alike).
 *
 * The module reads packed DIB files: a 40-byte BITMAPINFOHEADER at offset 0,
 * the colour table, then bottom-up rows padded to 4 bytes. A host loads it as
 * a shared library (dib.dll on Windows, libdib.so on Linux) and calls the
 * seven exports below. Every record is byte-packed; pointers, function
 * pointers and handles take the native width, every other field the width
 * given here. On 32-bit builds every pointer is 4 bytes and the offsets are
 * the 32-bit ones of the host guide's tables; on 64-bit Linux the pointers
 * grow to 8 bytes and the fields behind them move accordingly.
 *
 * On Windows include <windows.h> first (this header includes it too); on
 * Linux the kernel functions a host needs to make a FileRecord come from
 * winkernel.h, which this header includes.
 */
#ifndef DIB_H
#define DIB_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#ifdef _WIN32
#include <windows.h>
#else
#include "winkernel.h"
#endif

#ifdef __cplusplus
extern "C" {
#endif

#if defined(DIB_BUILDING) && !defined(_WIN32)
#define DIB_API __attribute__((visibility("default")))
#else
#define DIB_API
#endif

/* The exports never throw; C++ hosts see that in their declarations (C++11
 * and later; an older C++ compiler has no noexcept and gets none). */
#if defined(__cplusplus) && \
    (__cplusplus >= 201103L || (defined(_MSVC_LANG) && _MSVC_LANG >= 201103L))
#define DIB_NOEXCEPT noexcept
#else
#define DIB_NOEXCEPT
#endif

#ifndef _WIN32
/* The published Windows DIB structures, little-endian, 40 and 4 bytes. */
typedef struct BITMAPINFOHEADER {
  uint32_t biSize;
  int32_t biWidth;
  int32_t biHeight;
  uint16_t biPlanes;
  uint16_t biBitCount;
  uint32_t biCompression;
  uint32_t biSizeImage;
  int32_t biXPelsPerMeter;
  int32_t biYPelsPerMeter;
  uint32_t biClrUsed;
  uint32_t biClrImportant;
} BITMAPINFOHEADER;

typedef struct RGBQUAD {
  uint8_t rgbBlue;
  uint8_t rgbGreen;
  uint8_t rgbRed;
  uint8_t rgbReserved;
} RGBQUAD;

#define BI_RGB 0u
#define BI_RLE8 1u
#define BI_RLE4 2u
#define BI_BITFIELDS 3u
#endif

/* Status codes: a signed 16-bit value, sign-extended where an export
 * returns 32 bits. 0 is success, every failure is negative. */
#define DIB_OK 0                     /* success */
#define DIB_NOT_READABLE (-1)        /* not a DIB the module reads; no writer */
#define DIB_END_OF_FILE (-39)        /* a read delivered no bytes */
#define DIB_OPEN_FAILED (-43)        /* the file failed to open */
#define DIB_IO_FAILED (-50)          /* a seek, a read or a close failed */
#define DIB_BAD_IMAGE (-501)         /* bad header, rectangle, size or stride */
#define DIB_PROBE_OPEN_FAILED (-504) /* GETBITMAPVALID could not open it */
#define DIB_FILL_OUT_OF_RANGE (-505) /* fill value outside 0..255 */
#define DIB_COMPRESSED (-512)        /* the image is compressed */
#define DIB_NO_MEMORY (-514)         /* a temporary buffer was refused */
#define DIB_BAD_DEPTH (-516)         /* a depth the operation does not handle */
#define DIB_MISMATCH_8 (-527)        /* compression does not fit; 8 bits */
#define DIB_MISMATCH_4 (-528)        /* compression does not fit; 4 bits */
#define DIB_MISMATCH_OTHER (-529)    /* compression does not fit; other depth */

/* The FileRecord is a movable block (GlobalAlloc(GMEM_MOVEABLE, ...)) whose
 * first 4 bytes hold the number of bytes behind them. Offsets below are from
 * the block's first byte; they are the same on every build. */
#define DIB_FILE_RECORD_LENGTH_OFFSET 0 /* int32: bytes behind the prefix */
#define DIB_FILE_RECORD_HANDLE_OFFSET 4 /* int32 HFILE, -1 while closed */
#define DIB_FILE_RECORD_STATUS_OFFSET 8 /* int16 status of the last call */
#define DIB_FILE_RECORD_HOST_OFFSET 10  /* 20 bytes the module never touches */
#define DIB_FILE_RECORD_PATH_OFFSET 30  /* NUL-terminated path */

/* The host's progress function, and the module's forwarding function that
 * READBITMAP and WRITEBITMAP put in its place. */
typedef int32_t (*DibProgressProc)(int32_t userValue, int32_t progress);

#pragma pack(push, 1)

/* Written by GETBITMAPINFO. 10 bytes on every build. */
typedef struct InfoRecord {
  int16_t width;  /* low 16 bits of biWidth */
  int16_t height; /* low 16 bits of biHeight */
  int16_t depth;  /* biBitCount, 4 reported as 8 */
  uint32_t zero;  /* always 0 */
} InfoRecord;

/* The host's image in memory: 26 bytes on 32-bit builds, 38 on 64-bit. */
typedef struct ImageRecord {
  uint8_t* pixels; /* rows bottom-up, stride bytes apart */
  uint16_t left;   /* rectangle, inclusive, from the top-left corner */
  uint16_t top;
  uint16_t right;
  uint16_t bottom;
  uint16_t stride;                /* bytes from one stored row to the next */
  RGBQUAD* colours;               /* receives the colour table */
  uint16_t untouched;             /* the module never touches it */
  uint16_t zeroed;                /* set to 0 by READBITMAP */
  const BITMAPINFOHEADER* header; /* describes the pixels, for zeroimage */
} ImageRecord;

/* 8 bytes on 32-bit builds, 12 on 64-bit. */
typedef struct CallbackRecord {
  DibProgressProc progress;
  int32_t userValue;
} CallbackRecord;

#pragma pack(pop)

DIB_API int32_t LibMain(void* instance) DIB_NOEXCEPT;
DIB_API int32_t GETBITMAPVALID(HGLOBAL fileRecord) DIB_NOEXCEPT;
DIB_API int32_t GETBITMAPINFO(HGLOBAL fileRecord,
                              InfoRecord* info) DIB_NOEXCEPT;
DIB_API int32_t READBITMAP(HGLOBAL fileRecord,
                           ImageRecord* image,
                           CallbackRecord* callbacks) DIB_NOEXCEPT;
DIB_API int32_t GETWRITERCAPABILITY(int32_t a, int32_t b) DIB_NOEXCEPT;
DIB_API int32_t WRITEBITMAP(int32_t a,
                            int32_t b,
                            CallbackRecord* callbacks) DIB_NOEXCEPT;
DIB_API int16_t zeroimage(int32_t fill, ImageRecord* image) DIB_NOEXCEPT;

/* The host's kit: the version of this header, and helpers that make, hold
 * and free a FileRecord and put a status code into words. They are static
 * inline functions over the kernel functions (kernel32's on Windows,
 * libwinkernel's on Linux): the module exports nothing more for them. */

/* The package's version, the project(VERSION) of CMakeLists.txt (a test
 * checks that they agree). Every 0.x keeps the seven exports and the
 * records, and the library's soname .so.0. */
#define DIB_VERSION_MAJOR 0
#define DIB_VERSION_MINOR 1
#define DIB_VERSION_PATCH 0
#define DIB_VERSION_STRING "0.1.0"

/* C89 has no inline keyword; its compilers mostly know one of their own. */
#if defined(__cplusplus) || \
    (defined(__STDC_VERSION__) && __STDC_VERSION__ >= 199901L)
#define DIB_INLINE inline
#elif defined(__GNUC__) || defined(__clang__)
#define DIB_INLINE __inline__
#elif defined(_MSC_VER)
#define DIB_INLINE __inline
#else
#define DIB_INLINE
#endif

/* The null pointer, as C++11 and later spell it. */
#if defined(__cplusplus) && \
    (__cplusplus >= 201103L || (defined(_MSVC_LANG) && _MSVC_LANG >= 201103L))
#define DIB_NULL_ nullptr
#else
#define DIB_NULL_ NULL
#endif

/* Casts that C++ hosts built with -Wold-style-cast accept as well. */
#ifdef __cplusplus
#define DIB_CAST_(type, value) (static_cast<type>(value))
#else
#define DIB_CAST_(type, value) ((type)(value))
#endif

/* A FileRecord for path, closed: a movable, zeroed block of 30 bytes plus
 * the path and its NUL, holding the count of bytes behind the length prefix,
 * fileHandle -1, status 0, 20 zero bytes of the host's own and the path.
 * NULL when path is NULL or the block is refused. */
static DIB_INLINE HGLOBAL DibFileRecordNew(const char* path) {
  const int32_t closed = -1;
  size_t pathBytes;
  int32_t behind;
  HGLOBAL record;
  unsigned char* data;
  if (path == DIB_NULL_)
    return DIB_NULL_;
  pathBytes = strlen(path) + 1;
  /* The length prefix is a signed 32-bit count. */
  if (pathBytes > DIB_CAST_(size_t, 0x7FFFFFFF) - DIB_FILE_RECORD_PATH_OFFSET)
    return DIB_NULL_;
  behind = DIB_CAST_(int32_t, DIB_FILE_RECORD_PATH_OFFSET - 4 + pathBytes);
  record = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT,
                       DIB_FILE_RECORD_PATH_OFFSET + pathBytes);
  if (record == DIB_NULL_)
    return DIB_NULL_;
  data = DIB_CAST_(unsigned char*, GlobalLock(record));
  if (data == DIB_NULL_) {
    GlobalFree(record);
    return DIB_NULL_;
  }
  memcpy(data + DIB_FILE_RECORD_LENGTH_OFFSET, &behind, 4);
  memcpy(data + DIB_FILE_RECORD_HANDLE_OFFSET, &closed, 4);
  memcpy(data + DIB_FILE_RECORD_PATH_OFFSET, path, pathBytes);
  GlobalUnlock(record);
  return record;
}

/* What the kit asks of a record before it reads or writes a field, as the
 * module does: the block's own size (GlobalSize, never the length prefix)
 * must hold fileHandle and status, its first 10 bytes. */
#define DIB_FILE_RECORD_FIELDS_END_ (DIB_FILE_RECORD_STATUS_OFFSET + 2)

/* The fileHandle field: the open HFILE, or -1 when the record is closed (and
 * for a DIB_NULL_ record, one that cannot be locked or one shorter than 10
 * bytes). The module takes a record for closed when the low 16 bits of its
 * fileHandle are 0xFFFF, so such a value reads as -1 here too. */
static DIB_INLINE int32_t DibFileRecordHandle(HGLOBAL record) {
  int32_t handle = -1;
  const unsigned char* data;
  if (record == DIB_NULL_ || GlobalSize(record) < DIB_FILE_RECORD_FIELDS_END_)
    return -1;
  data = DIB_CAST_(const unsigned char*, GlobalLock(record));
  if (data == DIB_NULL_)
    return -1;
  memcpy(&handle, data + DIB_FILE_RECORD_HANDLE_OFFSET, 4);
  GlobalUnlock(record);
  if ((DIB_CAST_(uint32_t, handle) & 0xFFFFu) == 0xFFFFu)
    return -1;
  return handle;
}

/* Stores handle and status in the record; 0 when it cannot be locked or is
 * shorter than 10 bytes. */
static DIB_INLINE int DibFileRecordStore_(HGLOBAL record,
                                          int32_t handle,
                                          int16_t status) {
  unsigned char* data;
  if (GlobalSize(record) < DIB_FILE_RECORD_FIELDS_END_)
    return 0;
  data = DIB_CAST_(unsigned char*, GlobalLock(record));
  if (data == DIB_NULL_)
    return 0;
  memcpy(data + DIB_FILE_RECORD_HANDLE_OFFSET, &handle, 4);
  memcpy(data + DIB_FILE_RECORD_STATUS_OFFSET, &status, 2);
  GlobalUnlock(record);
  return 1;
}

/* Opens the record's file to read, exclusively, and keeps the handle in the
 * record: GETBITMAPVALID, GETBITMAPINFO and READBITMAP then read through it
 * and leave it open (at offset 0), and no other open of the file through the
 * kernel functions succeeds until DibFileRecordRelease. A record that holds
 * a handle already keeps it. DIB_OK, or DIB_OPEN_FAILED: with status -43 in
 * the record and fileHandle -1 when the open fails, and with nothing
 * written when the block is shorter than 10 bytes or holds no NUL after the
 * path's start at byte 30 (the module refuses such a record alike). */
static DIB_INLINE int32_t DibFileRecordHold(HGLOBAL record) {
  const char* data;
  size_t size;
  int32_t handle;
  if (record == DIB_NULL_)
    return DIB_OPEN_FAILED;
  if (DibFileRecordHandle(record) != -1)
    return DIB_OK;
  size = GlobalSize(record);
  if (size <= DIB_FILE_RECORD_PATH_OFFSET)
    return DIB_OPEN_FAILED;
  data = DIB_CAST_(const char*, GlobalLock(record));
  if (data == DIB_NULL_)
    return DIB_OPEN_FAILED;
  /* _lopen reads the path up to its NUL, which must lie inside the block. */
  if (memchr(data + DIB_FILE_RECORD_PATH_OFFSET, 0,
             size - DIB_FILE_RECORD_PATH_OFFSET) == DIB_NULL_) {
    GlobalUnlock(record);
    return DIB_OPEN_FAILED;
  }
  handle =
      _lopen(data + DIB_FILE_RECORD_PATH_OFFSET, OF_READ | OF_SHARE_EXCLUSIVE);
  GlobalUnlock(record);
  /* A handle whose low 16 bits are 0xFFFF would read as closed to the
   * module, which would then open the file anew in each call and leave the
   * host's handle unused: it is given back. */
  if (handle != -1 && (DIB_CAST_(uint32_t, handle) & 0xFFFFu) == 0xFFFFu) {
    _lclose(handle);
    handle = -1;
  }
  if (handle == -1) {
    DibFileRecordStore_(record, -1, DIB_CAST_(int16_t, DIB_OPEN_FAILED));
    return DIB_OPEN_FAILED;
  }
  if (!DibFileRecordStore_(record, handle, DIB_CAST_(int16_t, DIB_OK))) {
    _lclose(handle);
    return DIB_OPEN_FAILED;
  }
  return DIB_OK;
}

/* Closes the handle the record holds and marks it closed: DIB_OK (also for
 * a record that is closed already, or too short to hold a handle), or
 * DIB_IO_FAILED when the close fails; the handle then stays in the record,
 * as after a failed close of the module's. */
static DIB_INLINE int32_t DibFileRecordRelease(HGLOBAL record) {
  const int32_t handle = DibFileRecordHandle(record);
  if (handle == -1)
    return DIB_OK;
  if (_lclose(handle) != 0) {
    DibFileRecordStore_(record, handle, DIB_CAST_(int16_t, DIB_IO_FAILED));
    return DIB_IO_FAILED;
  }
  DibFileRecordStore_(record, -1, DIB_CAST_(int16_t, DIB_OK));
  return DIB_OK;
}

/* Frees a record: closes a handle it still holds (the host's own, or one
 * whose close failed in the module), then frees the block. DIB_NULL_ is a
 * no-op. */
static DIB_INLINE void DibFileRecordFree(HGLOBAL record) {
  int32_t handle;
  if (record == DIB_NULL_)
    return;
  handle = DibFileRecordHandle(record);
  if (handle != -1)
    _lclose(handle);
  GlobalFree(record);
}

/* Every status code of this header in words, for messages; "unknown
 * status" for any other value. */
static DIB_INLINE const char* DibStatusText(int32_t status) {
  switch (status) {
    case DIB_OK:
      return "success";
    case DIB_NOT_READABLE:
      return "not a DIB the module reads";
    case DIB_END_OF_FILE:
      return "end of file: a read delivered no bytes";
    case DIB_OPEN_FAILED:
      return "the file failed to open";
    case DIB_IO_FAILED:
      return "a seek, a read or a close failed";
    case DIB_BAD_IMAGE:
      return "no pixels or header, a bound outside the image, or a stride "
             "too small";
    case DIB_PROBE_OPEN_FAILED:
      return "the file failed to open";
    case DIB_FILL_OUT_OF_RANGE:
      return "fill value outside 0..255";
    case DIB_COMPRESSED:
      return "the image is compressed";
    case DIB_NO_MEMORY:
      return "memory for a temporary buffer was refused";
    case DIB_BAD_DEPTH:
      return "a bit depth the operation does not handle";
    case DIB_MISMATCH_8:
      return "RLE4 compression on an 8-bit image";
    case DIB_MISMATCH_4:
      return "RLE8 compression on a 4-bit image";
    case DIB_MISMATCH_OTHER:
      return "RLE compression on an image of neither 4 nor 8 bits";
    default:
      return "unknown status";
  }
}

/* The kit's own macros end here; hosts see only the names above. */
#undef DIB_FILE_RECORD_FIELDS_END_
#undef DIB_NULL_
#undef DIB_CAST_
#undef DIB_INLINE

#ifdef __cplusplus
}
#endif

#endif /* DIB_H */
