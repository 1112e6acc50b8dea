/*
 * c_host.c: a host in plain C99 that knows the module only through dib.h.
 * It loads the module at run time (dlopen on Linux, LoadLibrary on Windows),
 * finds the seven exports by their undecorated names (on Windows also by
 * ordinal, 1 to 7 in the export order), and calls every one of them on a
 * small DIB it writes itself, making its FileRecord with the kernel's
 * GlobalAlloc as any host does. Exit status 0 when every check holds.
 *
 *   c_host MODULE SCRATCH_DIR
 */
#define _POSIX_C_SOURCE 200809L

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "dib.h"
#include "tests/support/c_expect.h"

#ifndef _WIN32
#include <dlfcn.h>
#endif

/* Calls a loaded module through function pointers and compares its answers with known values. main
   checks the record layouts, loads the module and resolves every pointer before the first call.
   The later steps build on each other: the callback record is rewritten by the module and then
   called through, and the pixels that READBITMAP delivers are the ground on which zeroimage's fill
   is checked. A failed setup step returns at once, while the tally in failures decides the exit
   status at the end. */
typedef int32_t (*LibMainFn)(void*);
typedef int32_t (*GetBitmapValidFn)(HGLOBAL);
typedef int32_t (*GetBitmapInfoFn)(HGLOBAL, InfoRecord*);
typedef int32_t (*ReadBitmapFn)(HGLOBAL, ImageRecord*, CallbackRecord*);
typedef int32_t (*GetWriterCapabilityFn)(int32_t, int32_t);
typedef int32_t (*WriteBitmapFn)(int32_t, int32_t, CallbackRecord*);
typedef int16_t (*ZeroImageFn)(int32_t, ImageRecord*);

/* The export order of the module: ordinal i + 1 is kNames[i]. */
static const char* const kNames[7] = {
    "GETBITMAPINFO", "GETBITMAPVALID", "GETWRITERCAPABILITY",
    "LibMain",       "READBITMAP",     "WRITEBITMAP",
    "zeroimage"};

#ifdef _WIN32
typedef HMODULE Module;

/* CTest hands over host paths; Wine shows the host's root as drive Z:. */
static void NativePath(const char* in, char* out, size_t size) {
  size_t i = 0;
  size_t o = 0;
  /* Only an absolute host path gets the drive, so /tmp/x becomes Z:\tmp\x; a relative one just has
     its slashes turned. The size test keeps room for the two letters and the terminator. */
  if (in[0] == '/' && size > 2) {
    out[o++] = 'Z';
    out[o++] = ':';
  }
  /* Stops one short of size so that the terminator fits; a longer path is cut off. */
  for (; in[i] != '\0' && o + 1 < size; ++i)
    out[o++] = in[i] == '/' ? '\\' : in[i];
  out[o] = '\0';
}
static Module Load(const char* path) {
  return LoadLibraryA(path);
}
static void Unload(Module m) {
  FreeLibrary(m);
}
/* Function pointers are copied, not cast, so that C99 -pedantic holds. */
static int Find(Module m, const char* name, void* fn, size_t size) {
  FARPROC p = GetProcAddress(m, name);
  /* fn is the address of the caller's pointer variable, so the sizes must agree or the copy would
     overrun it or leave part of it unset. */
  if (p == NULL || size != sizeof p)
    return 0;
  memcpy(fn, &p, sizeof p);
  return 1;
}
static const char kSeparator = '\\';
#else
typedef void* Module;

static void NativePath(const char* in, char* out, size_t size) {
  snprintf(out, size, "%s", in);
}
static Module Load(const char* path) {
  /* RTLD_NOW makes unresolved functions fail the load here instead of at some later call;
     RTLD_LOCAL keeps the module's symbols from serving libraries loaded after it. */
  return dlopen(path, RTLD_NOW | RTLD_LOCAL);
}
static void Unload(Module m) {
  dlclose(m);
}
/* Returns 1 with the pointer stored through fn, or 0 with it untouched. ISO C has no cast from
   dlsym's void* to a function pointer, hence the copy of its bytes. */
