// test_transfer_fastpaths.cpp: each fast path of the transfer against the
// simple design it stands for, byte for byte.
//
// - ReadRows (all the rows in one wide read, or as many whole rows as a
//   smaller read takes) against one FileRead per row, written out here, over
//   strides equal to, larger and smaller than the file's row size, files
//   that end at every offset that matters, files open on entry, and
//   injected read failures. The fast path makes fewer calls, so "the nth
//   call fails" cannot name the same read in both; a failure of any of the
//   fast path's calls must leave what a failure of one of the row reads
//   leaves.
// - The 4-bit rows (as many whole rows per wide read as the row buffer
//   holds, widened from it) against one FileRead per row through a row
//   buffer, over widths around the sizes where the rows per read change,
//   reported widths smaller than the file's, files that end anywhere that
//   matters, host-opened files and injected read failures.
// - READBITMAP's worker against the same design from end to end.
// - The 4-bit widening, each of its forms, against a per-pixel loop and
//   the vector forms against the plain one.
// The stand-in's read-ahead is held against plain reads in
// tests/winkernel/test_read_ahead.cpp, the 1-bit fill against a per-pixel
// model in test_fill_fastpaths.cpp.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "common/status.h"
#include "dib/frame.h"
#include "dib/header.h"
#include "dib/transfer.h"
#include "dib/widen.h"
#include "hostio/file_record.h"
#include "tests/support/bytes.h"
#include "tests/support/dib_builder.h"
#include "tests/support/host_file.h"
#include "tests/support/record_checks.h"
#include "tests/support/temp_dir.h"
#ifdef WINKERNEL_FAULT_SEAM
#include "winkernel/testing.h"
#endif

namespace dib::test {
namespace {

// The count of one FileRead, and how wide a read ReadRows makes when it
// may: all the rows.
constexpr std::int64_t kMaxRead = 0xFFFF;
constexpr std::int64_t kWide = std::numeric_limits<std::int64_t>::max();

// The simple design: one FileRead per row, results not consulted.
void ReadRowsOneByOne(HGLOBAL record,
                      std::uint8_t* pixels,
                      std::uint16_t stride,
                      std::int64_t rows) {
  for (std::int64_t i = 0; i < rows; ++i) {
    static_cast<void>(hostio::FileRead(
        record, pixels + static_cast<std::ptrdiff_t>(i * stride), stride));
  }
}

// How a test opens the record before the rows are read: as the readers do
// (exclusive, read-only), or as a host that opens it itself and lets others
// in.
enum class Opener { kModule, kHostShared };

// Everything a row transfer leaves behind.
struct RowsOutcome {
  Bytes pixels;  // the host's buffer and the guard behind it
  std::int32_t position = 0;
  std::int16_t status = 0;
  bool operator==(const RowsOutcome&) const = default;
};

// `read(file, fast, opener, failing)` runs a row transfer over `file` by the
// fast path or the simple one, with the _lread calls numbered in `failing`
// made to fail, and gives what it left.

// For every end in `ends`, both openers: the fast path leaves exactly what
// the simple one leaves.
template <typename Read>
void ExpectSameWhereverTheFileEnds(const Bytes& whole,
                                   const std::vector<std::int64_t>& ends,
                                   Read read) {
  for (const std::int64_t end : ends) {
    SCOPED_TRACE("file ends at " + std::to_string(end));
    const Bytes file(whole.begin(),
                     whole.begin() + static_cast<std::ptrdiff_t>(end));
    for (const Opener opener : {Opener::kModule, Opener::kHostShared}) {
      const RowsOutcome want = read(file, false, opener, {});
      const RowsOutcome have = read(file, true, opener, {});
      ASSERT_TRUE(have.pixels == want.pixels)
          << Describe(have.pixels, want.pixels);
      ASSERT_EQ(have.position, want.position);
      ASSERT_EQ(have.status, want.status);
    }
  }
}

// Every failure of a fast read over `file` of `rows` rows leaves what a
// failure of some row read leaves; with at most 12 rows, so do two
// failures, the second at any later call.
template <typename Read>
void ExpectFailuresLikeRowReads(const Bytes& file, int rows, Read read) {
  // What the simple design leaves with row read m failing (0: none), and
  // with rows m and m2 failing.
  std::vector<RowsOutcome> single;
  for (int m = 0; m <= rows; ++m) {
    single.push_back(read(file, false, Opener::kModule,
                          m == 0 ? std::vector<int>{} : std::vector<int>{m}));
  }
  const bool pairs = rows <= 12;
  std::vector<RowsOutcome> twice;
  if (pairs) {
    for (int m = 1; m <= rows; ++m)
      for (int m2 = m + 1; m2 <= rows; ++m2)
        twice.push_back(read(file, false, Opener::kModule, {m, m2}));
  }
  const auto among = [](const RowsOutcome& have,
                        const std::vector<RowsOutcome>& wants) {
    return std::find(wants.begin(), wants.end(), have) != wants.end();
  };
  for (int n = 1; n <= rows + 1; ++n) {
    SCOPED_TRACE("fast read " + std::to_string(n) + " fails");
    const RowsOutcome have = read(file, true, Opener::kModule, {n});
    ASSERT_TRUE(among(have, single));
    if (!pairs)
      continue;
    for (int n2 = n + 1; n2 <= rows + 1; ++n2) {
      SCOPED_TRACE("and fast read " + std::to_string(n2));
      const RowsOutcome both = read(file, true, Opener::kModule, {n, n2});
      ASSERT_TRUE(among(both, twice) || among(both, single));
    }
  }
}

struct RowsCase {
  std::int64_t at;  // file position where the rows begin
  std::uint16_t stride;
  std::int64_t rows;
  std::int64_t maxRead = kWide;  // the widest read ReadRows may make
};

std::string Name(const RowsCase& c) {
  return "at " + std::to_string(c.at) + ", stride " + std::to_string(c.stride) +
         ", rows " + std::to_string(c.rows) +
         (c.maxRead == kWide ? ", wide reads"
                             : ", reads of " + std::to_string(c.maxRead));
}

// Each case as ReadRows reads it, one wide read for all its rows, and with
// reads of at most one FileRead's count, so that the settling of a read
// that ends early meets rows in later reads.
template <std::size_t N>
std::vector<RowsCase> BothWidths(const RowsCase (&cases)[N]) {
  std::vector<RowsCase> both;
  for (RowsCase c : cases) {
    c.maxRead = kWide;
    both.push_back(c);
    c.maxRead = kMaxRead;
    both.push_back(c);
  }
  return both;
}

class FastPathTest : public KernelCheckedTest {
 protected:
  // Rows of case c, as the checks of fast against simple call them.
  auto ReaderOf(const RowsCase& c) {
    return [this, c](const Bytes& file, bool fast, Opener opener,
                     const std::vector<int>& failing) {
      return Rows(file, c, fast, opener, failing);
    };
  }

