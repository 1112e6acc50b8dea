/*
 * kit_host.c: a host that makes, holds and frees its FileRecords with the
 * kit of dib.h and imports a small DIB through the module's exports. It is
 * built as C89, as C99 and (a copy of it) as C++98 and C++20, each
 * with the project's warnings, so the kit stays clean in every dialect a
 * host may use. It works in the current folder on relative names, so the
 * Windows build needs no path translation under Wine.
 *
 *   kit_host            run the checks; exit status 0 when all hold
 *   kit_host --words    print "CODE<TAB>WORDS" for every status code
 *
 * The C source is also valid C++: void pointers are cast, declarations
 * stand at the start of their blocks.
 *
 * The kit's calls of _lopen and _lclose go through this host's own
 * functions (a macro around the include of dib.h): they count the calls,
 * and can hand out a handle whose low 16 bits are 0xFFFF, which the
 * kernels never give here but the module would take for a closed record.
 */
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#ifdef _WIN32
#include <windows.h>
#else
#include "winkernel.h"
#endif

static int32_t KitOpen(const char* path, int32_t mode);
static int32_t KitClose(int32_t file);
#define _lopen KitOpen
#define _lclose KitClose
#include "dib.h"
#undef _lopen
#undef _lclose
#include "tests/support/c_expect.h"

/* The kit's opens and closes, counted. While handOut is not -1, an open
 * that succeeds keeps its real handle and gives handOut instead; closing
 * handOut closes the real one. */
static int kitOpens = 0, kitCloses = 0;
static int32_t handOut = -1, handedOut = -1, lastClosed = 0;
static int32_t KitOpen(const char* path, int32_t mode) {
  const int32_t file = _lopen(path, mode);
  ++kitOpens;
  if (file == -1 || handOut == -1)
    return file;
  handedOut = file;
  return handOut;
}
static int32_t KitClose(int32_t file) {
  ++kitCloses;
  lastClosed = file;
  if (file == handOut && handedOut != -1) {
    file = handedOut;
    handedOut = -1;
  }
  return (int32_t)_lclose(file);
}

/* NULL as C++11 and later spell it. */
#if defined(__cplusplus) && __cplusplus >= 201103L
#define NONE nullptr
#else
#define NONE NULL
#endif

#ifndef DIB_PROJECT_VERSION
#error "build with -DDIB_PROJECT_VERSION=\"x.y.z\" from CMake"
#endif

/* Every status code of dib.h. */
static const int32_t kCodes[] = {DIB_OK,
                                 DIB_NOT_READABLE,
                                 DIB_END_OF_FILE,
                                 DIB_OPEN_FAILED,
                                 DIB_IO_FAILED,
                                 DIB_BAD_IMAGE,
                                 DIB_PROBE_OPEN_FAILED,
                                 DIB_FILL_OUT_OF_RANGE,
                                 DIB_COMPRESSED,
                                 DIB_NO_MEMORY,
                                 DIB_BAD_DEPTH,
                                 DIB_MISMATCH_8,
                                 DIB_MISMATCH_4,
                                 DIB_MISMATCH_OTHER};
#define CODE_COUNT (sizeof kCodes / sizeof kCodes[0])

/* An 8-bit DIB, 4 x 2, two colours. */
#define FILE_BYTES (40 + 8 + 8)
static int WriteDib(const char* path) {
  unsigned char file[FILE_BYTES];
  FILE* out;
  int i;
  memset(file, 0, sizeof file);
  file[0] = 40;
  file[4] = 4;
  file[8] = 2;
  file[12] = 1;
  file[14] = 8;
  file[32] = 2;
  for (i = 40; i < FILE_BYTES; ++i)
    file[i] = (unsigned char)(i * 5 + 1);
  out = fopen(path, "wb");
  if (out == NONE)
    return 0;
  i = fwrite(file, 1, sizeof file, out) == sizeof file;
  return fclose(out) == 0 && i;
}