static int Find(Module m, const char* name, void* fn, size_t size) {
  void* p = dlsym(m, name);
  if (p == NULL || size != sizeof p)
    return 0;
  memcpy(fn, &p, sizeof p);
  return 1;
}
static const char kSeparator = '/';
#endif

/* Shifting makes the result independent of the host's byte order: 40 in four bytes is 28 00 00 00
   in hex. bytes must not exceed 4, as a shift by 32 is undefined. */
static void PutLE(uint8_t* p, uint32_t v, int bytes) {
  int i;
  for (i = 0; i < bytes; ++i)
    p[i] = (uint8_t)(v >> (8 * i));
}

/* An 8-bit DIB, 4 x 2, two colours: header, table, then rows bottom-up. */
enum {
  kWidth = 4,
  kHeight = 2,
  /* Four 8-bit pixels fill exactly the multiple of four bytes that a DIB row needs, so there is no
     padding. With two 4-byte colours the file comes to 40 + 8 + 8 = 56 bytes. */
  kStride = 4,
  kTable = 8,
  kFileBytes = 40 + kTable + kHeight * kStride
};

static void MakeDib(uint8_t* file) {
  int i;
  /* Header fields not set below stay zero, among them biCompression, where zero means
     uncompressed. */
  memset(file, 0, kFileBytes);
  PutLE(file + 0, 40, 4);
  PutLE(file + 4, kWidth, 4);
  PutLE(file + 8, kHeight, 4);
  PutLE(file + 12, 1, 2);
  PutLE(file + 14, 8, 2);
  PutLE(file + 32, 2, 4); /* biClrUsed: two entries */
  /* Gives the 16 bytes after the header distinct values, so a shifted or swapped byte shows up:
     byte 40 is 283 modulo 256 = 27, and byte 48, the first pixel, is 83. The value 9 does not
     occur, which the zeroimage check relies on. */
  for (i = 40; i < kFileBytes; ++i)
    file[i] = (uint8_t)(i * 7 + 3);
}

/* A FileRecord made with the kit, the host's 20 bytes then given a
 * pattern the module must leave alone. */
static HGLOBAL MakeRecord(const char* path) {
  HGLOBAL block = DibFileRecordNew(path);
  uint8_t* p;
  if (block == NULL)
    return NULL;
  /* The pointer is used only between lock and unlock; the caller gets the handle and has to free
     it. */
  p = (uint8_t*)GlobalLock(block);
  memset(p + DIB_FILE_RECORD_HOST_OFFSET, 0x5A, 20);
  GlobalUnlock(block);
  return block;
}

/* HostProgress leaves its last arguments here, where main reads them to see what the module passed
   on. */
static int32_t progressUser = 0;
static int32_t progressValue = 0;
static int32_t HostProgress(int32_t user, int32_t progress) {
  progressUser = user;
  progressValue = progress;
  /* An unusual value, so that a caller seeing it knows the result came from here. */
  return 4321;
}

