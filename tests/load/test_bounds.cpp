// What a load allocates. This program replaces operator new to count,
// while a load runs, the bytes asked for: a header that claims a huge
// picture in a small buffer costs next to nothing before it is refused,
// every prefix of a file is loaded or refused within what the whole file
// costs, and a packed DIB the module reads as it is makes no copy of
// itself on the heap (the copy is the sealed memory file, the pixels one
// buffer of malloc's).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <new>
#include <vector>

#include "load/head.h"
#include "load/snapshot.h"
#include "load_test.h"
#include "tests/support/counting_new.h"
#include "tests/support/dib_shapes.h"
#include "tests/support/temp_dir.h"

namespace dib::test {
namespace {

using shapes::Bare;
using shapes::Join;

struct Counted {
  int code;
  std::size_t largest;
  std::size_t total;
};

Counted Count(const Bytes& file) {
  dib_load_options o;
  dib_load_options_init(&o);
  o.module_path = DIB_MODULE_PATH;
  // The module is loaded outside the count: that is once per process.
  {
    Loaded warm;
    LoadMemory(samples::EncodeDib(samples::AllSamples()[0]), &warm, &o);
    EXPECT_EQ(warm.code, DIB_LOAD_OK) << warm.message();
  }
  dib_picture p{};
  dib_error e{};
  int code = -1;
  const AllocationCounter a = Counting(
      [&] { code = dib_load_memory(file.data(), file.size(), &o, &p, &e); });
  dib_picture_free(&p);
  return {code, a.largest, a.total};
}

constexpr std::size_t kSmall = std::size_t{64} * 1024;

TEST(LoadBounds, HugeClaimsInSmallBuffersCostNextToNothing) {
  shapes::Header topDown = Bare(30000, -30000, 32, 3);
  const struct {
    const char* name;
    Bytes file;
  } cases[] = {
      {"8-bit 32767 x 32767 in 4 KiB",
       Join({shapes::InfoHeader(Bare(32767, 32767, 8)), Bytes(4096, 1)})},
      {"RLE8 of 4 bytes for 32767 x 32767",
       Join({shapes::InfoHeader(Bare(32767, 32767, 8, 1)),
             Bytes(1024, 0),
             {0, 0, 0, 1}})},
      {"RLE4 of a few runs for 32767 x 32767",
       Join({shapes::InfoHeader(Bare(32767, 32767, 4, 2)),
             Bytes(64, 0),
             {255, 0x12, 255, 0x34, 0, 0, 0, 1}})},
      {"24-bit 21844 x 32767 in a BMP file of 2 KiB",
       shapes::WithFileHeader(
           Join({shapes::InfoHeader(Bare(21844, 32767, 24)), Bytes(2048, 7)}),
           54)},
      {"top-down 32-bit bit fields claiming 30000 x 30000",
       Join({shapes::InfoHeader(topDown),
             shapes::Masks({0xFF0000, 0xFF00, 0xFF, 0}, 3), Bytes(512, 9)})},
      {"a table of 4294967295 entries",
       [] {
         shapes::Header h = Bare(4, 2, 8);
         h.clrUsed = 0xFFFFFFFF;
         return Join({shapes::InfoHeader(h), Bytes(64, 0)});
       }()},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.name);
    const Counted c = Count(t.file);
    EXPECT_NE(c.code, DIB_LOAD_OK);
    EXPECT_LT(c.largest, kSmall) << "total " << c.total;
  }
}

// Every prefix of each file is refused or loads, never costing more than
// the whole file's load (asan sees any read past a prefix's end).
TEST(LoadBounds, EveryPrefixIsBoundedByTheWholeFile) {
  const shapes::Sample& s8 = shapes::Find("palette-8.dib");
  shapes::Header rle = shapes::HeaderFor(s8);
  rle.compression = 1;
  const Bytes files[] = {
      samples::EncodeDib(shapes::Find("checker-4.dib")),
      Join({shapes::InfoHeader(rle), shapes::Table(s8, 256),
            shapes::Rle(s8, 8)}),
      shapes::WithFileHeader(samples::EncodeDib(shapes::Find("checker-1.dib")),
                             14 + 40 + 8),
  };
  for (const Bytes& file : files) {
    const Counted whole = Count(file);
    ASSERT_EQ(whole.code, DIB_LOAD_OK);
    const std::size_t bound = std::max(whole.largest, kSmall);
    // Every prefix near the headers, then a stride through the rows.
    for (std::size_t n = 0; n < file.size();
         n += n < 1200 ? 1 : file.size() / 97 + 1) {
      const Bytes prefix(file.begin(), file.begin() + static_cast<long>(n));
      const Counted c = Count(prefix);
      if (c.largest > bound)
        ADD_FAILURE() << "a prefix of " << n << " bytes asked for " << c.largest
                      << " bytes at once, the whole file " << whole.largest;
    }
  }
}

// An RLE8 file of 1 MiB of runs claiming 32767 x 32767 decodes to a
// gigabyte; over the default pixel limit it is refused before that.
TEST(LoadBounds, AnRleClaimOverThePixelLimitIsRefusedBeforeDecoding) {
  Bytes runs;
  for (int i = 0; i < 512 * 1024; ++i)
    runs.insert(runs.end(), {255, static_cast<std::uint8_t>(i)});
  const Bytes file = Join(
      {shapes::InfoHeader(Bare(32767, 32767, 8, 1)), Bytes(1024, 0), runs});
  const Counted c = Count(file);
  EXPECT_EQ(c.code, DIB_LOAD_TOO_LARGE);
  EXPECT_LT(c.largest, kSmall) << "total " << c.total;
}

// The copy of an input holds the picture's bytes, not the whole input: a
// 1 x 1 DIB at the start of a sparse file of 4 GiB less a byte, or of a
// caller's buffer of 64 MiB.
TEST(LoadBounds, TheCopyHoldsOnlyWhatThePictureMayUse) {
  const Bytes dib = Join({shapes::InfoHeader(Bare(1, 1, 24)), {1, 2, 3, 0}});
  const TempDir dir;
  const std::string path = dir.Write("sparse.dib", dib);
  {
    const int fd = open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, static_cast<off_t>(0xFFFFFFFFll)), 0);
    close(fd);
  }
  const dibload::Snapshot s = dibload::TakeSnapshot(path);
  ASSERT_TRUE(s.ok) << s.reason;
  EXPECT_LE(s.file.size(), dib.size() + dibload::kHeadBytes);
  dib_load_options o;
  dib_load_options_init(&o);
  o.module_path = DIB_MODULE_PATH;
  Loaded l;
  LoadPath(path, &l, &o);
  ASSERT_EQ(l.code, DIB_LOAD_OK) << l.message();
  EXPECT_EQ(RgbAt(l.picture, 0, 0), 0x030201u);

  Bytes buffer = dib;
  buffer.resize(64u << 20, 0x55);
  const dibload::Snapshot m =
      dibload::SnapshotOfBytes(buffer.data(), buffer.size());
  ASSERT_TRUE(m.ok) << m.reason;
  EXPECT_LE(m.file.size(), dib.size() + dibload::kHeadBytes);
}

TEST(LoadBounds, APackedDibReadAsItIsMakesNoCopyOnTheHeap) {
  // 1000 x 1000 at 8 bits: a megabyte of rows.
  const Bytes file = Join({shapes::InfoHeader(Bare(1000, 1000, 8)),
                           Bytes(1024, 3), Bytes(std::size_t{1000} * 1000, 5)});
  const Counted c = Count(file);
  ASSERT_EQ(c.code, DIB_LOAD_OK);
  EXPECT_LT(c.largest, kSmall) << "total " << c.total;
}

}  // namespace
}  // namespace dib::test
