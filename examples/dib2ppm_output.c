/*
 * dib2ppm_output.c: the PPM, written to a temporary file beside OUT and
 * renamed over OUT only when complete, so OUT is either what stood there or
 * the whole PPM. Only a regular file the user may write is replaced: a
 * symbolic link, a device or anything else at OUT stays as it is. On
 * Linux, an interrupt removes the temporary file. It reads no input.
 */
#include "dib2ppm.h"

#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h> /* mkstemp */
#include <string.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#ifdef _WIN32
/* Nothing at OUT, or a file that is not read-only: a folder or a link (a
 * reparse point) is someone else's. */
int CheckOutput(const char* out, Permissions* mode) {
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

/* The temporary file is made in OUT's folder: OUT up to its last slash,
 * kept (a drive's root stays "C:\\"), or the current folder of OUT's drive
 * ("C:" for "C:out.ppm"). */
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
/* Nothing at OUT, or a regular file the user may write: a symbolic link, a
 * device, a FIFO, a directory is someone else's. The PPM gets the old
 * file's permissions, or 0666 less the umask, as any new file. */
int CheckOutput(const char* out, Permissions* mode) {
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
                FileKind(info.st_mode));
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

/* The rows top row first, as RGB: the palette applied to 1- and 8-bit
 * pixels (4-bit files arrive as 8-bit), 24-bit pixels turned from
 * blue-green-red. */
int WritePpm(const char* out,
             Permissions mode,
             const ImageRecord* image,
             size_t depth,
             size_t width,
             size_t height) {
  FILE* file = OpenTemporary(out, mode);
  Permissions unused;
  const char* why;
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
  if (fclose(file) == 0 && written) {
    /* What stands at OUT may have changed while the PPM was written. */
    if (CheckOutput(out, &unused) != 0) {
      Discard();
      return 1;
    }
    if (Publish(out))
      return 0;
  }
  why = WriteError();
  Discard(); /* after WriteError: it may change errno */
  return Fail(out, "cannot be written: %s", why);
}