/* The record's bytes, copied out under a lock. */
static void ReadRecord(HGLOBAL record, unsigned char* into, size_t bytes) {
  const unsigned char* data = (const unsigned char*)GlobalLock(record);
  memcpy(into, data, bytes);
  GlobalUnlock(record);
}

static int16_t RecordStatus(HGLOBAL record) {
  unsigned char bytes[DIB_FILE_RECORD_PATH_OFFSET];
  int16_t status;
  ReadRecord(record, bytes, sizeof bytes);
  memcpy(&status, bytes + DIB_FILE_RECORD_STATUS_OFFSET, 2);
  return status;
}

/* Whether anyone else may open the file now, through the kernel. */
static int OthersMayOpen(const char* path) {
  const int32_t other = _lopen(path, OF_READ | OF_SHARE_DENY_NONE);
  if (other == -1)
    return 0;
  _lclose(other);
  return 1;
}

static void CheckVersion(
    void) { /* NOLINT(modernize-redundant-void-arg): C needs it */
  char joined[64];
  sprintf(joined, "%d.%d.%d", DIB_VERSION_MAJOR, DIB_VERSION_MINOR,
          DIB_VERSION_PATCH);
  EXPECT_EQ(strcmp(joined, DIB_VERSION_STRING), 0,
            "DIB_VERSION_STRING against the three numbers");
  EXPECT_EQ(strcmp(DIB_VERSION_STRING, DIB_PROJECT_VERSION), 0,
            "DIB_VERSION_STRING against CMake's project(VERSION)");
}

static void CheckNew(const char* path) {
  const size_t length = strlen(path);
  unsigned char bytes[DIB_FILE_RECORD_PATH_OFFSET + 64];
  int32_t prefix, handle;
  int16_t status;
  size_t i;
  int zero = 1;
  HGLOBAL record;
  EXPECT_EQ(DibFileRecordNew(NONE) == NONE, 1, "DibFileRecordNew(NULL)");
  record = DibFileRecordNew(path);
  EXPECT_EQ(record != NONE, 1, "DibFileRecordNew");
  if (record == NONE || length + 1 > 64)
    return;
  ReadRecord(record, bytes, DIB_FILE_RECORD_PATH_OFFSET + length + 1);
  memcpy(&prefix, bytes + DIB_FILE_RECORD_LENGTH_OFFSET, 4);
  memcpy(&handle, bytes + DIB_FILE_RECORD_HANDLE_OFFSET, 4);
  memcpy(&status, bytes + DIB_FILE_RECORD_STATUS_OFFSET, 2);
  for (i = DIB_FILE_RECORD_HOST_OFFSET; i < DIB_FILE_RECORD_PATH_OFFSET; ++i)
    zero = zero && bytes[i] == 0;
  EXPECT_EQ(prefix, 26 + length + 1, "length prefix");
  EXPECT_EQ(handle, -1, "fileHandle of a new record");
  EXPECT_EQ(status, 0, "status of a new record");
  EXPECT_EQ(zero, 1, "the host's 20 bytes are zero");
  EXPECT_EQ(memcmp(bytes + DIB_FILE_RECORD_PATH_OFFSET, path, length + 1), 0,
            "path and its NUL at offset 30");
  EXPECT_EQ(DibFileRecordHandle(record), -1, "DibFileRecordHandle, closed");
  DibFileRecordFree(record);
  DibFileRecordFree(NONE);
}

/* The three reading calls on a held record: each reads through the host's
 * handle and leaves it open at offset 0; nobody else opens the file. */