/* The layout a C compiler gives dib.h: a C host relies on it. */
static void CheckLayout(void) {
  /* The records are packed, so only pointer size moves the offsets. ImageRecord holds three
     pointers: 26 bytes with 4-byte pointers, 26 + 3 * 4 = 38 with 8-byte ones. Natural alignment
     would pad the 64-bit CallbackRecord from 12 to 16. */
  const int k32 = sizeof(void*) == 4;
  EXPECT_EQ(sizeof(InfoRecord), 10, "sizeof InfoRecord");
  EXPECT_EQ(offsetof(InfoRecord, zero), 6, "InfoRecord.zero");
  EXPECT_EQ(sizeof(ImageRecord), k32 ? 26 : 38, "sizeof ImageRecord");
  EXPECT_EQ(offsetof(ImageRecord, left), k32 ? 4 : 8, "ImageRecord.left");
  EXPECT_EQ(offsetof(ImageRecord, stride), k32 ? 12 : 16, "ImageRecord.stride");
  EXPECT_EQ(offsetof(ImageRecord, colours), k32 ? 14 : 18,
            "ImageRecord.colours");
  EXPECT_EQ(offsetof(ImageRecord, untouched), k32 ? 18 : 26,
            "ImageRecord.untouched");
  EXPECT_EQ(offsetof(ImageRecord, zeroed), k32 ? 20 : 28, "ImageRecord.zeroed");
  EXPECT_EQ(offsetof(ImageRecord, header), k32 ? 22 : 30, "ImageRecord.header");
  EXPECT_EQ(sizeof(CallbackRecord), k32 ? 8 : 12, "sizeof CallbackRecord");
  EXPECT_EQ(offsetof(CallbackRecord, userValue), k32 ? 4 : 8,
            "CallbackRecord.userValue");
  EXPECT_EQ(sizeof(BITMAPINFOHEADER), 40, "sizeof BITMAPINFOHEADER");
}

