// The PNG encoder, read back by libpng with every check on (chunk CRCs and
// the stream's Adler-32 are errors), against the rows it was given: every
// depth and colour type, palettes of several sizes with and without
// alpha, resolutions, every level and several thread counts, with strips
// small enough that their boundaries fall between any two rows.
#include <png.h>
#include <sched.h>
#include <zlib.h>

#include <gtest/gtest.h>

#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "png/png_writer.h"
#include "tests/support/corpus.h"
#include "tests/support/temp_dir.h"

namespace dib::png {
namespace {

// What libpng found in a file, rows as stored (no transformations).
struct Decoded {
  bool ok = false;
  std::string error;
  std::uint32_t width = 0, height = 0;
  int bitDepth = 0, colourType = 0;
  std::vector<PaletteEntry> palette;  // with tRNS's alphas
  bool hasTrns = false;
  std::uint32_t ppmX = 0, ppmY = 0;
  int physUnit = -1;  // -1: no pHYs
  std::vector<std::vector<std::uint8_t>> rows;
};

struct ReadState {
  const std::vector<std::uint8_t>* bytes;
  std::size_t at = 0;
  std::jmp_buf jump;
  char message[256] = {};
};

void OnReadError(png_structp png, png_const_charp message) {
  auto* state = static_cast<ReadState*>(png_get_error_ptr(png));
  std::snprintf(state->message, sizeof state->message, "%s", message);
  std::longjmp(state->jump, 1);
}

void OnReadWarning(png_structp, png_const_charp) {}

void OnRead(png_structp png, png_bytep out, png_size_t n) {
  auto* state = static_cast<ReadState*>(png_get_io_ptr(png));
  if (state->bytes->size() - state->at < n)
    png_error(png, "read past the end");
  std::memcpy(out, state->bytes->data() + state->at, n);
  state->at += n;
}

// libpng's state lives outside the function that calls setjmp, which holds
// nothing with a destructor.
bool DecodeInto(ReadState* state, Decoded* d, png_structp png, png_infop info) {
  if (setjmp(state->jump) != 0)
    return false;
  png_set_read_fn(png, state, OnRead);
  // Any bad CRC, critical or ancillary, and a bad Adler-32 are errors.
  png_set_crc_action(png, PNG_CRC_ERROR_QUIT, PNG_CRC_ERROR_QUIT);
  // What libpng finds after the last row (a bad Adler-32 among it) is
  // otherwise only a warning.
  png_set_benign_errors(png, 0);
  // The Adler-32 is checked by default. (Asking libpng 1.6.39 to check
  // it, png_set_option(PNG_IGNORE_ADLER32, PNG_OPTION_OFF), turns the
  // check off; the test of the check below caught that.)
  png_read_info(png, info);
  png_uint_32 w = 0, h = 0;
  int depth = 0, type = 0, interlace = 0;
  png_get_IHDR(png, info, &w, &h, &depth, &type, &interlace, nullptr, nullptr);
  d->width = w;
  d->height = h;
  d->bitDepth = depth;
  d->colourType = type;
  png_colorp plte = nullptr;
  int entries = 0;
  if (png_get_PLTE(png, info, &plte, &entries) != 0)
    for (int i = 0; i < entries; ++i)
      d->palette.push_back({plte[i].red, plte[i].green, plte[i].blue, 255});
  png_bytep alphas = nullptr;
  int alphaCount = 0;
  if (png_get_tRNS(png, info, &alphas, &alphaCount, nullptr) != 0) {
    d->hasTrns = true;
    for (int i = 0; i < alphaCount && i < entries; ++i)
      d->palette[static_cast<std::size_t>(i)].alpha = alphas[i];
  }
  png_uint_32 x = 0, y = 0;
  int unit = 0;
  if (png_get_pHYs(png, info, &x, &y, &unit) != 0) {
    d->ppmX = x;
    d->ppmY = y;
    d->physUnit = unit;
  }
  const std::size_t rowBytes = png_get_rowbytes(png, info);
  d->rows.assign(h, std::vector<std::uint8_t>(rowBytes));
  for (auto& row : d->rows)
    png_read_row(png, row.data(), nullptr);
  png_read_end(png, nullptr);
  return true;
}

Decoded Decode(const std::vector<std::uint8_t>& bytes) {
  Decoded d;
  ReadState state;
  state.bytes = &bytes;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &state,
                                           OnReadError, OnReadWarning);
  png_infop info = png_create_info_struct(png);
  d.ok = DecodeInto(&state, &d, png, info);
  if (!d.ok)
    d.error = state.message;
  else if (state.at != bytes.size())
    d.ok = false, d.error = "bytes after IEND";
  png_destroy_read_struct(&png, &info, nullptr);
  return d;
}

// A sample of picture (x, y, channel) that varies as photographs do
// (smooth, with noise) so that every filter wins somewhere.
std::uint8_t Sample(std::uint32_t x, std::uint32_t y, std::uint32_t c) {
  std::uint32_t h = x * 73856093u ^ y * 19349663u ^ c * 83492791u;
  h ^= h >> 13;
  h *= 0x5bd1e995u;
  h ^= h >> 15;
  const std::uint32_t smooth = (x * (c + 1) + y * 3) / 2;
  // Rows 8 to 11 repeat rows 0 to 3, so that matches reach back across
  // strips.
  if (y >= 8 && y < 12)
    return Sample(x, y - 8, c);
  return static_cast<std::uint8_t>(smooth + (h & 7));
}

// An image with rows that own their bytes, in PNG layout.
struct Picture {
  Image image;
  std::vector<std::uint8_t> pixels;
};

Picture Make(std::uint32_t w,
             std::uint32_t h,
             Colour colour,
             int depth,
             std::size_t paletteSize = 0,
             bool alpha = false) {
  Picture p;
  p.image.width = w;
  p.image.height = h;
  p.image.colour = colour;
  p.image.bitDepth = depth;
  const std::size_t rowBytes = p.image.RowBytes();
  p.pixels.resize(rowBytes * h);
  const std::uint32_t limit = colour == Colour::kIndexed
                                  ? static_cast<std::uint32_t>(paletteSize)
                                  : 1u << std::min(depth, 8);
  for (std::uint32_t y = 0; y < h; ++y) {
    std::uint8_t* row = p.pixels.data() + rowBytes * y;
    if (depth == 8) {
      for (std::size_t i = 0; i < rowBytes; ++i) {
        const std::uint8_t s = Sample(static_cast<std::uint32_t>(i), y, 0);
        row[i] = colour == Colour::kIndexed
                     ? static_cast<std::uint8_t>(s % limit)
                     : s;
      }
      continue;
    }
    const std::uint32_t perByte = 8u / static_cast<std::uint32_t>(depth);
    for (std::uint32_t x = 0; x < w; ++x) {
      const std::uint32_t v = Sample(x, y, 1) % limit;
      const std::uint32_t shift =
          8u - static_cast<std::uint32_t>(depth) * (x % perByte + 1);
      row[x / perByte] =
          static_cast<std::uint8_t>(row[x / perByte] | v << shift);
    }
  }
  for (std::size_t i = 0; i < paletteSize; ++i) {
    const auto v = static_cast<std::uint8_t>(i * 37);
    p.image.palette.push_back(
        {v, static_cast<std::uint8_t>(255 - v), static_cast<std::uint8_t>(i),
         alpha && i % 3 == 0 ? static_cast<std::uint8_t>(i * 5)
                             : std::uint8_t{255}});
  }
  p.image.top = p.pixels.data();
  p.image.stride = static_cast<std::ptrdiff_t>(rowBytes);
  return p;
}

std::vector<std::uint8_t> Encode(const Image& image,
                                 const Options& options,
                                 std::string* error = nullptr) {
  std::vector<std::uint8_t> out;
  std::string why;
  const bool ok = Write(
      image, options,
      [&](const std::uint8_t* p, std::size_t n, std::string*) {
        out.insert(out.end(), p, p + n);
        return true;
      },
      &why);
  if (error != nullptr)
    *error = why;
  EXPECT_TRUE(ok || error != nullptr) << why;
  return ok ? out : std::vector<std::uint8_t>{};
}

// The checks every decoded file must pass: its header, palette, pHYs and
// every row equal to what went in.
void ExpectSame(const Picture& p, const Decoded& d) {
  ASSERT_TRUE(d.ok) << d.error;
  const Image& image = p.image;
  EXPECT_EQ(d.width, image.width);
  EXPECT_EQ(d.height, image.height);
  EXPECT_EQ(d.bitDepth, image.bitDepth);
  const int want = image.colour == Colour::kGray      ? 0
                   : image.colour == Colour::kIndexed ? 3
                   : image.colour == Colour::kRgb     ? 2
                                                      : 6;
  EXPECT_EQ(d.colourType, want);
  ASSERT_EQ(d.palette.size(), image.palette.size());
  bool anyAlpha = false;
  for (std::size_t i = 0; i < d.palette.size(); ++i) {
    const PaletteEntry& a = d.palette[i];
    const PaletteEntry& b = image.palette[i];
    EXPECT_TRUE(a.red == b.red && a.green == b.green && a.blue == b.blue &&
                a.alpha == b.alpha)
        << "palette entry " << i;
    anyAlpha = anyAlpha || b.alpha != 255;
  }
  EXPECT_EQ(d.hasTrns, anyAlpha);
  if (image.pixelsPerMetreX > 0 && image.pixelsPerMetreY > 0) {
    EXPECT_EQ(d.physUnit, PNG_RESOLUTION_METER);
    EXPECT_EQ(d.ppmX, image.pixelsPerMetreX);
    EXPECT_EQ(d.ppmY, image.pixelsPerMetreY);
  } else {
    EXPECT_EQ(d.physUnit, -1) << "a pHYs that was not asked for";
  }
  const std::size_t rowBytes = image.RowBytes();
  ASSERT_EQ(d.rows.size(), image.height);
  for (std::uint32_t y = 0; y < image.height; ++y) {
    ASSERT_EQ(d.rows[y].size(), rowBytes);
    ASSERT_EQ(0, std::memcmp(d.rows[y].data(), p.pixels.data() + rowBytes * y,
                             rowBytes))
        << "row " << y << " differs";
  }
}

struct Shape {
  const char* name;
  std::uint32_t width, height;
  Colour colour;
  int depth;
  std::size_t paletteSize;
  bool alpha;
  std::uint32_t ppm;  // both directions; 0: no pHYs
};

const Shape kShapes[] = {
    {"gray 1-bit, 61 wide (spare bits)", 61, 40, Colour::kGray, 1, 0, false, 0},
    {"gray 2-bit", 45, 30, Colour::kGray, 2, 0, false, 2835},
    {"gray 4-bit", 33, 30, Colour::kGray, 4, 0, false, 0},
    {"gray 8-bit", 70, 30, Colour::kGray, 8, 0, false, 0},
    {"indexed 1-bit, 2 entries", 100, 20, Colour::kIndexed, 1, 2, false, 0},
    {"indexed 1-bit, 1 entry", 9, 9, Colour::kIndexed, 1, 1, false, 0},
    {"indexed 2-bit, 3 entries, alpha", 31, 20, Colour::kIndexed, 2, 3, true,
     0},
    {"indexed 4-bit, 16 entries", 29, 20, Colour::kIndexed, 4, 16, false, 3780},
    {"indexed 4-bit, 5 entries, alpha", 29, 20, Colour::kIndexed, 4, 5, true,
     0},
    {"indexed 8-bit, 256 entries, alpha", 50, 30, Colour::kIndexed, 8, 256,
     true, 0},
    {"indexed 8-bit, 20 entries", 50, 30, Colour::kIndexed, 8, 20, false, 0},
    {"RGB", 47, 33, Colour::kRgb, 8, 0, false, 11811},
    {"RGBA", 47, 33, Colour::kRgba, 8, 0, false, 0},
    {"RGB, one row", 300, 1, Colour::kRgb, 8, 0, false, 0},
    {"RGB, one column", 1, 300, Colour::kRgb, 8, 0, false, 0},
    {"gray 1-bit, one pixel", 1, 1, Colour::kGray, 1, 0, false, 0},
    {"RGB, rows over 32 KiB", 11000, 12, Colour::kRgb, 8, 0, false, 0},
};

Picture MakeShape(const Shape& s) {
  Picture p =
      Make(s.width, s.height, s.colour, s.depth, s.paletteSize, s.alpha);
  p.image.pixelsPerMetreX = s.ppm;
  p.image.pixelsPerMetreY = s.ppm;
  return p;
}

// Strips of one row (every row boundary a strip boundary, the row above in
// the previous strip), of a few rows, of a part of a row (rows wider than a
// strip), and the default.
const std::size_t kStripBytes[] = {1, 100, 700, 0};
const unsigned kThreads[] = {1, 2, 3, 7};

TEST(PngWriter, EveryShapeLevelAndThreadCountDecodesToItsRows) {
  for (const Shape& s : kShapes) {
    SCOPED_TRACE(s.name);
    const Picture p = MakeShape(s);
    for (int level = 0; level <= 9; ++level) {
      for (const std::size_t strip : kStripBytes) {
        SCOPED_TRACE("level " + std::to_string(level) + ", strips of " +
                     std::to_string(strip) + " bytes");
        std::vector<std::uint8_t> first;
        for (const unsigned threads : kThreads) {
          SCOPED_TRACE("threads " + std::to_string(threads));
          const std::vector<std::uint8_t> bytes =
              Encode(p.image, Options{level, threads, strip});
          ExpectSame(p, Decode(bytes));
          if (first.empty())
            first = bytes;
          else
            EXPECT_TRUE(bytes == first)
                << "the bytes depend on the thread count";
          if (testing::Test::HasFatalFailure())
            return;
        }
      }
    }
  }
}

// Levels do what they say: 0 stores, higher levels are not larger on rows
// that compress.
TEST(PngWriter, LevelsOrderSizes) {
  const Picture p = Make(400, 200, Colour::kRgb, 8);
  const std::size_t raw = (p.image.RowBytes() + 1) * p.image.height;
  const std::size_t stored = Encode(p.image, Options{0, 2, 0}).size();
  EXPECT_GT(stored, raw) << "level 0 stores every byte";
  const std::size_t fast = Encode(p.image, Options{1, 2, 0}).size();
  const std::size_t best = Encode(p.image, Options{9, 2, 0}).size();
  EXPECT_LT(fast, raw * 3 / 4);
  EXPECT_LE(best, fast);
}

// A fill callback, rows bottom-up through a negative stride, and garbage in
// the spare bits of a row's last byte all make the same file.
TEST(PngWriter, RowSourcesMakeTheSameFile) {
  struct Case {
    const char* name;
    Colour colour;
    int depth;
    std::size_t paletteSize;
    std::uint32_t width;
  };
  const Case cases[] = {{"RGB", Colour::kRgb, 8, 0, 13},
                        {"indexed 2-bit", Colour::kIndexed, 2, 4, 13},
                        {"gray 1-bit", Colour::kGray, 1, 0, 13}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Picture p = Make(c.width, 25, c.colour, c.depth, c.paletteSize);
    const std::size_t rowBytes = p.image.RowBytes();
    const Options options{6, 3, 50};
    const std::vector<std::uint8_t> want = Encode(p.image, options);

    // Bottom-up, with garbage where spare bits are.
    std::vector<std::uint8_t> flipped(p.pixels.size());
    for (std::uint32_t y = 0; y < p.image.height; ++y) {
      std::memcpy(flipped.data() + (p.image.height - 1 - y) * rowBytes,
                  p.pixels.data() + y * rowBytes, rowBytes);
      flipped[(p.image.height - 1 - y) * rowBytes + rowBytes - 1] |=
          c.depth == 8 ? 0 : 0x01;
    }
    Image up = p.image;
    up.top = flipped.data() + (p.image.height - 1) * rowBytes;
    up.stride = -static_cast<std::ptrdiff_t>(rowBytes);
    EXPECT_TRUE(Encode(up, options) == want) << "negative stride";

    Image filled = p.image;
    filled.top = nullptr;
    filled.fill = [&](std::uint32_t y, std::uint8_t* row) {
      std::memcpy(row, p.pixels.data() + y * rowBytes, rowBytes);
    };
    EXPECT_TRUE(Encode(filled, options) == want) << "fill callback";
  }
}

// The reader does check what the writer computes: a flipped bit in a
// chunk's CRC, in the stream's Adler-32 or in the compressed data fails it.
TEST(PngWriter, ReaderChecksCrcAndAdler) {
  const Picture p = Make(64, 64, Colour::kRgb, 8);
  const std::vector<std::uint8_t> good = Encode(p.image, Options{6, 3, 2000});
  ASSERT_TRUE(Decode(good).ok);
  // The last IDAT ends 12 bytes (IEND) before the end: its CRC is the 4
  // bytes before those, the Adler-32 the 4 before that.
  const std::size_t iend = good.size() - 12;
  struct Case {
    const char* name;
    std::size_t at;
  };
  const Case cases[] = {{"IHDR's CRC", 8 + 8 + 13},
                        {"the last IDAT's CRC", iend - 1},
                        {"IEND's CRC", good.size() - 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint8_t> bad = good;
    bad[c.at] ^= 0x10;
    EXPECT_FALSE(Decode(bad).ok);
  }
  // The Adler-32: changed with the CRC made right again, so that only the
  // zlib check can catch it.
  std::vector<std::uint8_t> bad = good;
  bad[iend - 5] ^= 0x01;
  std::size_t start = iend - 4;  // the last IDAT's start: walk the chunks
  for (std::size_t at = 8; at < good.size();) {
    const std::uint32_t n = std::uint32_t{good[at]} << 24 |
                            std::uint32_t{good[at + 1]} << 16 |
                            std::uint32_t{good[at + 2]} << 8 | good[at + 3];
    if (at + 12 + n == iend)
      start = at;
    at += 12 + n;
  }
  const std::size_t n = iend - 4 - (start + 4);
  const uLong crc = crc32(0, bad.data() + start + 4, static_cast<uInt>(n));
  for (int i = 0; i < 4; ++i)
    bad[iend - 4 + static_cast<std::size_t>(i)] =
        static_cast<std::uint8_t>(crc >> (24 - 8 * i));
  const Decoded d = Decode(bad);
  EXPECT_FALSE(d.ok) << "a wrong Adler-32 passed";
}

// What cannot be a PNG is refused before a byte goes out.
TEST(PngWriter, RefusesBeforeWriting) {
  const Picture rgb = Make(4, 4, Colour::kRgb, 8);
  const Picture indexed = Make(4, 4, Colour::kIndexed, 2, 4);
  struct Case {
    const char* name;
    Image image;
    int level;
  };
  std::vector<Case> cases;
  auto with = [](Image image, auto change) {
    change(image);
    return image;
  };
  cases.push_back(
      {"no width", with(rgb.image, [](Image& i) { i.width = 0; }), 6});
  cases.push_back(
      {"no height", with(rgb.image, [](Image& i) { i.height = 0; }), 6});
  cases.push_back({"width 2^31",
                   with(rgb.image, [](Image& i) { i.width = 0x80000000u; }),
                   6});
  cases.push_back(
      {"RGB of 4 bits", with(rgb.image, [](Image& i) { i.bitDepth = 4; }), 6});
  cases.push_back({"gray of 3 bits",
                   with(rgb.image,
                        [](Image& i) {
                          i.colour = Colour::kGray;
                          i.bitDepth = 3;
                        }),
                   6});
  cases.push_back({"indexed, no palette",
                   with(indexed.image, [](Image& i) { i.palette.clear(); }),
                   6});
  cases.push_back({"indexed 2-bit, 5 entries",
                   with(indexed.image, [](Image& i) { i.palette.resize(5); }),
                   6});
  cases.push_back(
      {"no rows", with(rgb.image, [](Image& i) { i.top = nullptr; }), 6});
  cases.push_back({"level 10", rgb.image, 10});
  cases.push_back({"level -1", rgb.image, -1});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int writes = 0;
    std::string error;
    EXPECT_FALSE(Write(
        c.image, Options{c.level, 2, 0},
        [&](const std::uint8_t*, std::size_t, std::string*) {
          ++writes;
          return true;
        },
        &error));
    EXPECT_EQ(writes, 0);
    EXPECT_FALSE(error.empty());
  }
}

// A write that fails ends the file there: its reason comes back, and
// nothing more is written, whichever write it was and however many
// threads run.
TEST(PngWriter, FailedWriteStopsEverything) {
  const Picture p = Make(200, 20, Colour::kRgb, 8);
  const std::size_t writesInAll = [&] {
    std::size_t n = 0;
    EXPECT_TRUE(Write(
        p.image, Options{6, 1, 1000},
        [&](const std::uint8_t*, std::size_t, std::string*) {
          ++n;
          return true;
        },
        nullptr));
    return n;
  }();
  ASSERT_GT(writesInAll, 3u);
  for (const unsigned threads : kThreads) {
    for (std::size_t failing = 0; failing < writesInAll; ++failing) {
      SCOPED_TRACE("threads " + std::to_string(threads) + ", write " +
                   std::to_string(failing) + " fails");
      std::size_t writes = 0;
      std::string error;
      EXPECT_FALSE(Write(
          p.image, Options{6, threads, 1000},
          [&](const std::uint8_t*, std::size_t, std::string* why) {
            if (writes++ == failing) {
              *why = "disk full";
              return false;
            }
            return true;
          },
          &error));
      EXPECT_EQ(writes, failing + 1);
      EXPECT_EQ(error, "disk full");
    }
  }
}

// WriteToFd: a file that decodes; a descriptor that cannot be written
// says why.
TEST(PngWriter, WritesToADescriptor) {
  test::TempDir dir;
  const Picture p = Make(90, 70, Colour::kRgba, 8);
  const std::string path = (dir.path() / "out.png").string();
  std::FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::string error;
  EXPECT_TRUE(WriteToFd(p.image, Options{}, fileno(f), &error)) << error;
  std::fclose(f);
  ExpectSame(p, Decode(test::ReadBytes(path)));

  f = std::fopen(path.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  EXPECT_FALSE(WriteToFd(p.image, Options{}, fileno(f), &error));
  EXPECT_EQ(error, std::strerror(EBADF));
  std::fclose(f);
}

TEST(PngWriter, UsableCoresFollowsTheAffinityMask) {
  cpu_set_t old;
  ASSERT_EQ(sched_getaffinity(0, sizeof old, &old), 0);
  EXPECT_EQ(UsableCores(), static_cast<unsigned>(CPU_COUNT(&old)));
  std::size_t cpu = 0;
  while (!CPU_ISSET(cpu, &old))
    ++cpu;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(cpu, &one);
  ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
  EXPECT_EQ(UsableCores(), 1u);
  ASSERT_EQ(sched_setaffinity(0, sizeof old, &old), 0);
}

// pngcheck, an independent checker, agrees with every shape at a few
// levels. It is a Debian package (pngcheck); without it the test skips,
// or fails under CI=true.
TEST(PngWriter, PngcheckAccepts) {
  if (std::system("pngcheck >/dev/null 2>&1 </dev/null; "
                  "command -v pngcheck >/dev/null") != 0) {
    if (test::InCi())
      FAIL() << "pngcheck is not installed (CI=true: apt-get install pngcheck)";
    GTEST_SKIP() << "pngcheck is not installed (apt-get install pngcheck)";
  }
  test::TempDir dir;
  std::string files;
  unsigned n = 0;
  for (const Shape& s : kShapes) {
    const Picture p = MakeShape(s);
    for (const int level : {0, 1, 6, 9}) {
      const std::string path =
          dir.Write(std::to_string(n++) + ".png",
                    Encode(p.image, Options{level, 3, 500}));
      files += " '" + path + "'";
    }
  }
  const std::string log = (dir.path() / "log").string();
  const int status =
      std::system(("pngcheck -q" + files + " >'" + log + "' 2>&1").c_str());
  EXPECT_EQ(status, 0) << "pngcheck: " << [&] {
    const auto text = test::ReadBytes(log);
    return std::string(text.begin(), text.end());
  }();
}

}  // namespace
}  // namespace dib::png