static void CheckHeldImport(const char* path) {
  HGLOBAL record = DibFileRecordNew(path);
  InfoRecord info;
  ImageRecord image;
  CallbackRecord callbacks;
  unsigned char pixels[8];
  RGBQUAD colours[256];
  int32_t held;
  EXPECT_EQ(DibFileRecordHold(record), DIB_OK, "DibFileRecordHold");
  held = DibFileRecordHandle(record);
  EXPECT_EQ(held != -1, 1, "a held record has a handle");
  EXPECT_EQ(RecordStatus(record), 0, "status after the hold");
  EXPECT_EQ(DibFileRecordHold(record), DIB_OK, "a second hold");
  EXPECT_EQ(DibFileRecordHandle(record), held, "a second hold keeps it");
  EXPECT_EQ(OthersMayOpen(path), 0, "another open of a held file");

  EXPECT_EQ(GETBITMAPVALID(record), DIB_OK, "GETBITMAPVALID, held");
  EXPECT_EQ(GETBITMAPINFO(record, &info), DIB_OK, "GETBITMAPINFO, held");
  EXPECT_EQ(info.width, 4, "width");
  EXPECT_EQ(info.height, 2, "height");
  EXPECT_EQ(info.depth, 8, "depth");
  memset(&image, 0, sizeof image);
  memset(colours, 0, sizeof colours);
  image.pixels = pixels;
  image.stride = 4;
  image.colours = colours;
  callbacks.progress = NONE;
  callbacks.userValue = 0;
  EXPECT_EQ(READBITMAP(record, &image, &callbacks), DIB_OK, "READBITMAP");
  EXPECT_EQ(pixels[7], (unsigned char)(55 * 5 + 1), "last pixel byte");
  EXPECT_EQ(colours[1].rgbReserved, (unsigned char)(47 * 5 + 1),
            "last colour byte");
  EXPECT_EQ(DibFileRecordHandle(record), held, "the calls kept the handle");
  EXPECT_EQ(_llseek(held, 0, FILE_CURRENT), 0, "left at offset 0");

  EXPECT_EQ(DibFileRecordRelease(record), DIB_OK, "DibFileRecordRelease");
  EXPECT_EQ(DibFileRecordHandle(record), -1, "released record is closed");
  EXPECT_EQ(OthersMayOpen(path), 1, "another open after the release");
  EXPECT_EQ(DibFileRecordRelease(record), DIB_OK, "release of a closed one");

  /* A record freed while it holds its file closes the handle. */
  EXPECT_EQ(DibFileRecordHold(record), DIB_OK, "hold again");
  EXPECT_EQ(OthersMayOpen(path), 0, "held again");
  DibFileRecordFree(record);
  EXPECT_EQ(OthersMayOpen(path), 1, "another open after the free");
}

static void CheckFailures(const char* missing) {
  HGLOBAL record = DibFileRecordNew(missing);
  const int32_t bogus = 0x7FFF0000;
  unsigned char* data;
  EXPECT_EQ(DibFileRecordHold(record), DIB_OPEN_FAILED,
            "hold of a missing file");
  EXPECT_EQ(DibFileRecordHandle(record), -1, "fileHandle after a failed hold");
  EXPECT_EQ(RecordStatus(record), DIB_OPEN_FAILED, "status after it");
  EXPECT_EQ(DibFileRecordHold(NONE), DIB_OPEN_FAILED, "hold of NULL");
  EXPECT_EQ(DibFileRecordRelease(NONE), DIB_OK, "release of NULL");
  EXPECT_EQ(DibFileRecordHandle(NONE), -1, "handle of NULL");

  /* A handle whose close fails stays in the record, as after a failed close
   * in the module; the free still frees the block. */
  data = (unsigned char*)GlobalLock(record);
  memcpy(data + DIB_FILE_RECORD_HANDLE_OFFSET, &bogus, 4);
  GlobalUnlock(record);
  EXPECT_EQ(DibFileRecordRelease(record), DIB_IO_FAILED,
            "release of a handle that does not close");
  EXPECT_EQ(DibFileRecordHandle(record), bogus, "the handle stays");
  EXPECT_EQ(RecordStatus(record), DIB_IO_FAILED, "status after it");
  DibFileRecordFree(record);
}

/* A movable block of the given size, its bytes 4..7 set to handle (as far
 * as they fit) and every other byte to fill. */
