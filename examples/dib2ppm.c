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
 *   held; a copy during which the input changed is made again.
 * - It reads the header itself, through the same handle, and refuses in
 *   words every file the module would deliver as some other picture.
 * - It writes the PPM to a temporary file beside OUT and renames it over
 *   OUT only when complete, and replaces only a regular file it may write:
 *   a symbolic link, a device or anything else at OUT stays as it is. An
 *   interrupt removes the temporary file.
 *
 *   dib2ppm IN.dib OUT.ppm
 */
#ifdef __linux__
/* memfd_create, mkstemp, fdopen, lstat, sigaction, CLOCK_REALTIME_COARSE */
#define _GNU_SOURCE
/* 64-bit file sizes on 32-bit builds too: a file past 2 GiB is measured and
 * refused in words, where it would fail to open. */
#define _FILE_OFFSET_BITS 64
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
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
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

#ifdef _WIN32
typedef unsigned long Permissions; /* unused: Windows keeps its own */

/* May the PPM stand at OUT? Nothing there, or a file that is not read-only:
 * a folder or a link (a reparse point) is someone else's. 0, or 1 after a
 * message. */
static int CheckOutput(const char* out, Permissions* mode) {
  const DWORD attributes = GetFileAttributesA(out);
  *mode = 0;
  if (attributes == INVALID_FILE_ATTRIBUTES)
    return 0;
  if (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))
    return Fail(out,
                "%s, not a regular file: dib2ppm replaces only regular "
                "files; remove it or name another output",
                attributes & FILE_ATTRIBUTE_DIRECTORY ? "a folder" : "a link");
  if (attributes & FILE_ATTRIBUTE_READONLY)
    return Fail(out,
                "read-only; clear its read-only attribute or name another "
                "output");
  return 0;
}

/* The PPM goes to a temporary file in OUT's folder, renamed when complete:
 * the folder is OUT up to its last slash, kept (a drive's root stays
 * "C:\\"), or the current folder of OUT's drive ("C:" for "C:out.ppm"). */
