/*
 * change_input.c: a library the hosts' tests preload (LD_PRELOAD, Linux) to
 * change a host's input at one chosen moment, the same way on every run, so
 * that a host which neither holds its file nor checks its private copy
 * shows it at once, where a race shows it only now and then. The
 * environment says what to do:
 *
 *   CHANGE_INPUT=PATH  the input
 *   CHANGE_WITH=PATH   the bytes written over it
 *   CHANGE_AT=read     once, right after the first read() from the input
 *                      (in the middle of a host's copy): the input rewritten
 *                      in place with CHANGE_WITH
 *   CHANGE_AT=import   once, before READBITMAP: the input rewritten in place,
 *                      a copy of CHANGE_WITH renamed over its path, and when
 *                      the FileRecord names /proc/self/fd/N (a private
 *                      copy), CHANGE_WITH put under that name, as a rename
 *                      over a path would
 *   CHANGE_CLOCK=past or future  CLOCK_REALTIME and CLOCK_REALTIME_COARSE
 *                      answer a time in 1970, or in 2037
 *   CHANGE_SIGNAL=write  SIGTERM to the process at the first fwrite()
 *   CHANGE_LOG=PATH    one line for each change made, so a test sees that it
 *                      happened
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "dib.h"

/* Sets the function pointer at slot to the next definition of name
 * (libc's, or the module's) or to what the process knows by that name.
 * The pointer is copied as bytes: ISO C has no cast from an object pointer
 * to a function pointer. */
static void Bind(void* slot, void* handle, const char* name) {
  void* found = dlsym(handle, name);
  memcpy(slot, &found, sizeof found);
}

static int Is(const char* variable, const char* value) {
  const char* set = getenv(variable);
  return set != NULL && strcmp(set, value) == 0;
}

static void Log(const char* what) {
  const char* path = getenv("CHANGE_LOG");
  int fd;
  if (path == NULL)
    return;
  fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
  if (fd < 0)
    return;
  if (write(fd, what, strlen(what)) < 0 || write(fd, "\n", 1) < 0)
    fprintf(stderr, "change_input: cannot log\n");
  close(fd);
}

typedef ssize_t (*ReadFunction)(int, void*, size_t);
static ReadFunction RealRead(void) {
  ReadFunction real;
  Bind(&real, RTLD_NEXT, "read");
  return real;
}

/* The bytes of CHANGE_WITH, written over the file open in fd from offset 0,
 * which is cut to their length. 0 when that fails. */
static int WriteWith(int fd) {
  static char bytes[1 << 16];
  const ReadFunction realRead = RealRead();
  const char* with = getenv("CHANGE_WITH");
  const int from = with == NULL ? -1 : open(with, O_RDONLY | O_CLOEXEC);
  off_t at = 0;
  ssize_t got = 0;
  if (from < 0)
    return 0;
  while ((got = realRead(from, bytes, sizeof bytes)) > 0 &&
         pwrite(fd, bytes, (size_t)got, at) == got)
    at += got;
  close(from);
  return got == 0 && ftruncate(fd, at) == 0;
}

/* The input rewritten in place: the same file, new bytes. */
static void Rewrite(const char* when) {
  const char* input = getenv("CHANGE_INPUT");
  const int fd = input == NULL ? -1 : open(input, O_WRONLY | O_CLOEXEC);
  char line[256];
  if (fd < 0)
    return;
  snprintf(line, sizeof line, "%s: rewrote %s in place", when, input);
  if (WriteWith(fd))
    Log(line);
  close(fd);
}

/* Whether fd is open on the input file. */
static int IsInput(int fd) {
  const char* input = getenv("CHANGE_INPUT");
  struct stat a, b;
  return input != NULL && fstat(fd, &a) == 0 && stat(input, &b) == 0 &&
         a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

ssize_t read(int fd, void* buffer, size_t count) {
  static int changed = 0;
  const ssize_t got = RealRead()(fd, buffer, count);
  if (got > 0 && !changed && Is("CHANGE_AT", "read") && IsInput(fd)) {
    changed = 1;
    Rewrite("read");
  }
  return got;
}

/* The FileRecord's path, copied out under a lock. */
static void RecordPath(HGLOBAL record, char* path, size_t size) {
  void* (*lock)(HGLOBAL);
  int32_t (*unlock)(HGLOBAL);
  const char* data;
  Bind(&lock, RTLD_DEFAULT, "GlobalLock");
  Bind(&unlock, RTLD_DEFAULT, "GlobalUnlock");
  path[0] = '\0';
  data = lock == NULL ? NULL : (const char*)lock(record);
  if (data == NULL)
    return;
  snprintf(path, size, "%s", data + DIB_FILE_RECORD_PATH_OFFSET);
  unlock(record);
}

/* Another file renamed over the input's path, and put under the name the
 * record holds when that is a descriptor of this process. */
static void Replace(HGLOBAL record) {
  const char* input = getenv("CHANGE_INPUT");
  const char* with = getenv("CHANGE_WITH");
  char next[4096 + 16], path[4096], line[4200];
  int fd, number;
  if (input == NULL)
    return;
  snprintf(next, sizeof next, "%s.next", input);
  fd = open(next, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd >= 0 && WriteWith(fd) && rename(next, input) == 0) {
    snprintf(line, sizeof line, "import: renamed another file over %s", input);
    Log(line);
  }
  if (fd >= 0)
    close(fd);
  RecordPath(record, path, sizeof path);
  if (sscanf(path, "/proc/self/fd/%d", &number) != 1)
    return;
  fd = with == NULL ? -1 : open(with, O_RDONLY | O_CLOEXEC);
  if (fd >= 0 && dup2(fd, number) == number) {
    snprintf(line, sizeof line, "import: put another file under %s", path);
    Log(line);
  }
  if (fd >= 0)
    close(fd);
}

int32_t READBITMAP(HGLOBAL record,
                   ImageRecord* image,
                   CallbackRecord* callbacks) {
  static int changed = 0;
  int32_t (*real)(HGLOBAL, ImageRecord*, CallbackRecord*);
  Bind(&real, RTLD_NEXT, "READBITMAP");
  if (!changed && Is("CHANGE_AT", "import")) {
    changed = 1;
    Rewrite("import");
    Replace(record);
  }
  return real(record, image, callbacks);
}

int clock_gettime(clockid_t clock, struct timespec* now) {
  int (*real)(clockid_t, struct timespec*);
  int result;
  Bind(&real, RTLD_NEXT, "clock_gettime");
  result = real(clock, now);
  if (result == 0 &&
      (clock == CLOCK_REALTIME || clock == CLOCK_REALTIME_COARSE)) {
    if (Is("CHANGE_CLOCK", "past")) {
      now->tv_sec = 1;
      now->tv_nsec = 0;
    } else if (Is("CHANGE_CLOCK", "future")) {
      now->tv_sec = 0x7FFF0000; /* in 2037, within a 32-bit time_t */
      now->tv_nsec = 0;
    }
  }
  return result;
}

size_t fwrite(const void* data, size_t size, size_t count, FILE* file) {
  static int signalled = 0;
  size_t (*real)(const void*, size_t, size_t, FILE*);
  Bind(&real, RTLD_NEXT, "fwrite");
  if (!signalled && Is("CHANGE_SIGNAL", "write")) {
    signalled = 1;
    Log("write: SIGTERM");
    raise(SIGTERM);
  }
  return real(data, size, count, file);
}