static HGLOBAL Block(size_t size, int32_t handle, unsigned char fill) {
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, size);
  unsigned char* data = (unsigned char*)GlobalLock(block);
  size_t i;
  for (i = 0; i < size; ++i)
    data[i] = fill;
  for (i = 0; i < 4 && DIB_FILE_RECORD_HANDLE_OFFSET + i < size; ++i)
    data[DIB_FILE_RECORD_HANDLE_OFFSET + i] =
        (unsigned char)((uint32_t)handle >> (8 * i));
  GlobalUnlock(block);
  return block;
}

/* Records the kit must not trust: blocks too short for fileHandle and
 * status, paths with no NUL inside the block, handles the module takes for
 * closed. The kit bounds itself by the block's own size, as the module
 * does: no byte outside the block is read or written (the asan build sees
 * one), no path without its NUL reaches _lopen, and a refused record is
 * left as it was. */
static void CheckShortAndClosed(const char* path) {
  static const struct {
    size_t size;
    int32_t handle;
    unsigned char fill; /* every other byte; 0 puts a NUL at 30 */
    int32_t wantHandle; /* DibFileRecordHandle */
    int32_t wantHold;   /* DibFileRecordHold */
    int wantOpens;      /* _lopen calls the hold makes */
    const char* what;
  } kCases[] = {
      {4, -1, 0, -1, DIB_OPEN_FAILED, 0, "4 bytes: no fileHandle"},
      {9, 7, 0, -1, DIB_OPEN_FAILED, 0, "9 bytes, fileHandle 7: no status"},
      {9, -1, 0, -1, DIB_OPEN_FAILED, 0, "9 bytes, closed"},
      {10, 7, 'x', 7, DIB_OK, 0, "10 bytes, open: needs no path"},
      {10, -1, 0, -1, DIB_OPEN_FAILED, 0, "10 bytes, closed: no path"},
      {30, -1, 0, -1, DIB_OPEN_FAILED, 0, "30 bytes, closed: no path"},
      {40, -1, 'x', -1, DIB_OPEN_FAILED, 0, "40 bytes, no NUL after 30"},
      {31, -1, 0, -1, DIB_OPEN_FAILED, 1, "31 bytes, the empty path"},
      {40, 0x0001FFFF, 'x', -1, DIB_OPEN_FAILED, 0,
       "fileHandle 0x1FFFF reads as closed"},
      {40, 0xFFFF, 'x', -1, DIB_OPEN_FAILED, 0,
       "fileHandle 0xFFFF reads as closed"},
  };
  size_t i, j;
  for (i = 0; i < sizeof kCases / sizeof kCases[0]; ++i) {
    HGLOBAL block = Block(kCases[i].size, kCases[i].handle, kCases[i].fill);
    unsigned char before[40], after[40];
    const size_t size = kCases[i].size;
    int changed = 0;
    fprintf(stderr, "record of %s\n", kCases[i].what);
    ReadRecord(block, before, size);
    kitOpens = kitCloses = 0;
    EXPECT_EQ(DibFileRecordHandle(block), kCases[i].wantHandle, "handle");
    EXPECT_EQ(DibFileRecordHold(block), kCases[i].wantHold, "hold");
    EXPECT_EQ(kitOpens, kCases[i].wantOpens, "_lopen calls of the hold");
    ReadRecord(block, after, size);
    for (j = 0; j < size; ++j) {
      /* A failed open stores -1 and -43, as the module's does. */
      const int stored = kCases[i].wantOpens != 0 &&
                         j >= DIB_FILE_RECORD_HANDLE_OFFSET &&
                         j < DIB_FILE_RECORD_HOST_OFFSET;
      changed = changed || (!stored && before[j] != after[j]);
    }
    EXPECT_EQ(changed, 0, "the hold changed the record");
    if (kCases[i].wantOpens != 0)
      EXPECT_EQ(RecordStatus(block), DIB_OPEN_FAILED, "status");
    if (kCases[i].wantHandle == -1) {
      EXPECT_EQ(DibFileRecordRelease(block), DIB_OK, "release");
      EXPECT_EQ(kitCloses, 0, "_lclose calls of the release");
    }
    DibFileRecordFree(block);
    EXPECT_EQ(kitCloses, kCases[i].wantHandle == -1 ? 0 : 1,
              "_lclose calls of the free");
  }

  /* A path whose NUL is the block's last byte opens. */
  {
    const size_t length = strlen(path);
    HGLOBAL block = Block(DIB_FILE_RECORD_PATH_OFFSET + length + 1, -1, 0);
    unsigned char* data = (unsigned char*)GlobalLock(block);
    memcpy(data + DIB_FILE_RECORD_PATH_OFFSET, path, length + 1);
    GlobalUnlock(block);
    EXPECT_EQ(DibFileRecordHold(block), DIB_OK, "hold, NUL at the end");
    DibFileRecordFree(block);
  }

  /* A handle the module would take for closed is given back at once: the
   * hold fails and leaves the record closed and the file free. */
  {
    HGLOBAL record = DibFileRecordNew(path);
    handOut = 0x0001FFFF;
    kitOpens = kitCloses = 0;
    EXPECT_EQ(DibFileRecordHold(record), DIB_OPEN_FAILED,
              "hold given a handle ending in 0xFFFF");
    handOut = -1;
    EXPECT_EQ(kitOpens, 1, "the hold opened the file");
    EXPECT_EQ(kitCloses, 1, "and closed it again");
    EXPECT_EQ(lastClosed, 0x0001FFFF, "the handle it was given");
    EXPECT_EQ(DibFileRecordHandle(record), -1, "the record stays closed");
    EXPECT_EQ(RecordStatus(record), DIB_OPEN_FAILED, "status after it");
    EXPECT_EQ(OthersMayOpen(path), 1, "nothing holds the file");
    DibFileRecordFree(record);
  }
}

