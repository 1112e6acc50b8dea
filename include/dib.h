/*
 * dib.h: the host boundary of the dib module, in C (C99 and C++ alike).
 *
 * The module reads packed DIB files: a 40-byte BITMAPINFOHEADER at offset 0,
 * the colour table, then bottom-up rows padded to 4 bytes. A host loads it as
 * a shared library (dib.dll on Windows, libdib.so on Linux) and calls the
 * seven exports below. Every record is byte-packed; pointers, function
 * pointers and handles take the native width, every other field the width
 * given here. On 32-bit builds the offsets are those of the original 32-bit
 * module; on 64-bit Linux the pointers grow to 8 bytes and the fields behind
 * them move accordingly.
 *
 * On Windows include <windows.h> first (this header includes it too); on
 * Linux the kernel functions a host needs to make a FileRecord come from
 * winkernel.h, which this header includes.
 */
#ifndef DIB_H
#define DIB_H

#include <stdint.h>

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

#ifdef __cplusplus
}
#endif

#endif /* DIB_H */