int main(int argc, char** argv) {
  char modulePath[1024];
  char scratch[1024];
  /* The 32 extra bytes cover the separator, the longer file name (18 characters) and the
     terminator, so no scratch path that fits is cut here. */
  char dibPath[sizeof scratch + 32];
  char missingPath[sizeof scratch + 32];
  uint8_t file[kFileBytes];
  Module module;
  LibMainFn libMain;
  GetBitmapValidFn getBitmapValid;
  GetBitmapInfoFn getBitmapInfo;
  ReadBitmapFn readBitmap;
  GetWriterCapabilityFn getWriterCapability;
  WriteBitmapFn writeBitmap;
  ZeroImageFn zeroImage;
  FILE* out;
  HGLOBAL record;
  HGLOBAL missing;
  InfoRecord info;
  ImageRecord image;
  CallbackRecord callbacks;
  BITMAPINFOHEADER header;
  uint8_t pixels[kHeight * kStride];
  uint8_t colours[kTable];
  int i;

  if (argc != 3) {
    fprintf(stderr, "usage: %s MODULE SCRATCH_DIR\n", argv[0]);
    return 2;
  }
  NativePath(argv[1], modulePath, sizeof modulePath);
  NativePath(argv[2], scratch, sizeof scratch);
  snprintf(dibPath, sizeof dibPath, "%s%cc_host.dib", scratch, kSeparator);
  snprintf(missingPath, sizeof missingPath, "%s%cc_host_missing.dib", scratch,
           kSeparator);
  CheckLayout();

  module = Load(modulePath);
  if (module == NULL) {
    fprintf(stderr, "cannot load %s\n", modulePath);
    return 1;
  }
  /* The first name not found ends the chain and the program, so no pointer is called before all
     seven are set. */
  if (!Find(module, "LibMain", &libMain, sizeof libMain) ||
      !Find(module, "GETBITMAPVALID", &getBitmapValid, sizeof getBitmapValid) ||
      !Find(module, "GETBITMAPINFO", &getBitmapInfo, sizeof getBitmapInfo) ||
      !Find(module, "READBITMAP", &readBitmap, sizeof readBitmap) ||
      !Find(module, "GETWRITERCAPABILITY", &getWriterCapability,
            sizeof getWriterCapability) ||
      !Find(module, "WRITEBITMAP", &writeBitmap, sizeof writeBitmap) ||
      !Find(module, "zeroimage", &zeroImage, sizeof zeroImage)) {
    fprintf(stderr, "an export is missing from %s\n", modulePath);
    return 1;
  }
#ifdef _WIN32
  /* The ordinals: a host may import by number. */
  for (i = 0; i < 7; ++i) {
    /* MAKEINTRESOURCEA packs a number into the name argument, which GetProcAddress then takes as
       an ordinal. Equal addresses tie each ordinal to its place in kNames. */
    FARPROC byOrdinal = GetProcAddress(module, MAKEINTRESOURCEA(i + 1));
    FARPROC byName = GetProcAddress(module, kNames[i]);
    if (byOrdinal == NULL || byOrdinal != byName) {
      ++failures;
      fprintf(stderr, "ordinal %d is not %s\n", i + 1, kNames[i]);
    }
  }
  EXPECT_TRUE(GetProcAddress(module, MAKEINTRESOURCEA(8)) == NULL,
              "an eighth ordinal exists");
#else
  (void)kNames;
#endif

  EXPECT_EQ(libMain(NULL), 1, "LibMain(NULL)");
  EXPECT_EQ(libMain(&module), 1, "LibMain(instance)");
  EXPECT_EQ(getWriterCapability(0, 0), 0, "GETWRITERCAPABILITY(0, 0)");
  EXPECT_EQ(getWriterCapability(5, -9), 0, "GETWRITERCAPABILITY(5, -9)");

  callbacks.progress = HostProgress;
  callbacks.userValue = 0x1234;
  /* The call is expected to return -1 and still to replace the function in the record. */
  EXPECT_EQ(writeBitmap(1, 2, &callbacks), -1, "WRITEBITMAP");
  EXPECT_TRUE(callbacks.progress != NULL && callbacks.progress != HostProgress,
              "WRITEBITMAP left the host's function in the record");
  /* Without a replacement the calls below would reach HostProgress directly, or a null pointer,
     and prove nothing about forwarding. */
  if (callbacks.progress != NULL && callbacks.progress != HostProgress) {
    /* The 99 must not arrive: HostProgress should see the record's 0x1234. The progress 0xFFFF
       should arrive as -1, its low 16 bits read as a signed number. */
    EXPECT_EQ(callbacks.progress(99, 0xFFFF), 4321, "forwarded result");
    EXPECT_EQ(progressUser, 0x1234, "forwarded user value");
    EXPECT_EQ(progressValue, -1, "forwarded progress");
  }

  MakeDib(file);
  out = fopen(dibPath, "wb");
  if (out == NULL || fwrite(file, 1, sizeof file, out) != sizeof file) {
    fprintf(stderr, "cannot write %s\n", dibPath);
    return 1;
  }
  /* Closing flushes stdio's buffer, so the module finds all 56 bytes when it opens the file by its
     path. */
  fclose(out);
  record = MakeRecord(dibPath);
  /* Nothing here creates this file; the record serves the open failure below. */
  missing = MakeRecord(missingPath);
  if (record == NULL || missing == NULL) {
    fprintf(stderr, "GlobalAlloc refused a FileRecord\n");
    return 1;
  }

  EXPECT_EQ(getBitmapValid(record), 0, "GETBITMAPVALID");
  EXPECT_EQ(getBitmapValid(missing), DIB_PROBE_OPEN_FAILED,
            "GETBITMAPVALID of a missing file");

  /* A nonzero fill exposes a field the module fails to write, above all zero, which would pass
     unnoticed in a cleared record. */
  memset(&info, 0x77, sizeof info);
  EXPECT_EQ(getBitmapInfo(record, &info), 0, "GETBITMAPINFO");
  EXPECT_EQ(info.width, kWidth, "InfoRecord.width");
  EXPECT_EQ(info.height, kHeight, "InfoRecord.height");
  EXPECT_EQ(info.depth, 8, "InfoRecord.depth");
  EXPECT_EQ(info.zero, 0, "InfoRecord.zero");

  memset(pixels, 0, sizeof pixels);
  memset(colours, 0, sizeof colours);
  memset(&image, 0, sizeof image);
  image.pixels = pixels;
  image.stride = kStride;
  image.colours = (RGBQUAD*)(void*)colours;
  /* Both fields start nonzero so that the two outcomes can be told apart: this one has to survive
     the call, the next has to be cleared by it. */
  image.untouched = 0xBEEF;
  image.zeroed = 0xFFFF;
  /* WRITEBITMAP has replaced this pointer, so it is set again; otherwise the check after
     READBITMAP would hold even if that call substituted nothing. */
  callbacks.progress = HostProgress;
  callbacks.userValue = 7;
  EXPECT_EQ(readBitmap(record, &image, &callbacks), 0, "READBITMAP");
  for (i = 0; i < kTable; ++i)
    EXPECT_EQ(colours[i], file[40 + i], "colour-table byte");
  /* Rows are expected in file order, bottom-up, so the buffer is compared straight with the bytes
     from offset 48. */
  for (i = 0; i < kHeight * kStride; ++i)
    EXPECT_EQ(pixels[i], file[40 + kTable + i], "pixel byte");
  EXPECT_EQ(image.untouched, 0xBEEF, "ImageRecord.untouched");
  EXPECT_EQ(image.zeroed, 0, "ImageRecord.zeroed");
  EXPECT_TRUE(callbacks.progress != HostProgress,
              "READBITMAP left the host's function in the record");
  EXPECT_EQ(DibFileRecordHandle(record), -1, "fileHandle after the calls");

  /* A null callback record is no substitution: the picture is read all the
   * same, and the record substituted above still reaches HostProgress with
   * its user value. */
  memset(pixels, 0, sizeof pixels);
  /* With the buffers cleared, matching pixels must come from the second read and not be left over
     from the first. */
  memset(colours, 0, sizeof colours);
  EXPECT_EQ(readBitmap(record, &image, NULL), 0, "READBITMAP(NULL callbacks)");
  for (i = 0; i < kHeight * kStride; ++i)
    EXPECT_EQ(pixels[i], file[40 + kTable + i], "pixel byte, NULL callbacks");
  EXPECT_EQ(writeBitmap(1, 2, NULL), -1, "WRITEBITMAP(NULL callbacks)");
  if (callbacks.progress != NULL && callbacks.progress != HostProgress) {
    /* Cleared first, so that a 7 below can only come from this call, which itself passes 0 as the
       user value. */
    progressUser = 0;
    EXPECT_EQ(callbacks.progress(0, 1), 4321,
              "forwarded result after NULL callbacks");
    EXPECT_EQ(progressUser, 7, "user value kept over NULL callbacks");
  }

  /* Image row 0 is stored last: fill its columns 1..2 with 9. */
  memset(&header, 0, sizeof header);
  header.biSize = 40;
  header.biWidth = kWidth;
  header.biHeight = kHeight;
  header.biPlanes = 1;
  header.biBitCount = 8;
  image.header = &header;
  /* The bounds are inclusive: columns 1 to 2 are two pixels, and top = bottom = 0 is one row. */
  image.left = 1;
  image.right = 2;
  image.top = 0;
  image.bottom = 0;
  EXPECT_EQ(zeroImage(9, &image), 0, "zeroimage");
  for (i = 0; i < kHeight * kStride; ++i) {
    /* In a bottom-up buffer of two rows, image row 0 starts at byte 4, so the filled pixels are
       bytes 5 and 6. Every other byte must still equal the file's. */
    const int filled = i == kStride + 1 || i == kStride + 2;
    EXPECT_EQ(pixels[i], filled ? 9 : file[40 + kTable + i],
              "pixel after zeroimage");
  }
  /* An 8-bit pixel holds at most 255, so 256 is the first value to be refused. */
  EXPECT_EQ(zeroImage(256, &image), DIB_FILL_OUT_OF_RANGE, "zeroimage(256)");

  /* GlobalFree returns NULL on success and the handle itself on failure. */
  EXPECT_TRUE(GlobalFree(record) == NULL, "GlobalFree(record)");
  EXPECT_TRUE(GlobalFree(missing) == NULL, "GlobalFree(missing)");
  remove(dibPath);
  /* Comes after the last call, because the pointers that Find stored lead into the module's code. */
  Unload(module);

  if (failures != 0) {
    fprintf(stderr, "%d check(s) failed\n", failures);
    return 1;
  }
  printf("c_host: every export answered as expected\n");
  return 0;
}
