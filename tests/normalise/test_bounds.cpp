// What the normaliser allocates. This program replaces operator new to
// count, while a normalisation runs, the bytes it asks for: a header that
// claims a huge picture in a small file must cost next to nothing, and a
// conversion holds the converted copy (and the alpha plane) but no second
// copy of the picture.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <vector>

#include "normalise/normalise.h"
#include "tests/support/counting_new.h"
#include "tests/support/dib_shapes.h"

namespace dib::test {
namespace {

using shapes::Bytes;
using shapes::Header;
using shapes::Join;

struct Counted {
  dibtool::Normalised n;
  std::size_t largest;
  std::size_t total;
};

Counted Count(const Bytes& file) {
  Counted c{{}, 0, 0};
  const AllocationCounter a =
      Counting([&] { c.n = dibtool::Normalise(file.data(), file.size()); });
  c.largest = a.largest;
  c.total = a.total;
  return c;
}

using shapes::Bare;

// Strings, the facts and the field tables: what any call may spend.
constexpr std::size_t kSmall = std::size_t{64} * 1024;

TEST(NormaliseBounds, HugeClaimsInSmallFilesCostNothing) {
  const struct {
    const char* name;
    Bytes file;
  } cases[] = {
      {"3000000 x 2000000 24-bit",
       Join({shapes::InfoHeader(Bare(3000000, 2000000, 24)), Bytes(24576, 7)})},
      {"21844 x 32767 24-bit, rows missing",
       Join({shapes::InfoHeader(Bare(21844, 32767, 24)), Bytes(4096, 7)})},
      {"21844 x -32767 32-bit, rows missing",
       Join({shapes::InfoHeader(Bare(21844, -32767, 32)), Bytes(4096, 7)})},
      {"32767 x 32767 RLE8 of 8 bytes",
       Join({shapes::InfoHeader(Bare(32767, 32767, 8, 1)),
             Bytes(1024, 0),
             {0, 0, 0, 0, 0, 0, 0, 1}})},
      {"RLE4 of 2000 x 2000 in 600 bytes",
       Join({shapes::InfoHeader(Bare(2000, 2000, 4, 2)), Bytes(64, 0),
             Bytes(600, 0)})},
      {"4294967295 colours",
       [] {
         Header h = Bare(4, 4, 8);
         h.clrUsed = 0xFFFFFFFF;
         return Join({shapes::InfoHeader(h), Bytes(64, 1)});
       }()},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.name);
    const Counted c = Count(t.file);
    EXPECT_FALSE(c.n.ok);
    EXPECT_LT(c.largest, kSmall);
    EXPECT_LT(c.total, kSmall);
  }
}

// Choice: RLE data may decode to 1 MiB whatever its size, and beyond that
// to 1024 bytes of rows for each byte of data. A 2048 x 1024 picture (2 MiB
// of rows) needs 2048 bytes: here one end of line for each row.
TEST(NormaliseBounds, RleDataMustBeAThousandthOfItsPicture) {
  for (const std::size_t ends : {std::size_t{1023}, std::size_t{1024}}) {
    SCOPED_TRACE(ends);
    Bytes stream;
    for (std::size_t i = 0; i < ends; ++i)
      stream.insert(stream.end(), {0, 0});
    if (ends == 1023)
      stream.push_back(0);  // 2047 bytes
    const Bytes file = Join(
        {shapes::InfoHeader(Bare(2048, 1024, 8, 1)), Bytes(1024, 0), stream});
    const Counted c = Count(file);
    EXPECT_EQ(c.n.ok, ends == 1024) << c.n.reason;
    if (!c.n.ok) {
      EXPECT_LT(c.total, kSmall);
    }
  }
}

// A conversion allocates its copy once, and the alpha plane; nothing of
// the picture's size besides.
TEST(NormaliseBounds, AConversionHoldsOneCopy) {
  using namespace samples::art;
  const shapes::Sample big8 = {"big-8", 1500,         1000,   8,
                               0,       CubeAndGreys, Grid256};
  const shapes::Sample big24 = {"big-24", 1200,      900,     24,
                                0,        NoPalette, HueSweep};
  auto rle = [&] {
    Header h = shapes::HeaderFor(big8);
    h.compression = 1;
    return Join({shapes::InfoHeader(h), shapes::Table(big8, 256),
                 shapes::Rle(big8, 8)});
  };
  auto topDown = [&] {
    Header h = shapes::HeaderFor(big24, 124);
    h.height = -h.height;
    return Join(
        {shapes::InfoHeader(h), shapes::DirectRows(big24, 24, {}, true)});
  };
  auto alpha = [&] {
    Header h = shapes::HeaderFor(big24, 124);
    h.bitCount = 32;
    h.compression = 3;
    h.masks = {0xFF0000, 0xFF00, 0xFF, 0xFF000000};
    return Join({shapes::InfoHeader(h),
                 shapes::DirectRows(big24, 32, h.masks, false,
                                    [](int x, int, int, int) {
                                      return static_cast<std::uint8_t>(x);
                                    })});
  };
  const struct {
    const char* name;
    Bytes file;
  } cases[] = {
      {"RLE8 1500 x 1000", rle()},
      {"top-down 24-bit 1200 x 900 in a V5 header", topDown()},
      {"32-bit with alpha 1200 x 900", alpha()},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.name);
    const Counted c = Count(t.file);
    ASSERT_TRUE(c.n.ok) << c.n.reason;
    EXPECT_EQ(c.largest, c.n.dib.size());
    EXPECT_LE(c.total, c.n.dib.size() + c.n.alpha.size() + kSmall);
  }
}

}  // namespace
}  // namespace dib::test
