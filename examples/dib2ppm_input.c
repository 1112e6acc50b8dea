/*
 * dib2ppm_input.c (Linux): the input refused when it is not a regular file,
 * and otherwise read once into a sealed memfd, which no process can change,
 * for the import to hold. The stand-in's share modes bind only its own
 * users, so holding the input itself would keep out no other writer. Only
 * the copy is made here; the module's calls are dib2ppm.c's.
 */
#include "dib2ppm.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

static const char kNotRegular[] = "not a regular file (%s); nothing read";

/* stat() opens nothing, so neither a FIFO nor a device is touched. The
 * output must not be the input: renaming over it would destroy it. */
int CheckInput(const char* in, const char* out) {
  struct stat input, output;
  if (stat(in, &input) != 0)
    return 0; /* the open says why */
  if (!S_ISREG(input.st_mode))
    return Fail(in, kNotRegular, FileKind(input.st_mode));
  if (stat(out, &output) == 0 && input.st_dev == output.st_dev &&
      input.st_ino == output.st_ino)
    return Fail(out, "is the input file; name another output");
  return 0;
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
 * limit: the bytes copied, -1 when the input failed, -2 when the copy
 * did (errno says why either way). */
static long long CopyBytes(int from, int copy, long long limit) {
  static unsigned char chunk[1 << 16];
  long long copied = 0;
  ssize_t done, put;
  while (copied <= limit) {
    const ssize_t got = read(from, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR)
      continue;
    if (got <= 0)
      return got == 0 ? copied : -1;
    /* A short write is followed by another, whose failure sets errno
     * (EFBIG past the file size limit, ENOSPC, ENOMEM). */
    for (done = 0; done < got; done += put) {
      put = write(copy, chunk + done, (size_t)(got - done));
      if (put < 0 && errno == EINTR)
        put = 0;
      else if (put <= 0)
        return -2;
    }
    copied += got;
  }
  return copied;
}

/* The copy is taken only when the input did not change while it was read:
 * the same file, size, modification and change times before and after,
 * and a change time older than the copy's start. File times come from the
 * kernel's coarse clock, which moves a tick at a time (several
 * milliseconds), so a write in the same tick as the copy leaves the times
 * as they were; it shows only as a change time not older than the copy's
 * start on that clock. A copy that fails either test is made again after a
 * pause; after three the input is refused. */
int Snapshot(const char* in, char* path, size_t size) {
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
    /* Checked again on what was opened: the path may name another file. */
    if (!S_ISREG(before.st_mode)) {
      Fail(in, kNotRegular, FileKind(before.st_mode));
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
      if (copied == -2)
        Fail(in, "no room for a private copy: %s", strerror(errno));
      else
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
