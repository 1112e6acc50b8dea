/*
 * dib2ppm: converts a packed DIB file to a binary PPM (P6) through the dib
 * module, calling its exports as any host does, and the way a careful host
 * must:
 *
 * - It holds the file for the whole import. READBITMAP reads the header
 *   again and writes the rows that header describes, so a file that changed
 *   after GETBITMAPINFO would overrun buffers sized from that answer. The
 *   record keeps the host's own exclusive handle (DibFileRecordHold) across
 *   the three calls: on Windows the kernel then refuses every other open for
 *   writing, and a rename over the path, to every process. On Linux the
 *   stand-in's share modes bind only its own users, so the input is first
 *   copied into a sealed memfd that nobody can change, and that copy is
 *   held (dib2ppm_input.c).
 * - It reads the header itself, through the same handle, and refuses in
 *   words every file the module would deliver as some other picture.
 * - It writes the PPM to a temporary file beside OUT and renames it over
 *   OUT only when complete, replacing only a regular file it may write
 *   (dib2ppm_output.c).
 *
 * This file makes the module's calls and checks what they read.
 *
 *   dib2ppm IN.dib OUT.ppm
 */
#include "dib2ppm.h"

#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

int Fail(const char* path, const char* format, ...) {
  va_list words;
  fprintf(stderr, "dib2ppm: %s: ", path);
  va_start(words, format);
  vfprintf(stderr, format, words);
  va_end(words);
  fputc('\n', stderr);
  return 1;
}

#ifndef _WIN32
const char* FileKind(mode_t mode) {
  return S_ISLNK(mode)    ? "a symbolic link"
         : S_ISDIR(mode)  ? "a directory"
         : S_ISFIFO(mode) ? "a FIFO"
         : S_ISSOCK(mode) ? "a socket"
         : S_ISCHR(mode)  ? "a character device"
         : S_ISBLK(mode)  ? "a block device"
                          : "not a file";
}
#endif

/* Little-endian fields of the header bytes. */
static uint32_t U32(const unsigned char* p) {
  return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 |
         (uint32_t)p[3] << 24;
}
static unsigned U16(const unsigned char* p) {
  return (unsigned)p[0] | (unsigned)p[1] << 8;
}

/* What the host needs from the header it read itself. */
typedef struct Header {
  int32_t width, height;
  unsigned bits;
} Header;

static const char kConvert[] =
    "; 'dibtool topng' converts such files through a packed copy";

static const char* CompressionName(uint32_t compression) {
  static const char* const kNames[] = {"uncompressed", "RLE8", "RLE4",
                                       "bit fields",   "JPEG", "PNG"};
  return compression < 6 ? kNames[compression] : "an unknown compression";
}

/* Judges the file by its first bytes and its size: 0 when the module
 * delivers it as its own picture, otherwise 1 after a one-line message that
 * says what was found and what the user can do. */
static int Judge(const char* in,
                 const unsigned char* b,
                 uint32_t got,
                 int64_t size,
                 Header* h) {
  uint32_t headerBytes, compression, clrUsed, tableEntries;
  int64_t rowBytes, need;
  if (got == 0)
    return Fail(in, "an empty file; nothing to convert");
  if (got >= 8 && memcmp(b, "\x89PNG\r\n\x1a\n", 8) == 0)
    return Fail(in, "a PNG file, not a packed DIB; open it with a PNG reader");
  if (got >= 3 && memcmp(b, "\xFF\xD8\xFF", 3) == 0)
    return Fail(in,
                "a JPEG file, not a packed DIB; open it with a JPEG reader");
  if (got >= 2 && b[0] == 'B' && b[1] == 'M')
    return Fail(in, "a BMP file: a 14-byte BM file header stands in front%s",
                kConvert);
  if (got < 40)
    return Fail(in,
                "%u bytes, too short for the 40-byte header; it is cut short",
                (unsigned)got);
  headerBytes = U32(b);
  h->width = (int32_t)U32(b + 4);
  h->height = (int32_t)U32(b + 8);
  h->bits = U16(b + 14);
  compression = U32(b + 16);
  clrUsed = U32(b + 32);
  if (headerBytes == 12)
    return Fail(in, "a 12-byte OS/2 header, which the module does not read%s",
                kConvert);
  if (headerBytes != 40) {
    const char* name = headerBytes == 108   ? " (a V4 header)"
                       : headerBytes == 124 ? " (a V5 header)"
                                            : "";
    return Fail(in,
                "a header of %lu bytes%s where the module reads 40; it "
                "would take header bytes for colours%s",
                (unsigned long)headerBytes, name, kConvert);
  }
  if (h->bits != 1 && h->bits != 4 && h->bits != 8 && h->bits != 24)
    return Fail(in, "%u bits per pixel, which the module does not read%s",
                h->bits, kConvert);
  if (compression != 0)
    return Fail(in, "compressed (%s): the module copies the bytes as rows%s",
                CompressionName(compression), kConvert);
  if (h->height < 0)
    return Fail(in, "top-down rows (height %ld): the module delivers none%s",
                (long)h->height, kConvert);
  if (h->width <= 0 || h->height == 0)
    return Fail(in, "%ld x %ld pixels: no picture", (long)h->width,
                (long)h->height);
  if (h->width > 32767 || h->height > 32767)
    return Fail(in,
                "%ld x %ld pixels, beyond the module's 16-bit sizes (at most "
                "32767 x 32767); scale it down first",
                (long)h->width, (long)h->height);
  if (h->bits == 24 && clrUsed != 0)
    return Fail(in,
                "a 24-bit file with a colour table of %lu entries: the module "
                "would read the table as pixels%s",
                (unsigned long)clrUsed, kConvert);
  rowBytes = ((int64_t)h->bits * h->width + 31) / 32 * 4;
  if (rowBytes > 0xFFFF)
    return Fail(in,
                "rows of %ld bytes, more than the module's 16-bit stride "
                "(24-bit pictures up to 21844 pixels wide); scale it down "
                "first",
                (long)rowBytes);
  /* The module reads the rows behind every table entry the file holds and
   * does not report a short read: a file cut short would come out with
   * rows missing, so its size is checked here. */
  tableEntries = h->bits == 24 ? 0 : clrUsed != 0 ? clrUsed : 1u << h->bits;
  need = 40 + 4 * (int64_t)tableEntries + rowBytes * h->height;
  if (size < need)
    return Fail(in, "cut short: %lld bytes where the header describes %lld",
                (long long)size, (long long)need);
  return 0;
}

