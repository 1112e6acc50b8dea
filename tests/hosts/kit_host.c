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
 */
#include <stdio.h>
#include <string.h>

#include "dib.h"
#include "tests/support/c_expect.h"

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
  CheckWords();
  remove(path);
  if (failures != 0) {
    fprintf(stderr, "%d check(s) failed\n", failures);
    return 1;
  }
  printf("kit_host (%s): every check held\n", DIB_KIT_DIALECT);
  return 0;
}
