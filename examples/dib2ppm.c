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
 *   held.
 * - It reads the header itself, through the same handle, and refuses in
 *   words every file the module would deliver as some other picture.
 * - It writes the PPM to a temporary file beside OUT and renames it over
 *   OUT only when complete.
 *
 *   dib2ppm IN.dib OUT.ppm
 */
#ifdef __linux__
#define _GNU_SOURCE /* memfd_create, mkstemp, fdopen */
#endif

#include <errno.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#endif
#include "dib.h"

static int Fail(const char* path, const char* format, ...) {
  va_list words;
  fprintf(stderr, "dib2ppm: %s: ", path);
  va_start(words, format);
  vfprintf(stderr, format, words);
  va_end(words);
  fputc('\n', stderr);
  return 1;
}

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
 * rewinds it: the bytes the module is about to read. */
static int ReadHeader(HGLOBAL record,
                      unsigned char* bytes,
                      uint32_t* got,
                      int64_t* size) {
  const int32_t file = DibFileRecordHandle(record);
  int32_t end;
  if (_llseek(file, 0, FILE_BEGIN) != 0)
    return 0;
  *got = _lread(file, bytes, 40);
  end = _llseek(file, 0, FILE_END);
  if (*got == 0xFFFFFFFFu || end < 0 || _llseek(file, 0, FILE_BEGIN) != 0)
    return 0;
  *size = end;
  return 1;
}

#ifdef _WIN32
/* The PPM goes to a temporary file in OUT's folder, renamed when complete. */
static FILE* OpenTemporary(const char* out, char* temporary) {
  char folder[MAX_PATH];
  const char* slash = strrchr(out, '\\');
  const char* other = strrchr(out, '/');
  size_t length;
  if (other != NULL && (slash == NULL || other > slash))
    slash = other;
  length = slash == NULL ? 0 : (size_t)(slash - out);
  if (length >= sizeof folder)
    return NULL;
  memcpy(folder, out, length);
  strcpy(folder + length, length == 0 ? "." : "");
  if (GetTempFileNameA(folder, "ppm", 0, temporary) == 0)
    return NULL;
  return fopen(temporary, "wb");
}
static int Publish(const char* temporary, const char* out) {
  return MoveFileExA(temporary, out, MOVEFILE_REPLACE_EXISTING) != 0;
}
/* Why the last kernel call failed, in words. */
static const char* WriteError(void) {
  switch (GetLastError()) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_DIRECTORY:
      return "no such folder";
    case ERROR_ACCESS_DENIED:
      return "access denied";
    case ERROR_SHARING_VIOLATION:
      return "in use by another program";
    case ERROR_DISK_FULL:
      return "the disk is full";
    default:
      return strerror(errno);
  }
}
#else
static FILE* OpenTemporary(const char* out, char* temporary) {
  FILE* file;
  int fd;
  snprintf(temporary, 4096, "%s.XXXXXX", out);
  fd = mkstemp(temporary);
  if (fd < 0)
    return NULL;
  file = fdopen(fd, "wb");
  if (file == NULL) {
    close(fd);
    remove(temporary);
  }
  return file;
}
static int Publish(const char* temporary, const char* out) {
  return rename(temporary, out) == 0;
}
static const char* WriteError(void) {
  return strerror(errno);
}
#endif

/* Writes the rows top row first, as RGB: the palette applied to 1- and
 * 8-bit pixels (4-bit files arrive as 8-bit), 24-bit pixels turned from
 * blue-green-red. */