/* One sentence for each code, none shared but the two failed opens, and
 * "unknown status" for any other value. */
static void CheckWords(
    void) { /* NOLINT(modernize-redundant-void-arg): C needs it */
  size_t i, j;
  for (i = 0; i < CODE_COUNT; ++i) {
    const char* words = DibStatusText(kCodes[i]);
    EXPECT_EQ(words != NONE && words[0] != '\0', 1, "words for a code");
    EXPECT_EQ(strcmp(words, "unknown status") != 0, 1, "a known code");
    for (j = 0; j < i; ++j) {
      const int same = strcmp(words, DibStatusText(kCodes[j])) == 0;
      const int opens =
          kCodes[i] == DIB_PROBE_OPEN_FAILED && kCodes[j] == DIB_OPEN_FAILED;
      EXPECT_EQ(same, opens, "two codes with the same words");
    }
  }
  EXPECT_EQ(strcmp(DibStatusText(1), "unknown status"), 0, "status 1");
  EXPECT_EQ(strcmp(DibStatusText(-2), "unknown status"), 0, "status -2");
  EXPECT_EQ(strcmp(DibStatusText(0xFFFF), "unknown status"), 0,
            "-1 as 16 bits without sign");
}

int main(int argc, char** argv) {
  const char* path = "kit_host_" DIB_KIT_DIALECT ".dib";
  const char* missing = "kit_host_" DIB_KIT_DIALECT "_missing.dib";
  size_t i;
  if (argc == 2 && strcmp(argv[1], "--words") == 0) {
    for (i = 0; i < CODE_COUNT; ++i)
      printf("%ld\t%s\n", (long)kCodes[i], DibStatusText(kCodes[i]));
    return 0;
  }
  CheckVersion();
  CheckNew(path);
  if (!WriteDib(path)) {
    fprintf(stderr, "cannot write %s\n", path);
    return 1;
  }
  CheckHeldImport(path);
  CheckFailures(missing);
  CheckShortAndClosed(path);
  CheckWords();
  remove(path);
  if (failures != 0) {
    fprintf(stderr, "%d check(s) failed\n", failures);
    return 1;
  }
  printf("kit_host (%s): every check held\n", DIB_KIT_DIALECT);
  return 0;
}