/* Reads the header and the size through the record's held handle, then
 * rewinds it: the bytes the module is about to read. 0 after a message. */
static int ReadHeader(const char* in,
                      HGLOBAL record,
                      unsigned char* bytes,
                      uint32_t* got,
                      int64_t* size) {
  const int32_t file = DibFileRecordHandle(record);
  int32_t end;
  if (_llseek(file, 0, FILE_BEGIN) == 0 &&
      (*got = _lread(file, bytes, 40)) != 0xFFFFFFFFu) {
    end = _llseek(file, 0, FILE_END);
    /* The kernel's file functions seek with signed 32-bit offsets. */
    if (end < 0) {
      Fail(in,
           "longer than 2 GiB: its end lies beyond the 32-bit offsets of the "
           "kernel's file functions, through which dib2ppm checks it; "
           "nothing converted");
      return 0;
    }
    if (_llseek(file, 0, FILE_BEGIN) == 0) {
      *size = end;
      return 1;
    }
  }
  Fail(in, "%s", DibStatusText(DIB_IO_FAILED));
  return 0;
}

/* The import, on a record that holds its file. */
static int Convert(HGLOBAL record,
                   const char* in,
                   const char* out,
                   Permissions mode) {
  unsigned char bytes[40];
  uint32_t got;
  int64_t size;
  Header h = {0, 0, 0};
  InfoRecord info;
  CallbackRecord callbacks = {NULL, 0};
  ImageRecord image;
  size_t depth, width, height, stride;
  int result;
  int32_t status;
  if (!ReadHeader(in, record, bytes, &got, &size))
    return 1;
  if (Judge(in, bytes, got, size, &h) != 0)
    return 1;
  status = GETBITMAPVALID(record);
  if (status == DIB_OK)
    status = GETBITMAPINFO(record, &info);
  if (status != DIB_OK)
    return Fail(in, "%s", DibStatusText(status));
  /* The held file cannot change, so the module reports what was read. */
  if (info.width <= 0 || info.height <= 0 || info.width != h.width ||
      info.height != h.height || info.depth != (h.bits == 4 ? 8 : (int)h.bits))
    return Fail(in, "the module reports %d x %d x %d, the header another size",
                info.width, info.height, info.depth);

  /* Buffers from the report: rows of depth x width bits padded to 4 bytes;
   * for 1 and 8 bits a colour table of 2^depth entries, cleared, since only
   * the file's entries are copied into it. */
  depth = (size_t)info.depth;
  width = (size_t)info.width;
  height = (size_t)info.height;
  stride = (depth * width + 31) / 32 * 4;
  memset(&image, 0, sizeof image);
  image.stride = (uint16_t)stride;
  image.pixels = (uint8_t*)calloc(height, stride);
  image.colours = (RGBQUAD*)calloc(depth <= 8 ? (size_t)1 << depth : 1, 4);
  if (image.pixels == NULL || image.colours == NULL) {
    result = Fail(in, "not enough memory for %u x %u pixels", (unsigned)width,
                  (unsigned)height);
  } else if ((status = READBITMAP(record, &image, &callbacks)) != DIB_OK) {
    result = Fail(in, "%s", DibStatusText(status));
  } else {
    result = WritePpm(out, mode, &image, depth, width, height);
  }
  free(image.pixels);
  free(image.colours);
  return result;
}

int main(int argc, char** argv) {
  const char* in;
  const char* source;
  HGLOBAL record;
  Permissions mode = 0;
  int result;
#ifdef __linux__
  char snapshot[64];
  int copy;
#endif
  if (argc != 3) {
    fprintf(stderr, "usage: dib2ppm IN.dib OUT.ppm\n");
    return 2;
  }
  in = argv[1];
  LibMain(NULL);
#ifdef __linux__
  if (CheckInput(in, argv[2]) != 0)
    return 1;
#endif
  if (CheckOutput(argv[2], &mode) != 0)
    return 1;
#ifdef __linux__
  copy = Snapshot(in, snapshot, sizeof snapshot);
  if (copy < 0)
    return 1;
  source = snapshot;
#else
  source = in;
#endif
  record = DibFileRecordNew(source);
  if (record == NULL)
    return Fail(in, "not enough memory for a FileRecord");
  if (DibFileRecordHold(record) != DIB_OK) {
    result = Fail(in, "%s (missing, unreadable, or held by another program)",
                  DibStatusText(DIB_OPEN_FAILED));
  }
#ifdef _WIN32
  /* A device (NUL, CON, a pipe) opens too: only a disk file is read. */
  else if (GetFileType((HANDLE)(intptr_t)DibFileRecordHandle(record)) !=
           FILE_TYPE_DISK) {
    result = Fail(in, "not a regular file (a device or a pipe); nothing read");
  }
#endif
  else {
    result = Convert(record, in, argv[2], mode);
  }
  DibFileRecordFree(record); /* closes the held handle */
#ifdef __linux__
  close(copy);
#endif
  return result;
}