static int WritePpm(const char* out,
                    const ImageRecord* image,
                    size_t depth,
                    size_t width,
                    size_t height) {
  char temporary[4096 + 16];
  FILE* file = OpenTemporary(out, temporary);
  size_t x, y;
  int written;
  if (file == NULL)
    return Fail(out, "cannot be written: %s", WriteError());
  fprintf(file, "P6\n%u %u\n255\n", (unsigned)width, (unsigned)height);
  for (y = 0; y < height; ++y) {
    /* Rows are stored bottom-up: image row y is stored row height-1-y. */
    const uint8_t* row = image->pixels + (height - 1 - y) * image->stride;
    for (x = 0; x < width; ++x) {
      uint8_t rgb[3];
      if (depth == 24) {
        rgb[0] = row[3 * x + 2];
        rgb[1] = row[3 * x + 1];
        rgb[2] = row[3 * x];
      } else {
        const RGBQUAD c =
            image->colours[depth == 1 ? (row[x / 8] >> (7 - x % 8)) & 1
                                      : row[x]];
        rgb[0] = c.rgbRed;
        rgb[1] = c.rgbGreen;
        rgb[2] = c.rgbBlue;
      }
      fwrite(rgb, 1, 3, file);
    }
  }
  written = !ferror(file);
  if (fclose(file) != 0 || !written || !Publish(temporary, out)) {
    const char* why = WriteError();
    remove(temporary);
    return Fail(out, "cannot be written: %s", why);
  }
  return 0;
}

/* The import, on a record that holds its file. */
static int Convert(HGLOBAL record, const char* in, const char* out) {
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
  if (!ReadHeader(record, bytes, &got, &size))
    return Fail(in, "%s", DibStatusText(DIB_IO_FAILED));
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
    result = WritePpm(out, &image, depth, width, height);
  }
  free(image.pixels);
  free(image.colours);
  return result;
}

#ifdef __linux__
/* The kind of a file that is not a regular one, or NULL. stat() opens
 * nothing, so a FIFO cannot make it wait. */
static const char* NotRegular(const char* path) {
  struct stat info;
  if (stat(path, &info) != 0 || S_ISREG(info.st_mode))
    return NULL;
  return S_ISDIR(info.st_mode)    ? "a directory"
         : S_ISFIFO(info.st_mode) ? "a FIFO"
         : S_ISSOCK(info.st_mode) ? "a socket"
                                  : "a device";
}

/* The input read once into a sealed memfd that no process can change; the
 * import then names /proc/self/fd/N. -1 when the copy fails. _lopen refuses
 * at once whatever is not a regular file. */
static int Snapshot(const char* in, char* path, size_t size) {
  static unsigned char chunk[1 << 16];
  const int32_t from = _lopen(in, OF_READ | OF_SHARE_DENY_WRITE);
  int copy = -1;
  uint32_t got;
  if (from == -1)
    return -1;
  copy = memfd_create("dib2ppm", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  while (copy >= 0 && (got = _lread(from, chunk, sizeof chunk)) != 0) {
    if (got == 0xFFFFFFFFu || write(copy, chunk, got) != (ssize_t)got) {
      close(copy);
      copy = -1;
    }
  }
  _lclose(from);
  if (copy >= 0 &&
      fcntl(copy, F_ADD_SEALS,
            F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0) {
    close(copy);
    copy = -1;
  }
  if (copy >= 0)
    snprintf(path, size, "/proc/self/fd/%d", copy);
  return copy;
}

/* The output must not be the input: renaming over it would destroy it. */
static int SameFile(const char* a, const char* b) {
  struct stat x, y;
  return stat(a, &x) == 0 && stat(b, &y) == 0 && x.st_dev == y.st_dev &&
         x.st_ino == y.st_ino;
}
#endif

int main(int argc, char** argv) {
  const char* in;
  const char* source;
  HGLOBAL record;
  int result;
#ifdef __linux__
  char snapshot[64];
  const char* kind;
  int copy;
#endif
  if (argc != 3) {
    fprintf(stderr, "usage: dib2ppm IN.dib OUT.ppm\n");
    return 2;
  }
  in = argv[1];
  LibMain(NULL);
#ifdef __linux__
  kind = NotRegular(in);
  if (kind != NULL)
    return Fail(in, "not a regular file (%s); nothing read", kind);
  if (SameFile(in, argv[2]))
    return Fail(argv[2], "is the input file; name another output");
  copy = Snapshot(in, snapshot, sizeof snapshot);
  if (copy < 0)
    return Fail(in, "%s: %s", DibStatusText(DIB_OPEN_FAILED), strerror(errno));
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
    result = Convert(record, in, argv[2]);
  }
  DibFileRecordFree(record); /* closes the held handle */
#ifdef __linux__
  close(copy);
#endif
  return result;
}