  // Rows of a case read from `file` by the fast path or the simple one,
  // with the _lread calls numbered in `failing` (counted from the first row
  // read) made to fail.
  RowsOutcome Rows(const Bytes& file,
                   const RowsCase& c,
                   bool fast,
                   Opener opener,
                   const std::vector<int>& failing = {}) {
    return Read(file, "rows.dib", c.at, c.rows * c.stride, opener, failing,
                [&](HGLOBAL record, std::uint8_t* pixels) {
                  if (fast)
                    read::ReadRows(record, pixels, c.stride, c.rows, c.maxRead);
                  else
                    ReadRowsOneByOne(record, pixels, c.stride, c.rows);
                });
  }

  // Writes `file` as `name`, opens it as `opener` says, seeks to `at`,
  // runs read(record, pixels) into `bytes` bytes of kPrior (and a guard)
  // with the _lread calls numbered in `failing` made to fail, and gives
  // what it left: the pixels, the record's status and the file position.
  template <typename Reader>
  RowsOutcome Read(const Bytes& file,
                   const std::string& name,
                   std::int64_t at,
                   std::int64_t bytes,
                   Opener opener,
                   [[maybe_unused]] const std::vector<int>& failing,
                   Reader read) {
    const std::string path = dir_.Write(name, file);
    HostFile host(path);
    if (opener == Opener::kModule) {
      EXPECT_EQ(hostio::FileOpen(host.handle(), hostio::kModeRead), Status::Ok);
    } else {
      EXPECT_NE(host.OpenDirect(), -1);
    }
    EXPECT_EQ(hostio::FileSeek(host.handle(), static_cast<std::int32_t>(at),
                               FILE_BEGIN),
              Status::Ok);
    RowsOutcome out;
    out.pixels.assign(static_cast<std::size_t>(bytes) + kGuard, kPrior);
#ifdef WINKERNEL_FAULT_SEAM
    for (const int n : failing)
      winkernel::testing::FailCall(winkernel::testing::Call::kLread, n);
#endif
    read(host.handle(), out.pixels.data());
#ifdef WINKERNEL_FAULT_SEAM
    reads_ = winkernel::testing::CallCount(winkernel::testing::Call::kLread);
    winkernel::testing::ResetFaults();
#endif
    out.status = host.status();
    out.position = host.Position();
    if (opener == Opener::kModule) {
      EXPECT_EQ(hostio::FileClose(host.handle()), Status::Ok);
    }
    // HostFile closes a handle the host opened.
    return out;
  }

#ifdef WINKERNEL_FAULT_SEAM
  int reads_ = 0;  // the _lread calls of the last Read
#endif
  TempDir dir_;
};

// Strides around the sizes where the number of rows per read of one
// FileRead's count changes (65535 / stride), rows that fill several such
// reads, and the smallest cases.
const RowsCase kRowsCases[] = {
    {0, 1, 300},   {5, 3, 40},     {0, 4, 1},      {3, 16, 4200},
    {1, 100, 700}, {0, 1000, 140}, {7, 12288, 11}, {0, 13107, 12},
    {2, 16384, 7}, {0, 21845, 7},  {0, 21846, 5},  {1, 32767, 5},
    {0, 32768, 4}, {0, 40000, 3},  {0, 65535, 2},  {0, 0, 5},
    {0, 7, 0},
};

// The offsets where a file that ends early matters: around every row's
// start and end, around every read of the fast path, at the rows' start and
// the end.
std::vector<std::int64_t> Cuts(const RowsCase& c) {
  std::vector<std::int64_t> cuts;
  const std::int64_t total = c.rows * c.stride;
  const std::int64_t perRead =
      c.stride == 0
          ? 1
          : std::clamp<std::int64_t>(c.maxRead / c.stride, 1, c.rows + 1);
  const auto add = [&](std::int64_t at) {
    for (std::int64_t d = -1; d <= 1; ++d) {
      if (at + d >= 0 && at + d <= total)
        cuts.push_back(c.at + at + d);
    }
  };
  for (std::int64_t r = 0; r <= c.rows; ++r) {
    if (c.rows <= 400 || r % perRead == 0 || r % 97 == 0)
      add(r * c.stride);
    add(r * perRead * c.stride);
  }
  add(c.stride / 2);
  cuts.push_back(0);
  std::sort(cuts.begin(), cuts.end());
  cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
  return cuts;
}

TEST_F(FastPathTest, RowsMatchOneReadPerRowWheneverTheFileEnds) {
  for (const RowsCase& c : BothWidths(kRowsCases)) {
    SCOPED_TRACE(Name(c));
    const Bytes whole =
        RandomBytes(static_cast<std::size_t>(c.at + c.rows * c.stride + 9), 7);
    std::vector<std::int64_t> ends = Cuts(c);
    ends.push_back(std::ssize(whole));
    ExpectSameWhereverTheFileEnds(whole, ends, ReaderOf(c));
  }
}

#ifdef WINKERNEL_FAULT_SEAM
using winkernel::testing::Call;
using winkernel::testing::CallCount;

// Every failure of a fast read leaves what a failure of some row read
// leaves; so do two failures, the second at any later call.
TEST_F(FastPathTest, FailedReadsLeaveWhatFailedRowReadsLeave) {
  const RowsCase cases[] = {{0, 21845, 7}, {3, 13107, 12}, {0, 32767, 5},
                            {1, 16, 30},   {0, 1000, 140}, {0, 40000, 3}};
  for (const RowsCase& c : BothWidths(cases)) {
    SCOPED_TRACE(Name(c));
    const Bytes whole =
        RandomBytes(static_cast<std::size_t>(c.at + c.rows * c.stride + 3), 11);
    // A whole file, and one that ends inside the second row.
    for (const std::int64_t end :
         {std::int64_t{std::ssize(whole)},
          std::int64_t{c.at + c.stride + c.stride / 2}}) {
      SCOPED_TRACE("file ends at " + std::to_string(end));
      const Bytes file(whole.begin(),
                       whole.begin() + static_cast<std::ptrdiff_t>(end));
      ExpectFailuresLikeRowReads(file, static_cast<int>(c.rows), ReaderOf(c));
    }
  }
}

// The point of the fast path: the rows go in one wide read, or as many
// whole rows per read as a smaller one takes.
TEST_F(FastPathTest, RowsGoInFewReads) {
  const struct {
    RowsCase c;
    int reads;
  } cases[] = {{{0, 16, 9000}, 1},           {{0, 21845, 7}, 1},
               {{0, 32768, 4}, 1},           {{0, 12, 1}, 1},
               {{0, 65535, 40}, 1},           // 2.6 MB
               {{0, 16, 9000, kMaxRead}, 3},  // 4095 rows a read
               {{0, 21845, 7, kMaxRead}, 3},  // 3 rows a read
               {{0, 32768, 4, kMaxRead}, 4},  // 1 row a read
               {{0, 100, 50, 1000}, 5}};      // 10 rows a read
  for (const auto& [c, reads] : cases) {
    SCOPED_TRACE(Name(c));
    const Bytes file =
        RandomBytes(static_cast<std::size_t>(c.rows * c.stride), 3);
    const std::string path = dir_.Write("few.dib", file);
    HostFile host(path);
    ASSERT_EQ(hostio::FileOpen(host.handle(), hostio::kModeRead), Status::Ok);
    Bytes pixels(file.size());
    winkernel::testing::ResetFaults();
    read::ReadRows(host.handle(), pixels.data(), c.stride, c.rows, c.maxRead);
    EXPECT_EQ(CallCount(Call::kLread), reads);
    EXPECT_TRUE(pixels == file);
    EXPECT_EQ(hostio::FileClose(host.handle()), Status::Ok);
  }
}
#endif

// ---------------------------------------------------------------------------
// 4-bit rows against the simple design: one FileRead per row into a row
// buffer (the whole source row, or for a row longer than one read the prefix
// holding the pixels placed, the rest skipped with a seek up to the last row
// that begins within reach of a 32-bit offset), widening only the pixels of
// the bytes that read delivered.

// Pixel j of a 4-bit row: the high four bits of byte j / 2 when j is even,
// the low four when odd.
std::uint8_t FourBitPixel(const std::uint8_t* row, std::int64_t j) {
  const std::uint8_t pair = row[static_cast<std::size_t>(j / 2)];
  return static_cast<std::uint8_t>(j % 2 == 0 ? pair >> 4 : pair & 0x0F);
}

// A width or height as GETBITMAPINFO reports it, 0 when not positive.
std::int64_t Reported(std::int32_t field) {
  const auto low = static_cast<std::int16_t>(field & 0xFFFF);
  return field > 0 && low > 0 ? low : 0;
}

struct FourBitShape {
  std::int64_t rows;          // reported height
  std::int64_t pixelsPerRow;  // reported width
  std::int64_t sourceRow;     // the file's row size
  std::int64_t placedRow;     // the 8-bit row size of the reported width
};

FourBitShape ShapeOf(std::int32_t width, std::int32_t height) {
  const std::int64_t pixels = Reported(width);
  return {Reported(height), pixels, (std::int64_t{4} * width + 31) / 32 * 4,
          (8 * pixels + 31) / 32 * 4};
}

void ExpandFourBitRowsOneByOne(HGLOBAL record,
                               const BITMAPINFOHEADER& header,
                               std::int64_t rowsStart,
                               std::uint8_t* pixels) {
  const FourBitShape s = ShapeOf(header.biWidth, header.biHeight);
  if (s.rows == 0 || s.pixelsPerRow == 0 || s.sourceRow <= 0)
    return;
  const std::int64_t readBytes =
      s.sourceRow <= kMaxRead ? s.sourceRow : (s.pixelsPerRow + 1) / 2;
  Bytes row(static_cast<std::size_t>(readBytes));
  for (std::int64_t r = 0; r < s.rows; ++r) {
    const hostio::ReadResult got = hostio::FileReadBytes(
        record, row.data(), static_cast<std::uint16_t>(readBytes));
    const std::int64_t delivered =
        got.status == Status::Ok ? std::int64_t{got.delivered} : 0;
    for (std::int64_t j = 0; j < std::min(s.pixelsPerRow, 2 * delivered); ++j)
      pixels[static_cast<std::size_t>(r * s.placedRow + j)] =
          FourBitPixel(row.data(), j);
    if (readBytes < s.sourceRow) {
      if (rowsStart + (r + 1) * s.sourceRow > 0x7FFFFFFF)
        break;
      static_cast<void>(hostio::FileSeek(
          record, static_cast<std::int32_t>(s.sourceRow - readBytes),
          FILE_CURRENT));
    }
  }
}

struct FourBitCase {
  std::int64_t at;  // file position where the rows begin
  std::int32_t width;
  std::int32_t height;
};

std::string Name(const FourBitCase& c) {
  return "at " + std::to_string(c.at) + ", width " + std::to_string(c.width) +
         ", height " + std::to_string(c.height);
}

// Widths 1 to 9 and around whole bytes and words; 4096 (128 rows a read of
// the 256 KiB row buffer); rows of 16384 bytes (16 a read: 32767 pixels,
// odd) and 16380 (16 a read); 10924 (23 a read); reported widths smaller
// than the file's (16 of 65552: 7 rows of 32776 bytes a read; 28672 of
// 94208: 5 of 47104); rows longer than one FileRead (140000: reported 8928,
// the prefix read and the rest skipped); a reported width of 0 (65536) and
// heights of 1 and 0.
const FourBitCase kFourBitCases[] = {
    {0, 1, 40},    {3, 2, 17},     {0, 3, 9},      {1, 4, 5},
    {0, 5, 33},    {2, 6, 3},      {0, 7, 300},    {0, 8, 4},
    {0, 9, 1},     {5, 15, 20},    {0, 16, 7},     {0, 17, 70},
    {1, 31, 9},    {0, 33, 12},    {0, 100, 40},   {7, 4095, 33},
    {0, 4096, 70}, {0, 4096, 129}, {0, 32767, 7},  {0, 32767, 17},
    {2, 32760, 9}, {0, 21845, 11}, {0, 21845, 24}, {0, 65552, 4},
    {0, 65552, 9}, {1, 94208, 3},  {1, 94208, 7},  {0, 140000, 3},
    {0, 65536, 3}, {0, 12, 0},
};

// How many rows one read of the row buffer takes.
std::int64_t FourBitRowsPerRead(const FourBitShape& s) {
  return std::clamp<std::int64_t>(read::kFourBitReadBytes / s.sourceRow, 1,
                                  std::max<std::int64_t>(s.rows, 1));
}

// The offsets where a file that ends early matters: around every row's
// start, around the end of the bytes a row's pixels take, around every
// read of the fast path, half a row in, and the rows' start.
std::vector<std::int64_t> FourBitCuts(const FourBitCase& c) {
  const FourBitShape s = ShapeOf(c.width, c.height);
  const std::int64_t total = s.rows * s.sourceRow;
  const std::int64_t perRead = FourBitRowsPerRead(s);
  std::vector<std::int64_t> cuts = {c.at};
  const auto add = [&](std::int64_t at) {
    for (std::int64_t d = -1; d <= 1; ++d) {
      if (at + d >= 0 && at + d <= total)
        cuts.push_back(c.at + at + d);
    }
  };
  for (std::int64_t r = 0; r <= s.rows; ++r) {
    if (s.rows <= 80 || r % perRead == 0 || r % 37 == 0) {
      add(r * s.sourceRow);
      add(r * s.sourceRow + (s.pixelsPerRow + 1) / 2);
    }
    add(r * perRead * s.sourceRow);
    add(r * perRead * s.sourceRow + s.sourceRow / 2);
  }
  std::sort(cuts.begin(), cuts.end());
  cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
  return cuts;
}

class FourBitTest : public FastPathTest {
 protected:
  // Rows of case c, as the checks of fast against simple call them.
  auto ReaderOf(const FourBitCase& c) {
    return [this, c](const Bytes& file, bool fast, Opener opener,
                     const std::vector<int>& failing) {
      return Rows(file, c, fast, opener, failing);
    };
  }