static char temporary[MAX_PATH];
static FILE* OpenTemporary(const char* out, Permissions mode) {
  char folder[MAX_PATH];
  const char* slash = strrchr(out, '\\');
  const char* other = strrchr(out, '/');
  size_t length;
  FILE* file;
  (void)mode;
  if (other != NULL && (slash == NULL || other > slash))
    slash = other;
  length = slash != NULL                     ? (size_t)(slash - out) + 1
           : out[0] != '\0' && out[1] == ':' ? 2
                                             : 0;
  if (length >= sizeof folder)
    return NULL;
  memcpy(folder, out, length);
  strcpy(folder + length, length == 0 ? "." : "");
  if (GetTempFileNameA(folder, "ppm", 0, temporary) == 0)
    return NULL;
  file = fopen(temporary, "wb");
  if (file == NULL) {
    const DWORD why = GetLastError();
    DeleteFileA(temporary); /* GetTempFileNameA made it */
    SetLastError(why);
  }
  return file;
}
static int Publish(const char* out) {
  return MoveFileExA(temporary, out, MOVEFILE_REPLACE_EXISTING) != 0;
}
static void Discard(void) {
  DeleteFileA(temporary);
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
typedef mode_t Permissions;

/* A file's kind in words, for one that is not a regular file. */
static const char* Kind(mode_t mode) {
  return S_ISLNK(mode)    ? "a symbolic link"
         : S_ISDIR(mode)  ? "a directory"
         : S_ISFIFO(mode) ? "a FIFO"
         : S_ISSOCK(mode) ? "a socket"
         : S_ISCHR(mode)  ? "a character device"
         : S_ISBLK(mode)  ? "a block device"
                          : "not a file";
}

/* May the PPM stand at OUT? Nothing there, or a regular file the user may
 * write: a symbolic link, a device, a FIFO, a directory is someone else's
 * and is never replaced. 0 with the permissions the PPM gets (the old
 * file's, or 0666 less the umask, as for any new file), or 1 after a
 * message. */
static int CheckOutput(const char* out, Permissions* mode) {
  struct stat info;
  mode_t mask;
  if (lstat(out, &info) != 0) {
    if (errno != ENOENT)
      return Fail(out, "cannot be written: %s", strerror(errno));
    mask = umask(0);
    umask(mask);
    *mode = 0666 & ~mask;
    return 0;
  }
  if (!S_ISREG(info.st_mode))
    return Fail(out,
                "%s, not a regular file: dib2ppm replaces only regular "
                "files; remove it or name another output",
                Kind(info.st_mode));
  if (access(out, W_OK) != 0)
    return Fail(out,
                "may not be written (%s); change its permissions or name "
                "another output",
                strerror(errno));
  *mode = info.st_mode & 0777;
  return 0;
}

/* The temporary file's name, for the signal handler that removes it: set
 * and cleared with the signals blocked, so the handler sees a whole name
 * of a file that exists. */
static char temporary[4096 + 16];
static volatile sig_atomic_t temporaryExists = 0;
static const int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

static void RemoveTemporary(int number) {
  if (temporaryExists)
    unlink(temporary);
  raise(number); /* the default action, restored on entry (SA_RESETHAND) */
}

static void BlockSignals(int block) {
  sigset_t set;
  size_t i;
  sigemptyset(&set);
  for (i = 0; i < sizeof kSignals / sizeof kSignals[0]; ++i)
    sigaddset(&set, kSignals[i]);
  sigprocmask(block ? SIG_BLOCK : SIG_UNBLOCK, &set, NULL);
}

static FILE* OpenTemporary(const char* out, Permissions mode) {
  struct sigaction action;
  FILE* file = NULL;
  size_t i;
  int fd;
  memset(&action, 0, sizeof action);
  action.sa_handler = RemoveTemporary;
  action.sa_flags = (int)SA_RESETHAND;
  sigemptyset(&action.sa_mask);
  /* A signal ignored from the start (a job in the background) stays so. */
  for (i = 0; i < sizeof kSignals / sizeof kSignals[0]; ++i) {
    struct sigaction old;
    if (sigaction(kSignals[i], NULL, &old) == 0 && old.sa_handler != SIG_IGN)
      sigaction(kSignals[i], &action, NULL);
  }
  if (strlen(out) > 4096) {
    errno = ENAMETOOLONG;
    return NULL;
  }
  snprintf(temporary, sizeof temporary, "%s.XXXXXX", out);
  BlockSignals(1);
  fd = mkstemp(temporary);
  if (fd >= 0 && fchmod(fd, mode) == 0)
    file = fdopen(fd, "wb");
  if (fd >= 0 && file == NULL) {
    const int why = errno;
    close(fd);
    unlink(temporary);
    errno = why;
  }
  temporaryExists = file != NULL;
  BlockSignals(0);
  return file;
}
static int Publish(const char* out) {
  int published;
  BlockSignals(1);
  published = rename(temporary, out) == 0;
  temporaryExists = !published;
  BlockSignals(0);
  return published;
}
static void Discard(void) {
  BlockSignals(1);
  unlink(temporary);
  temporaryExists = 0;
  BlockSignals(0);
}
static const char* WriteError(void) {
  return strerror(errno);
}
#endif

/* Writes the rows top row first, as RGB: the palette applied to 1- and
 * 8-bit pixels (4-bit files arrive as 8-bit), 24-bit pixels turned from
 * blue-green-red. */
static int WritePpm(const char* out,
                    Permissions mode,
                    const ImageRecord* image,
                    size_t depth,
                    size_t width,
                    size_t height) {
  FILE* file = OpenTemporary(out, mode);
  Permissions unused;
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
  if (fclose(file) != 0 || !written) {
    const char* why = WriteError();
    Discard();
    return Fail(out, "cannot be written: %s", why);
  }
  /* What stands at OUT may have changed while the PPM was written. */
  if (CheckOutput(out, &unused) != 0) {
    Discard();
    return 1;
  }
  if (!Publish(out)) {
    const char* why = WriteError();
    Discard();
    return Fail(out, "cannot be written: %s", why);
  }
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

#ifdef __linux__
/* The kind of a file that is not a regular one, or NULL. stat() opens
 * nothing, so a FIFO cannot make it wait. */
static const char* NotRegular(const char* path) {
  struct stat info;
  if (stat(path, &info) != 0 || S_ISREG(info.st_mode))
    return NULL;
  return Kind(info.st_mode);
}

/* The longest packed DIB the module reads: it seeks to the rows behind the
 * colour table with a signed 32-bit offset, so they start below 2^31, and
 * reads at most 32767 rows of at most 65532 bytes from there: 4294770691
 * bytes. A longer file is refused before a byte is copied. */
#define MOST_FILE_BYTES (0x7FFFFFFFll + 65532ll * 32767)
#define TRIES 3

static int Older(const struct timespec* a, const struct timespec* b) {
  return a->tv_sec < b->tv_sec ||
         (a->tv_sec == b->tv_sec && a->tv_nsec < b->tv_nsec);
}

static int Unchanged(const struct stat* a, const struct stat* b) {
  return a->st_dev == b->st_dev && a->st_ino == b->st_ino &&
         a->st_size == b->st_size && !Older(&a->st_mtim, &b->st_mtim) &&
         !Older(&b->st_mtim, &a->st_mtim) && !Older(&a->st_ctim, &b->st_ctim) &&
         !Older(&b->st_ctim, &a->st_ctim);
}

/* Copies the open file from into copy, to its end or to one byte past
 * limit: the bytes copied, or -1. */
static long long CopyBytes(int from, int copy, long long limit) {
  static unsigned char chunk[1 << 16];
  long long copied = 0;
  while (copied <= limit) {
    const ssize_t got = read(from, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR)
      continue;
    if (got <= 0)
      return got == 0 ? copied : -1;
    if (write(copy, chunk, (size_t)got) != got)
      return -1;
    copied += got;
  }
  return copied;
}

/* The input read into a sealed memfd that no process can change; the
 * import then names /proc/self/fd/N. -1 after a message.
 *
 * The copy is taken only when the input did not change while it was read:
 * the same file, size, modification and change times before and after,
 * and a change time older than the copy's start. File times come from the
 * kernel's coarse clock, which moves a tick at a time (several
 * milliseconds), so a write in the same tick as the copy leaves the times
 * as they were; it shows only as a change time not older than the copy's
 * start on that clock. A copy that fails either test is made again after a
 * pause; after three the input is refused. */
static int Snapshot(const char* in, char* path, size_t size) {
  const int from = open(in, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  const struct timespec pause = {0, 20000000L}; /* 20 ms */
  struct stat before, after;
  struct timespec start;
  long long copied = 0;
  int copy = -1, attempt;
  if (from < 0) {
    Fail(in, "%s: %s", DibStatusText(DIB_OPEN_FAILED), strerror(errno));
    return -1;
  }
  for (attempt = 0; attempt < TRIES && copy < 0; ++attempt) {
    if (attempt > 0)
      nanosleep(&pause, NULL);
    if (clock_gettime(CLOCK_REALTIME_COARSE, &start) != 0 ||
        fstat(from, &before) != 0) {
      Fail(in, "cannot be read: %s", strerror(errno));
      break;
    }
    if (!S_ISREG(before.st_mode)) {
      Fail(in, "not a regular file (%s); nothing read", Kind(before.st_mode));
      break;
    }
    if (before.st_size > MOST_FILE_BYTES) {
      Fail(in,
           "%lld bytes, longer than any packed DIB the module reads (at most "
           "%lld); nothing read",
           (long long)before.st_size, MOST_FILE_BYTES);
      break;
    }
    if (before.st_size > 0x7FFFFFFF) {
      Fail(in,
           "%lld bytes, longer than 2 GiB: beyond the 32-bit offsets of the "
           "kernel's file functions, through which dib2ppm checks it; "
           "nothing read",
           (long long)before.st_size);
      break;
    }
    copy = memfd_create("dib2ppm", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (copy < 0) {
      Fail(in, "no memory for a private copy: %s", strerror(errno));
      break;
    }
    if (lseek(from, 0, SEEK_SET) != 0 ||
        (copied = CopyBytes(from, copy, before.st_size)) < 0 ||
        fstat(from, &after) != 0) {
      Fail(in, "cannot be read: %s", strerror(errno));
      close(copy);
      copy = -1;
      break;
    }
    /* More bytes than the size, which stayed: a kernel file (as under
     * /proc, of size 0), whose bytes have no end worth waiting for. */
    if (copied > before.st_size && after.st_size == before.st_size) {
      Fail(in,
           "holds more bytes than its size (%lld) says, as a kernel file "
           "does; nothing read",
           (long long)before.st_size);
      close(copy);
      copy = -1;
      break;
    }
    if (!Unchanged(&before, &after) || !Older(&after.st_ctim, &start) ||
        copied != before.st_size) {
      close(copy);
      copy = -1;
      if (attempt + 1 == TRIES)
        Fail(in,
             "changed while it was being read; try again when nothing "
             "writes to it");
    }
  }
  close(from);
  if (copy >= 0 &&
      fcntl(copy, F_ADD_SEALS,
            F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0) {
    Fail(in, "cannot seal the private copy: %s", strerror(errno));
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
  Permissions mode = 0;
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
