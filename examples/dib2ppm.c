/*
 * dib2ppm: converts a packed DIB file to a binary PPM (P6) through the dib
 * module, calling its exports as any host does: LibMain, GETBITMAPVALID,
 * GETBITMAPINFO, then READBITMAP into buffers sized from GETBITMAPINFO's
 * report. It links the module directly (dib::dib); the FileRecord comes
 * from GlobalAlloc: kernel32's on Windows, the stand-in's on Linux.
 *
 *   dib2ppm IN.dib OUT.ppm
 */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#ifdef _WIN32
#include <windows.h>
#endif
#include "dib.h"

/* Every status code of dib.h, in words. */
static const char* StatusText(int32_t status) {
  switch (status) {
    case DIB_OK:
      return "success";
    case DIB_NOT_READABLE:
      return "not a DIB the module reads";
    case DIB_END_OF_FILE:
      return "end of file";
    case DIB_OPEN_FAILED:
      return "the file failed to open";
    case DIB_IO_FAILED:
      return "a seek, a read or a close failed";
    case DIB_BAD_IMAGE:
      return "bad image record";
    case DIB_PROBE_OPEN_FAILED:
      return "the file failed to open";
    case DIB_FILL_OUT_OF_RANGE:
      return "fill value outside 0..255";
    case DIB_COMPRESSED:
      return "the image is compressed";
    case DIB_NO_MEMORY:
      return "out of memory";
    case DIB_BAD_DEPTH:
      return "a depth the operation does not handle";
    case DIB_MISMATCH_8:
      return "RLE4 compression on an 8-bit image";
    case DIB_MISMATCH_4:
      return "RLE8 compression on a 4-bit image";
    case DIB_MISMATCH_OTHER:
      return "RLE compression on a 1- or 24-bit image";
    default:
      return "unknown status";
  }
}

/* A FileRecord: a movable block whose first 4 bytes count the bytes behind
 * them, with the file's handle at 4 (-1: closed) and its path at 30. */
static HGLOBAL MakeFileRecord(const char* path) {
  const size_t pathBytes = strlen(path) + 1;
  const size_t total = DIB_FILE_RECORD_PATH_OFFSET + pathBytes;
  const int32_t behind = (int32_t)(total - 4);
  const int32_t closed = -1;
  HGLOBAL record = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, total);
  uint8_t* data = record != NULL ? (uint8_t*)GlobalLock(record) : NULL;
  if (data == NULL) {
    if (record != NULL)
      GlobalFree(record);
    return NULL;
  }
  memcpy(data + DIB_FILE_RECORD_LENGTH_OFFSET, &behind, 4);
  memcpy(data + DIB_FILE_RECORD_HANDLE_OFFSET, &closed, 4);
  memcpy(data + DIB_FILE_RECORD_PATH_OFFSET, path, pathBytes);
  GlobalUnlock(record);
  return record;
}

/* READBITMAP delivers compressed rows as they stand, so the host checks
 * biCompression (file offset 16) itself; a header it cannot read counts as
 * compressed. */
static int IsCompressed(const char* path) {
  unsigned char header[20] = {0};
  FILE* file = fopen(path, "rb");
  if (file == NULL)
    return 1;
  if (fread(header, 1, sizeof header, file) != sizeof header)
    header[16] = 1;
  fclose(file);
  return (header[16] | header[17] | header[18] | header[19]) != 0;
}

static int Fail(const char* path, const char* reason) {
  fprintf(stderr, "dib2ppm: %s: %s\n", path, reason);
  return 1;
}

/* Writes the rows top row first, as RGB: the palette applied to 1- and
 * 8-bit pixels (4-bit files arrive as 8-bit), 24-bit pixels turned from
 * blue-green-red. */
static int WritePpm(const char* out,
                    const uint8_t* pixels,
                    const RGBQUAD* colours,
                    size_t depth,
                    size_t width,
                    size_t height,
                    size_t stride) {
  FILE* file = fopen(out, "wb");
  size_t x, y;
  if (file == NULL)
    return Fail(out, "cannot be written");
  fprintf(file, "P6\n%u %u\n255\n", (unsigned)width, (unsigned)height);
  for (y = 0; y < height; ++y) {
    /* Rows are stored bottom-up: image row y is stored row height-1-y. */
    const uint8_t* row = pixels + (height - 1 - y) * stride;
    for (x = 0; x < width; ++x) {
      uint8_t rgb[3];
      if (depth == 24) {
        rgb[0] = row[3 * x + 2];
        rgb[1] = row[3 * x + 1];
        rgb[2] = row[3 * x];
      } else {
        const RGBQUAD c =
            colours[depth == 1 ? (row[x / 8] >> (7 - x % 8)) & 1 : row[x]];
        rgb[0] = c.rgbRed;
        rgb[1] = c.rgbGreen;
        rgb[2] = c.rgbBlue;
      }
      fwrite(rgb, 1, 3, file);
    }
  }
  if (fclose(file) != 0)
    return Fail(out, "cannot be written");
  return 0;
}

static int Convert(HGLOBAL record, const char* in, const char* out) {
  InfoRecord info;
  CallbackRecord callbacks = {NULL, 0};
  ImageRecord image;
  size_t depth, width, height, stride;
  int result;
  int32_t status = GETBITMAPVALID(record);
  if (status != DIB_OK)
    return Fail(in, StatusText(status));
  status = GETBITMAPINFO(record, &info);
  if (status != DIB_OK)
    return Fail(in, StatusText(status));
  printf("%s: %d x %d, %d bits per pixel\n", in, info.width, info.height,
         info.depth);
  if (info.width <= 0 || info.height <= 0)
    return Fail(in, "top-down, or too large for the module's 16-bit geometry");
  if (IsCompressed(in))
    return Fail(in, "compressed or unreadable: no pixels to convert");

  /* Buffers from the report: rows of depth x width bits padded to 4 bytes,
   * and for 1 and 8 bits a colour table of 2^depth entries. */
  depth = (size_t)info.depth;
  width = (size_t)info.width;
  height = (size_t)info.height;
  stride = (depth * width + 31) / 32 * 4;
  if (stride > 0xFFFF)
    return Fail(in, "rows too long for a 16-bit stride");
  memset(&image, 0, sizeof image);
  image.stride = (uint16_t)stride;
  image.pixels = (uint8_t*)calloc(height, stride);
  image.colours = (RGBQUAD*)calloc(depth <= 8 ? (size_t)1 << depth : 1, 4);
  if (image.pixels == NULL || image.colours == NULL) {
    result = Fail(in, "out of memory");
  } else if ((status = READBITMAP(record, &image, &callbacks)) != DIB_OK) {
    result = Fail(in, StatusText(status));
  } else {
    result = WritePpm(out, image.pixels, image.colours, depth, width, height,
                      stride);
  }
  free(image.pixels);
  free(image.colours);
  return result;
}

int main(int argc, char** argv) {
  HGLOBAL record;
  int result;
  if (argc != 3) {
    fprintf(stderr, "usage: dib2ppm IN.dib OUT.ppm\n");
    return 2;
  }
  LibMain(NULL);
  record = MakeFileRecord(argv[1]);
  if (record == NULL)
    return Fail(argv[1], StatusText(DIB_NO_MEMORY));
  result = Convert(record, argv[1], argv[2]);
  GlobalFree(record);
  return result;
}