  // The rows of a case read from `file` by the module or by the simple
  // design, with the _lread calls numbered in `failing` (counted from the
  // first row read) made to fail.
  RowsOutcome Rows(const Bytes& file,
                   const FourBitCase& c,
                   bool fast,
                   Opener opener,
                   const std::vector<int>& failing = {}) {
    BITMAPINFOHEADER header{};
    header.biSize = 40;
    header.biWidth = c.width;
    header.biHeight = c.height;
    header.biPlanes = 1;
    header.biBitCount = 4;
    const FourBitShape s = ShapeOf(c.width, c.height);
    return Read(file, "rows4.dib", c.at, s.rows * s.placedRow, opener, failing,
                [&](HGLOBAL record, std::uint8_t* pixels) {
                  if (fast)
                    read::ExpandFourBitRows(record, header, c.at, pixels);
                  else
                    ExpandFourBitRowsOneByOne(record, header, c.at, pixels);
                });
  }

  // The file of a case: `at` bytes, the rows, a few bytes more.
  static Bytes FileOf(const FourBitCase& c, std::uint32_t seed) {
    const FourBitShape s = ShapeOf(c.width, c.height);
    return RandomBytes(
        static_cast<std::size_t>(c.at + s.rows * s.sourceRow + 5), seed);
  }
};

TEST_F(FourBitTest, RowsMatchOneReadPerRowWheneverTheFileEnds) {
  for (const FourBitCase& c : kFourBitCases) {
    SCOPED_TRACE(Name(c));
    const Bytes whole = FileOf(c, 13);
    std::vector<std::int64_t> ends = FourBitCuts(c);
    ends.push_back(std::ssize(whole));
    ExpectSameWhereverTheFileEnds(whole, ends, ReaderOf(c));
  }
}

#ifdef WINKERNEL_FAULT_SEAM
// Every failure of a fast read leaves what a failure of some row read
// leaves; so do two failures, the second at any later call.
TEST_F(FourBitTest, FailedReadsLeaveWhatFailedRowReadsLeave) {
  const FourBitCase cases[] = {{0, 7, 6},     {1, 4096, 40},  {0, 4096, 129},
                               {0, 32767, 7}, {0, 32767, 17}, {0, 21845, 24},
                               {0, 65552, 4}, {0, 65552, 9},  {0, 94208, 3},
                               {1, 94208, 7}, {0, 140000, 3}, {2, 5, 9}};
  for (const FourBitCase& c : cases) {
    SCOPED_TRACE(Name(c));
    const FourBitShape s = ShapeOf(c.width, c.height);
    const Bytes whole = FileOf(c, 17);
    // A whole file, one that ends inside the second row, and one that ends
    // inside the second read.
    const std::int64_t perRead = FourBitRowsPerRead(s);
    for (const std::int64_t end :
         {std::int64_t{std::ssize(whole)}, c.at + s.sourceRow + 1,
          c.at + std::min(perRead + 1, s.rows) * s.sourceRow - 3}) {
      SCOPED_TRACE("file ends at " + std::to_string(end));
      const Bytes file(whole.begin(),
                       whole.begin() + static_cast<std::ptrdiff_t>(end));
      ExpectFailuresLikeRowReads(file, static_cast<int>(s.rows), ReaderOf(c));
    }
  }
}

// The point of the fast path: rows that fit in one FileRead go as many
// whole rows per wide read as the row buffer holds; longer rows one read
// each.
TEST_F(FourBitTest, RowsGoInFewReads) {
  const struct {
    FourBitCase c;
    int reads;
  } cases[] = {{{0, 7, 300}, 1},     // 65536 rows of 4 bytes a read
               {{0, 4096, 70}, 1},   // 128 rows a read
               {{0, 4096, 128}, 1},  // exactly one buffer
               {{0, 4096, 129}, 2}, {{0, 32767, 17}, 2},  // 16 rows a read
               {{0, 65552, 9}, 2},                        // 7 rows a read
               {{0, 98303, 6}, 2},    // rows of 49152 bytes: 5 a read
               {{0, 140000, 3}, 3}};  // a prefix a row
  for (const auto& [c, reads] : cases) {
    SCOPED_TRACE(Name(c));
    const Bytes file = FileOf(c, 19);
    const RowsOutcome want = Rows(file, c, false, Opener::kModule);
    const RowsOutcome have = Rows(file, c, true, Opener::kModule);
    EXPECT_EQ(reads_, reads);
    EXPECT_TRUE(have == want) << Describe(have.pixels, want.pixels);
  }
}
#endif

// ---------------------------------------------------------------------------
// READBITMAP's worker from end to end, against the simple design: the same
// frame, header step and table read, then one FileRead per row. The files
// here have 1-, 8- or 24-bit rows, biClrUsed 0 and heights that fit, so no
// limit of the transfer applies.

std::int32_t ReferenceReadBitmap(HGLOBAL record, ImageRecord* image) {
  read::ReadingFrame frame(record);
  if (const Status s = frame.Open(); s != Status::Ok)
    return ToHost(s);
  frame.Rewind();
  BITMAPINFOHEADER header{};
  static_cast<void>(read::ReadDibHeader(record, &header));
  const std::uint16_t bits = header.biBitCount;
  if (bits == 1 || bits == 8) {
    static_cast<void>(hostio::FileRead(record, image->colours,
                                       static_cast<std::uint16_t>(4 << bits)));
  }
  image->zeroed = 0;
  const std::int32_t height = header.biHeight;
  ReadRowsOneByOne(record, image->pixels, image->stride,
                   height > 0 ? height : 0);
  return ToHost(frame.Close());
}

struct ImportOutcome {
  std::int32_t result = 0;
  Bytes pixels;
  Bytes colours;
  std::uint16_t zeroed = 0;
  bool recordAsOnEntry = false;  // closed again, or the host's handle kept
  std::int32_t positionAfter = 0;
  bool operator==(const ImportOutcome&) const = default;
};

// How the host hands over the record: closed, or opened by the host (one
// open that lets others in, one that does not) and left at position 17.
enum class OnEntry { kClosed, kOpenShared, kOpenExclusive };

struct ImportCase {
  DibBuilder dib;
  int strideDelta;  // the host's stride minus the file's row size
};

class ImportTest : public FastPathTest {
 protected:
  ImportOutcome Import(const Bytes& file,
                       const ImportCase& c,
                       OnEntry onEntry,
                       bool fast,
                       [[maybe_unused]] int failing = 0) {
    const std::string path = dir_.Write("import.dib", file);
    const auto stride =
        static_cast<std::uint16_t>(c.dib.rowBytes() + c.strideDelta);
    ImportOutcome out;
    out.pixels.assign(
        static_cast<std::size_t>(stride * c.dib.fields().height) + kGuard,
        kPrior);
    out.colours.assign(1024 + kGuard, kPrior);
    ImageRecord image{};
    image.pixels = out.pixels.data();
    image.stride = stride;
    image.colours = reinterpret_cast<RGBQUAD*>(out.colours.data());
    image.zeroed = 0x1234;
    CallbackRecord callbacks{};
    HostFile host(path);
    std::int32_t handle = -1;
    if (onEntry != OnEntry::kClosed) {
      handle = host.OpenDirect(onEntry == OnEntry::kOpenShared
                                   ? OF_READ | OF_SHARE_DENY_NONE
                                   : OF_READ | OF_SHARE_EXCLUSIVE);
      EXPECT_NE(handle, -1);
      EXPECT_EQ(_llseek(handle, 17, FILE_BEGIN), 17);
    }
#ifdef WINKERNEL_FAULT_SEAM
    if (failing > 0)
      winkernel::testing::FailCall(winkernel::testing::Call::kLread, failing);
#endif
    out.result =
        fast ? ToHost(read::ReadBitmap(host.handle(), &image, &callbacks))
             : ReferenceReadBitmap(host.handle(), &image);
#ifdef WINKERNEL_FAULT_SEAM
    winkernel::testing::ResetFaults();
#endif
    out.zeroed = image.zeroed;
    out.recordAsOnEntry = host.fileHandle() == handle;
    out.positionAfter = handle == -1 ? 0 : host.Position();
    return out;
  }
};

const ImportCase kImports[] = {
    {DibBuilder(4096, 5, 24), 0},  {DibBuilder(4096, 5, 24), 4},
    {DibBuilder(4096, 5, 24), -1}, {DibBuilder(16, 300, 8), 0},
    {DibBuilder(16, 300, 8), 3},   {DibBuilder(16, 300, 8), -4},
    {DibBuilder(7000, 9, 8), 0},   {DibBuilder(100, 40, 1), 0},
    {DibBuilder(100, 40, 1), 1},   {DibBuilder(1, 3, 1), 0},
};

TEST_F(ImportTest, MatchesOneReadPerRowOpenOrClosed) {
  for (const ImportCase& c : kImports) {
    const HeaderFields& f = c.dib.fields();
    SCOPED_TRACE(std::to_string(f.width) + "x" + std::to_string(f.height) +
                 ", " + std::to_string(f.bitCount) + " bits, stride delta " +
                 std::to_string(c.strideDelta));
    const Bytes whole = c.dib.Bytes();
    // Ends inside the header, the table, and around the rows' boundaries.
    std::vector<std::int64_t> ends = {0, 39, 41, std::ssize(whole)};
    const std::int64_t row = c.dib.rowBytes();
    for (std::int64_t r = 0; r <= f.height; r += f.height > 50 ? 37 : 1) {
      for (const std::int64_t d : {-1, 0, 1})
        ends.push_back(c.dib.PixelOffset() + r * row + d);
    }
    for (const std::int64_t end : ends) {
      if (end < 0 || end > std::ssize(whole))
        continue;
      SCOPED_TRACE("file ends at " + std::to_string(end));
      const Bytes file(whole.begin(),
                       whole.begin() + static_cast<std::ptrdiff_t>(end));
      for (const OnEntry on :
           {OnEntry::kClosed, OnEntry::kOpenShared, OnEntry::kOpenExclusive}) {
        SCOPED_TRACE("on entry " + std::to_string(static_cast<int>(on)));
        const ImportOutcome want = Import(file, c, on, false);
        const ImportOutcome have = Import(file, c, on, true);
        ASSERT_TRUE(have.pixels == want.pixels)
            << Describe(have.pixels, want.pixels);
        ASSERT_TRUE(have.colours == want.colours);
        ASSERT_EQ(have, want);
      }
    }
  }
}

#ifdef WINKERNEL_FAULT_SEAM
// A failure of any read of the call (header, table or rows) leaves what a
// failure of one of the simple design's reads leaves.
TEST_F(ImportTest, FailedReadsLeaveWhatTheSimpleDesignLeaves) {
  for (const ImportCase& c : kImports) {
    const HeaderFields& f = c.dib.fields();
    if (f.height > 50)
      continue;
    SCOPED_TRACE(std::to_string(f.width) + "x" + std::to_string(f.height) +
                 ", " + std::to_string(f.bitCount) + " bits");
    const Bytes file = c.dib.Bytes();
    for (const OnEntry on : {OnEntry::kClosed, OnEntry::kOpenExclusive}) {
      std::vector<ImportOutcome> wants;
      for (int m = 0; m <= f.height + 2; ++m)
        wants.push_back(Import(file, c, on, false, m));
      for (int n = 1; n <= f.height + 3; ++n) {
        SCOPED_TRACE("read " + std::to_string(n) + " fails");
        const ImportOutcome have = Import(file, c, on, true, n);
        ASSERT_NE(std::find(wants.begin(), wants.end(), have), wants.end());
      }
    }
  }
}
#endif

// ---------------------------------------------------------------------------
// 4-bit widening: every form this processor runs against the per-pixel loop
// and the vector forms against the plain one, over every short count,
// counts around the vector steps, random counts, and source and
// destination at every alignment. The source is exactly as long as the
// pixels need, so a form that reads past it shows under AddressSanitizer.

struct WideningForm {
  const char* name;
  read::Widening form;
};

constexpr WideningForm kWideningForms[] = {
    {"plain", read::Widening::kPlain},
    {"SSE2", read::Widening::kSse2},
    {"AVX2", read::Widening::kAvx2},
};

std::vector<std::int64_t> WideningCounts() {
  std::vector<std::int64_t> counts;
  for (std::int64_t n = 0; n <= 140; ++n)
    counts.push_back(n);
  for (const std::int64_t n : {255, 256, 257, 4095, 4096, 4097, 32767})
    counts.push_back(n);
  std::mt19937 gen(23);
  for (int k = 0; k < 60; ++k)
    counts.push_back(static_cast<std::int64_t>(gen() % 33000));
  return counts;
}

TEST(FourBitWidening, EveryFormMatchesThePerPixelLoop) {
  for (const WideningForm& f : kWideningForms) {
    if (!read::CanWiden(f.form)) {
      std::printf("the %s form does not run on this processor or build\n",
                  f.name);
      continue;
    }
    SCOPED_TRACE(f.name);
    for (const std::int64_t count : WideningCounts()) {
      for (std::size_t shift = 0; shift < 4; ++shift) {
        SCOPED_TRACE("pixels " + std::to_string(count) + ", shift " +
                     std::to_string(shift));
        const Bytes source =
            RandomBytes(static_cast<std::size_t>((count + 1) / 2) + shift,
                        static_cast<std::uint32_t>(count) * 4u +
                            static_cast<std::uint32_t>(shift));
        const std::uint8_t* from = source.data() + shift;
        Bytes want(static_cast<std::size_t>(count) + kGuard + 3, kPrior);
        const std::size_t to = 3 - shift;  // another alignment than the source
        for (std::int64_t j = 0; j < count; ++j)
          want[to + static_cast<std::size_t>(j)] = FourBitPixel(from, j);
        Bytes have(want.size(), kPrior);
        read::WidenFourBitPixelsWith(f.form, from, have.data() + to, count);
        ASSERT_TRUE(have == want) << Describe(have, want);
      }
    }
  }
}

// Rows of every width from 1 to 64 pixels and random rows, each vector form
// against the plain one, and the form READBITMAP uses too.
TEST(FourBitWidening, VectorFormsMatchThePlainOne) {
  std::mt19937 gen(29);
  std::vector<std::int64_t> widths;
  for (std::int64_t w = 1; w <= 64; ++w)
    widths.push_back(w);
  for (int k = 0; k < 200; ++k)
    widths.push_back(1 + static_cast<std::int64_t>(gen() % 5000));
  int compared = 0;
  for (const WideningForm& f : kWideningForms) {
    if (f.form == read::Widening::kPlain || !read::CanWiden(f.form))
      continue;
    SCOPED_TRACE(f.name);
    for (const std::int64_t width : widths) {
      SCOPED_TRACE("width " + std::to_string(width));
      const Bytes row = RandomBytes(static_cast<std::size_t>((width + 1) / 2),
                                    static_cast<std::uint32_t>(gen()));
      Bytes plain(static_cast<std::size_t>(width) + kGuard, kPrior);
      Bytes vector = plain;
      Bytes chosen = plain;
      read::WidenFourBitPixelsWith(read::Widening::kPlain, row.data(),
                                   plain.data(), width);
      read::WidenFourBitPixelsWith(f.form, row.data(), vector.data(), width);
      read::WidenFourBitPixels(row.data(), chosen.data(), width);
      ASSERT_TRUE(vector == plain) << Describe(vector, plain);
      ASSERT_TRUE(chosen == plain) << Describe(chosen, plain);
    }
    ++compared;
  }
#if defined(__x86_64__)
  // Every x86-64 processor has SSE2: the vector forms cannot all be
  // missing there.
  EXPECT_GT(compared, 0);
#elif defined(__i386__)
  // A 32-bit build assumes no SSE2, but where the processor has it the
  // SSE2 form must have been compared.
  if (__builtin_cpu_supports("sse2")) {
    EXPECT_GT(compared, 0);
  }
#endif
}

// The choice: a form this processor runs, and not the plain one where a
// vector one runs.
TEST(FourBitWidening, ChoosesTheWidestFormThatRuns) {
  const read::Widening chosen = read::ChosenWidening();
  EXPECT_TRUE(read::CanWiden(chosen));
  EXPECT_TRUE(read::CanWiden(read::Widening::kPlain));
  if (read::CanWiden(read::Widening::kAvx2))
    EXPECT_EQ(chosen, read::Widening::kAvx2);
  else if (read::CanWiden(read::Widening::kSse2))
    EXPECT_EQ(chosen, read::Widening::kSse2);
  else
    EXPECT_EQ(chosen, read::Widening::kPlain);
#if defined(__x86_64__)
  EXPECT_TRUE(read::CanWiden(read::Widening::kSse2));
#elif defined(__i386__)
  EXPECT_EQ(read::CanWiden(read::Widening::kSse2),
            __builtin_cpu_supports("sse2") != 0);
#endif
}

}  // namespace
}  // namespace dib::test
