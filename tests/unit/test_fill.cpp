// test_fill.cpp: the rectangle fill. Every image buffer sits between guard
// bytes, and a plain per-pixel model says what every byte (guards included)
// must hold after a fill, so any write outside the rectangle's pixels fails.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <random>
#include <vector>

#include "common/narrow.h"
#include "common/records.h"
#include "common/status.h"
#include "edit/fill.h"
#include "tests/support/fill_oracles.h"

#ifdef WINKERNEL_FAULT_SEAM
#include "winkernel/testing.h"
#endif

namespace dib {
// GoogleTest finds this overload by argument-dependent lookup, so it has to live in the namespace
// of Status rather than in the anonymous one below. Failed comparisons then show the numeric code,
// such as -501, instead of a byte dump.
void PrintTo(Status s, std::ostream* os) {
  *os << static_cast<int>(s);
}
}  // namespace dib

namespace dib::edit {
namespace {

using test::SetBitSpan;

// Guard bytes on each side of the pixels. Canvas, ModelFill and ExpectBytes all add or subtract
// this same offset, so pixel byte i is element kGuard + i of the whole buffer.
constexpr std::size_t kGuard = 64;

// Width and height are signed and passed on unchecked, so that the table can build headers with
// negative or zero sizes. Members not set here stay zero.
BITMAPINFOHEADER MakeHeader(std::uint16_t bits,
                            std::int32_t width,
                            std::int32_t height,
                            std::uint32_t compression = BI_RGB) {
  BITMAPINFOHEADER h{};
  h.biSize = 40;
  h.biWidth = width;
  h.biHeight = height;
  h.biPlanes = 1;
  h.biBitCount = bits;
  h.biCompression = compression;
  return h;
}

// A pixel buffer of rows x stride bytes with kGuard bytes before and after,
// all of it random so that a stray write of any value shows.
class Canvas {
 public:
  // The same seed gives the same bytes, so a failure repeats. The size is computed in size_t
  // because rows is one; with 65552 rows of 12 bytes a 16-bit product would wrap.
  Canvas(std::size_t rows, std::uint16_t stride, std::uint32_t seed = 1)
      : rows_(rows), stride_(stride), bytes_(2 * kGuard + rows * stride) {
    std::mt19937 gen(seed);
    for (auto& b : bytes_)
      b = static_cast<std::uint8_t>(gen());
  }

  // Points into the vector, which is never resized after construction, so the pointer holds for as
  // long as the canvas lives.
  std::uint8_t* pixels() { return bytes_.data() + kGuard; }
  const std::vector<std::uint8_t>& bytes() const { return bytes_; }
  // Byte i of stored row r (stored rows count from the buffer's start).
  std::uint8_t& At(std::size_t r, std::size_t i) {
    return bytes_[kGuard + r * stride_ + i];
  }
  std::size_t rows() const { return rows_; }
  std::uint16_t stride() const { return stride_; }

 private:
  std::size_t rows_;
  std::uint16_t stride_;
  std::vector<std::uint8_t> bytes_;
};

// What a fill of the rectangle must leave in canvas: each pixel of it set
// one by one, every other byte as it was.
std::vector<std::uint8_t> ModelFill(const Canvas& canvas,
                                    std::uint16_t bits,
                                    std::int32_t height,
                                    std::uint16_t left,
                                    std::uint16_t top,
                                    std::uint16_t right,
                                    std::uint16_t bottom,
                                    std::uint8_t fill) {
  // Starts from the bytes as they are now, so the model has to be taken before the fill under test
  // runs on the same canvas.
  std::vector<std::uint8_t> want = canvas.bytes();
  // The bounds are inclusive and may come in either order, as in the record. Columns 5 and 2 mean
  // the four columns 2 to 5.
  const std::uint16_t l = std::min(left, right), r = std::max(left, right);
  const std::uint16_t t = std::min(top, bottom), b = std::max(top, bottom);
  // A 64-bit counter ends even when b is 65535, where a 16-bit one would wrap to 0 and never pass
  // it.
  for (std::int64_t y = t; y <= b; ++y) {
    // Rows are stored bottom-up, so image row 0 is the last stored one. With height 4, row 1 lies
    // at stored row 4 - 1 - 1 = 2.
    const std::size_t row =
        kGuard + static_cast<std::size_t>(height - 1 - y) * canvas.stride();
    for (std::size_t x = l; x <= r; ++x) {
      if (bits == 8) {
        want[row + x] = fill;
      } else if (bits == 24) {
        // All three bytes of a pixel get the same value, so pixel x covers bytes 3x to 3x + 2.
        for (std::size_t k = 0; k < 3; ++k)
          want[row + 3 * x + k] = fill;
      } else {
        // The leftmost pixel is the highest bit of its byte: x = 3 gives 0x10 and x = 7 gives
        // 0x01.
        const auto bit = static_cast<std::uint8_t>(0x80u >> (x % 8));
        std::uint8_t& byte = want[row + x / 8];
        // Only the lowest bit of the fill value counts at this depth, so 3 sets the pixel and 2
        // clears it. The seven neighbours in the byte keep their values.
        byte = static_cast<std::uint8_t>((fill & 1) ? (byte | bit)
                                                    : (byte & ~bit));
      }
    }
  }
  return want;
}

// Reports the first differing byte, counted from the pixels (guards below 0).
void ExpectBytes(const std::vector<std::uint8_t>& have,
                 const std::vector<std::uint8_t>& want) {
  // std::mismatch reads as many elements of want as have holds, so the sizes must agree first. A
  // failed ASSERT leaves only this helper; callers that loop have to test HasFailure themselves.
  ASSERT_EQ(have.size(), want.size());
  const auto [h, w] = std::mismatch(have.begin(), have.end(), want.begin());
  if (h == have.end())
    return;
  // Signed, because a hit in the leading guard lies below zero: element 60 is reported as byte -4.
  const std::ptrdiff_t at = (h - have.begin()) - std::ptrdiff_t{kGuard};
  // The size is streamed before std::hex, which stays in force for everything after it. The int
  // conversions make the bytes print as numbers rather than as characters.
  ADD_FAILURE() << "byte " << at << " (from the pixels; the buffer holds "
                << have.size() - 2 * kGuard << "): have 0x" << std::hex
                << int{*h} << ", want 0x" << int{*w};
}

// The record only borrows both pointers, so the canvas and the header must outlive every call made
// with it. Either may be null, and the bounds are stored in the order given, reversed or not.
ImageRecord MakeRecord(std::uint8_t* pixels,
                       const BITMAPINFOHEADER* header,
                       std::uint16_t stride,
                       std::uint16_t left,
                       std::uint16_t top,
                       std::uint16_t right,
                       std::uint16_t bottom) {
  ImageRecord rec{};
  rec.pixels = pixels;
  rec.left = left;
  rec.top = top;
  rec.right = right;
  rec.bottom = bottom;
  rec.stride = stride;
  rec.header = header;
  return rec;
}

void ExpectBounds(const ImageRecord& rec,
                  std::uint16_t left,
                  std::uint16_t top,
                  std::uint16_t right,
                  std::uint16_t bottom) {
  // EXPECT_EQ binds its arguments by reference. Comparing copies keeps that working whatever the
  // alignment of the record's fields.
  const std::uint16_t l = rec.left, t = rec.top, r = rec.right, b = rec.bottom;
  EXPECT_EQ(l, left) << "left";
  EXPECT_EQ(t, top) << "top";
  EXPECT_EQ(r, right) << "right";
  EXPECT_EQ(b, bottom) << "bottom";
}

// Common ground for the tests that go through the whole fill. When the fault seam is built in, it
// isolates the tests from each other and checks each fill made through Fill for leaked blocks.
class FillTest : public ::testing::Test {
 protected:
  void SetUp() override {
#ifdef WINKERNEL_FAULT_SEAM
    // Call counts start from zero here; the tests that expect exactly 0 or 1 allocations depend on
    // it.
    winkernel::testing::ResetFaults();
#endif
  }
  void TearDown() override {
#ifdef WINKERNEL_FAULT_SEAM
    // Repeated on the way out so that a failure armed by one test cannot reach code that runs
    // after it.
    winkernel::testing::ResetFaults();
#endif
  }

  // The export's path: the low 16 bits of the argument, signed. Every fill
  // must leave no local block behind.
  static Status Fill(std::int32_t fill, ImageRecord* rec) {
#ifdef WINKERNEL_FAULT_SEAM
    // Taken as a baseline and compared after the call, so blocks that were already live do not
    // count against the fill.
    const std::size_t live = winkernel::testing::LiveLocalBlocks();
#endif
    // The sign extension drops the upper half: 0x10005 arrives as 5, and 0xFFFF as -1, which is
    // then out of range.
    const Status s = ZeroImage(SignExtend16(fill), rec);
#ifdef WINKERNEL_FAULT_SEAM
    // This has to be EXPECT, since ASSERT returns without a value and cannot be used in a function
    // that returns a Status. It is checked on refused fills as well as on successful ones.
    EXPECT_EQ(winkernel::testing::LiveLocalBlocks(), live)
        << "local blocks left behind";
#endif
    return s;
  }
};

// ---------------------------------------------------------------------------
// Validation and precedence, through the whole fill: the status, the bounds
// left in the record, and every byte of the buffer.

struct Case {
  // Shown through SCOPED_TRACE, so it is what identifies the failing row of the table.
  const char* name;
  std::uint16_t bits;
  std::int32_t width;
  std::int32_t height;
  // The raw biCompression value: 0 is BI_RGB, 1 BI_RLE8, 2 BI_RLE4 and 3 BI_BITFIELDS.
  std::uint32_t compression;
  std::uint16_t stride;
  // As the caller passes them, inclusive and possibly reversed; the test works out the normalised
  // order itself.
  std::uint16_t left, top, right, bottom;
  // The full 32-bit argument before Fill cuts it to 16 bits, which is why values such as 0x10001
  // fit here.
  std::int32_t fill;
  Status want;
};

constexpr Status kOk = Status::Ok;
constexpr Status kBad = Status::BadImage;
constexpr Status kDepth = Status::BadDepth;
constexpr Status kCompressed = Status::Compressed;
constexpr Status kRange = Status::FillOutOfRange;

// clang-format off
constexpr Case kCases[] = {
  // name                                  bits  width height cmp stride   l   t   r   b  fill  want
  {"8-bit rectangle",                         8,    10,    4, 0,    12,   2,  1,  5,  2, 0x33, kOk},
  {"reversed rectangle is normalised",        8,    10,    4, 0,    12,   5,  2,  2,  1, 0x44, kOk},
  {"one pixel",                               8,    10,    4, 0,    12,   7,  3,  7,  3, 0x55, kOk},
  {"right column width - 1",                  8,    10,    4, 0,    12,   0,  0,  9,  3, 0x66, kOk},
  {"right column equals width",               8,    10,    4, 0,    12,   0,  0, 10,  3, 0x66, kBad},
  {"reversed, right equals width",            8,    10,    4, 0,    12,  10,  0,  0,  3, 0x66, kBad},
  {"bottom row equals height",                8,    10,    4, 0,    12,   0,  4,  9,  0, 0x66, kBad},
  {"8-bit right 4047",                        8,  4048,    1, 0,  4048,   0,  0, 4047, 0, 1, kOk},
  {"8-bit right 4048",                        8,  4049,    1, 0,  4052,   0,  0, 4048, 0, 1, kBad},
  {"24-bit right 4047",                      24,  4048,    1, 0, 12144, 4000, 0, 4047, 0, 1, kOk},
  {"24-bit right 4048",                      24,  4049,    1, 0, 12148,   0,  0, 4048, 0, 1, kBad},
  {"1-bit right 32383",                       1, 32384,    1, 0,  4048,   0,  0, 32383, 0, 1, kOk},
  {"1-bit right 32384",                       1, 32385,    1, 0,  4052,   0,  0, 32384, 0, 1, kBad},
  {"bottom 32767",                            8,     1, 32768, 0,    4,   0, 32767, 0, 32760, 9, kOk},
  {"bottom 32768",                            8,     1, 32769, 0,    4,   0, 32768, 0, 0, 9, kBad},
  {"65546 wide 1-bit, right 9",               1, 65546,    1, 0,  9000,   0,  0,  9,  0, 1, kOk},
  {"65546 wide 1-bit, right 10",              1, 65546,    1, 0,  9000,   0,  0, 10,  0, 1, kBad},
  {"8-bit width 10 stride 10",                8,    10,    2, 0,    10,   0,  0,  0,  1, 7, kOk},
  {"8-bit width 10 stride 9",                 8,    10,    2, 0,     9,   0,  0,  0,  1, 7, kBad},
  {"24-bit width 10 stride 30",              24,    10,    2, 0,    30,   0,  0,  0,  1, 7, kOk},
  {"24-bit width 10 stride 29",              24,    10,    2, 0,    29,   0,  0,  0,  1, 7, kBad},
  {"1-bit width 17 stride 1",                 1,    17,    2, 0,     1,   0,  0,  0,  1, 1, kBad},
  // The row size rounds up: the 17th pixel needs a third byte.
  {"1-bit width 17 stride 2",                 1,    17,    2, 0,     2,   0,  0,  0,  1, 1, kBad},
  {"1-bit width 17 stride 3, last pixel",     1,    17,    2, 0,     3,  16,  0, 16,  1, 1, kOk},
  // Row size 65538 bytes has low 16 bits 2: the reach of the rectangle must
  // still fit in the stride.
  {"24-bit huge row, low bits pass",         24, 21846,    1, 0,     2,   0,  0,  0,  0, 1, kBad},
  // Columns 0..4 reach 15 bytes of a 12-byte stride; 0..3 reach 12.
  {"24-bit huge row, reach 15 in stride 12", 24, 21846,    1, 0,    12,   0,  0,  4,  0, 1, kBad},
  {"24-bit huge row, reach 12 in stride 12", 24, 21846,    1, 0,    12,   0,  0,  3,  0, 1, kOk},
  {"24-bit huge row, stride covers reach",   24, 21846,    1, 0, 12144,   0,  0, 4047, 0, 1, kOk},
  {"8-bit width 65546 stride 10",             8, 65546,    1, 0,    10,   0,  0,  9,  0, 1, kOk},
  {"8-bit width 65546 stride 9",              8, 65546,    1, 0,     9,   0,  0,  0,  0, 1, kBad},
  {"negative width",                          8,    -1,    1, 0,     4,   0,  0,  0,  0, 1, kBad},
  {"height 0",                                8,    10,    0, 0,    12,   0,  0,  0,  0, 1, kBad},
  {"height -1",                               8,    10,   -1, 0,    12,   0,  0,  0,  0, 1, kBad},
  {"height -100, reversed bounds",            8,    10, -100, 0,    12,   3,  5,  1,  2, 1, kBad},
  // Low 16 bits 16: the rows would be located 65552 rows up.
  {"height 65552, bottom 15",                 8,    10, 65552, 0,   12,   0,  0,  9, 15, 1, kBad},
  {"height 65535, bottom 32767",              1,     8, 65535, 0,    1,   0,  0,  7, 32767, 1, kOk},
  {"depth 4",                                 4,    10,    2, 0,    12,   0,  0,  9,  1, 1, kDepth},
  {"depth 16",                               16,    10,    2, 0,    20,   0,  0,  9,  1, 1, kDepth},
  {"depth 32",                               32,    10,    2, 0,    40,   0,  0,  9,  1, 1, kDepth},
  {"depth 0",                                 0,    10,    2, 0,    12,   0,  0,  9,  1, 1, kDepth},
  {"8-bit BI_RLE8",                           8,    10,    2, 1,    12,   0,  0,  9,  1, 1, kCompressed},
  {"8-bit BI_RLE4",                           8,    10,    2, 2,    12,   0,  0,  9,  1, 1, kCompressed},
  {"24-bit BI_BITFIELDS",                    24,    10,    2, 3,    32,   0,  0,  9,  1, 1, kCompressed},
  {"1-bit compressed",                        1,    10,    2, 1,     4,   0,  0,  9,  1, 1, kCompressed},
  {"depth 4 compressed",                      4,    10,    2, 2,    12,   0,  0,  9,  1, 1, kCompressed},
  {"bad rectangle before compression",        8,    10,    2, 1,    12,   0,  0, 10,  1, 1, kBad},
  {"bad rectangle before depth",             16,    10,    2, 0,    20,   0,  2,  9,  0, 1, kBad},
  {"bad rectangle before fill",               8,    10,    2, 0,    12,   0,  0, 10,  1, 999, kBad},
  {"compression before fill",                 8,    10,    2, 1,    12,   0,  0,  9,  1, 999, kCompressed},
  {"depth before fill",                      32,    10,    2, 0,    40,   0,  0,  9,  1, -1, kDepth},
  {"fill 999, bounds stay normalised",        8,    10,    4, 0,    12,   5,  3,  2,  1, 999, kRange},
  {"1-bit fill 999",                          1,    10,    2, 0,     4,   9,  1,  0,  0, 999, kRange},
  {"fill -1",                                 8,    10,    2, 0,    12,   0,  0,  9,  1, -1, kRange},
  {"fill 256",                               24,    10,    2, 0,    30,   0,  0,  9,  1, 256, kRange},
  {"fill 0xFFFF is -1",                       8,    10,    2, 0,    12,   0,  0,  9,  1, 0xFFFF, kRange},
  {"fill 255",                                8,    10,    2, 0,    12,   0,  0,  9,  1, 255, kOk},
  {"fill 0x10005 fills 5",                   24,    10,    2, 0,    30,   1,  0,  8,  1, 0x10005, kOk},
  {"fill 0",                                 24,    10,    2, 0,    30,   1,  0,  8,  1, 0, kOk},
  {"1-bit fill 0x10001 sets",                 1,    20,    3, 0,     4,   3,  0, 17,  2, 0x10001, kOk},
};
// clang-format on

TEST_F(FillTest, ValidationTable) {
  // Rows with two faults pin the order of the checks: rectangle, compression, depth, fill value.
  // An RLE8 image with fill 999 must therefore report kCompressed. Widths above 65535 are judged
  // by their low 16 bits when the right column is checked: 65546 leaves 10, so right 9 passes and
  // right 10 is refused.
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // A zero or negative height still gets one row, so the pixel pointer is real and a write by a
    // fill that should be refused lands in compared memory.
    const std::size_t rows =
        c.height > 0 ? static_cast<std::size_t>(c.height) : 1;
    Canvas canvas(rows, c.stride);
    const BITMAPINFOHEADER header =
        MakeHeader(c.bits, c.width, c.height, c.compression);
    ImageRecord rec = MakeRecord(canvas.pixels(), &header, c.stride, c.left,
                                 c.top, c.right, c.bottom);
    // Built before the fill changes the canvas. A refused row expects the untouched bytes, and the
    // model is never run for it, because its row arithmetic would leave the buffer for bounds
    // outside the image.
    const std::vector<std::uint8_t> want =
        c.want == kOk
            ? ModelFill(canvas, c.bits, c.height, c.left, c.top, c.right,
                        c.bottom,
                        static_cast<std::uint8_t>(SignExtend16(c.fill)))
            : canvas.bytes();

    EXPECT_EQ(Fill(c.fill, &rec), c.want);
    // The bounds must come back ordered for refused rows too. With height -100, the rectangle
    // 3,5,1,2 still ends as 1,2,3,5.
    ExpectBounds(rec, std::min(c.left, c.right), std::min(c.top, c.bottom),
                 std::max(c.left, c.right), std::max(c.top, c.bottom));
    ExpectBytes(canvas.bytes(), want);
  }
}

// The record checks alone judge no depth: every uncompressed depth passes
// them, with the rectangle normalised and no byte written, and the depth's
// path is decided apart (8 and 24 bits by bytes, 1 bit by bits, no other).
// A compressed image is refused by the checks at any depth.
TEST_F(FillTest, RecordChecksLeaveTheDepthToItsPath) {
  // One header variant, with what the checks must return and, separately, the path that its depth
  // selects.
  struct V {
    std::uint16_t bits;
    std::uint32_t compression;
    Status want;
    FillPath path;
  };
  // The two compressed rows still name a path: PathOf sees only the bit count, so refusing
  // compression is left entirely to CheckImageRecord.
  constexpr V kV[] = {{1, 0, kOk, FillPath::kBits},
                      {8, 0, kOk, FillPath::kBytes},
                      {24, 0, kOk, FillPath::kBytes},
                      {4, 0, kOk, FillPath::kNone},
                      {0, 0, kOk, FillPath::kNone},
                      {16, 0, kOk, FillPath::kNone},
                      {32, 0, kOk, FillPath::kNone},
                      {1, 1, kCompressed, FillPath::kBits},
                      {8, 2, kCompressed, FillPath::kBytes}};
  for (const V& v : kV) {
    SCOPED_TRACE(::testing::Message()
                 << v.bits << " bits, compression " << v.compression);
    // A stride of 40 holds ten pixels even at 32 bits, so no depth in the table can fail on the
    // row size instead.
    Canvas canvas(2, 40);
    const BITMAPINFOHEADER header = MakeHeader(v.bits, 10, 2, v.compression);
    // Both pairs are reversed, 4 to 2 and 1 to 0, so the later bounds check proves that they were
    // swapped.
    ImageRecord rec = MakeRecord(canvas.pixels(), &header, 40, 4, 1, 2, 0);
    const std::vector<std::uint8_t> before = canvas.bytes();
    HeaderFields fields{};
    EXPECT_EQ(CheckImageRecord(&rec, &fields), v.want);
    // Expected in the refused rows as well, so the fields must be filled in before the compression
    // is turned down.
    EXPECT_EQ(fields.bitCount, v.bits);
    EXPECT_EQ(PathOf(v.bits), v.path);
    ExpectBounds(rec, 2, 0, 4, 1);
    ExpectBytes(canvas.bytes(), before);
  }
}

// Choice: a null pixel pointer gives -501 and nothing else happens: the
// bounds keep their order, nothing is allocated.
TEST_F(FillTest, NullPixelPointerIsRefusedUntouched) {
  // One bit per pixel is the depth whose fill allocates a pattern, so only here does an allocation
  // count of zero prove an early exit.
  const BITMAPINFOHEADER header = MakeHeader(1, 10, 4);
  ImageRecord rec = MakeRecord(nullptr, &header, 4, 5, 3, 1, 0);
  HeaderFields fields{};
  // The check is called directly first, then through the whole fill. The reversed bounds would
  // show a swap made by either.
  EXPECT_EQ(CheckImageRecord(&rec, &fields), kBad);
  ExpectBounds(rec, 5, 3, 1, 0);
  EXPECT_EQ(Fill(1, &rec), kBad);
  ExpectBounds(rec, 5, 3, 1, 0);
#ifdef WINKERNEL_FAULT_SEAM
  EXPECT_EQ(
      winkernel::testing::CallCount(winkernel::testing::Call::kLocalAlloc), 0);
#endif
}

TEST_F(FillTest, NullHeaderLeavesBoundsUntouched) {
  Canvas canvas(4, 12);
  // The rectangle is reversed and otherwise plausible, so any normalising done before the header
  // test would be visible in the bounds.
  ImageRecord rec = MakeRecord(canvas.pixels(), nullptr, 12, 5, 3, 1, 0);
  const std::vector<std::uint8_t> before = canvas.bytes();
  EXPECT_EQ(Fill(7, &rec), kBad);
  ExpectBounds(rec, 5, 3, 1, 0);
  ExpectBytes(canvas.bytes(), before);
}

// The host's header may lie at any address, as it does 14 bytes into a
// bitmap file held in memory.
TEST_F(FillTest, MisalignedHeader) {
  const BITMAPINFOHEADER header = MakeHeader(8, 10, 4);
  // Two spare bytes shift the header to an address that is 2 modulo 4, the same remainder as 14
  // bytes into an aligned file image.
  std::vector<std::uint8_t> bytes(sizeof header + 2);
  std::memcpy(bytes.data() + 2, &header, sizeof header);
  // The test only passes this pointer on and never reads through it. The bytes vector must stay
  // alive and unresized until the fill returns.
  const auto* shifted =
      reinterpret_cast<const BITMAPINFOHEADER*>(bytes.data() + 2);
  Canvas canvas(4, 12);
  ImageRecord rec = MakeRecord(canvas.pixels(), shifted, 12, 2, 1, 5, 2);
  const std::vector<std::uint8_t> want =
      ModelFill(canvas, 8, 4, 2, 1, 5, 2, 0x33);
  EXPECT_EQ(Fill(0x33, &rec), kOk);
  ExpectBytes(canvas.bytes(), want);
}

// ---------------------------------------------------------------------------
// Worked examples, byte by byte.

TEST_F(FillTest, EightBitExample) {
  // Image rows 1 and 2 of 4 are stored rows 2 and 1, so the expected set is the same in either
  // direction. This example checks columns and stride; the next one checks the row order.
  Canvas canvas(4, 12);
  const BITMAPINFOHEADER header = MakeHeader(8, 10, 4);
  ImageRecord rec = MakeRecord(canvas.pixels(), &header, 12, 2, 1, 5, 2);
  std::vector<std::uint8_t> want = canvas.bytes();
  // Written out by hand instead of through ModelFill, so that an error shared by the model and the
  // fill would still show.
  for (std::size_t row : {1u, 2u})
    for (std::size_t i = 2; i <= 5; ++i)
      want[kGuard + row * 12 + i] = 0x33;
  EXPECT_EQ(Fill(0x33, &rec), kOk);
  ExpectBytes(canvas.bytes(), want);
}

TEST_F(FillTest, TwentyFourBitExample) {
  // Four pixels of three bytes fill the 12-byte stride exactly, so there is no padding between the
  // rows.
  Canvas canvas(3, 12);
  const BITMAPINFOHEADER header = MakeHeader(24, 4, 3);
  ImageRecord rec = MakeRecord(canvas.pixels(), &header, 12, 1, 0, 2, 0);
  std::vector<std::uint8_t> want = canvas.bytes();
  // Columns 1 and 2 cover bytes 1 * 3 = 3 to 2 * 3 + 2 = 8. Image row 0 of 3 is stored row 2, the
  // last one.
  for (std::size_t i = 3; i <= 8; ++i)
    want[kGuard + std::size_t{2} * 12 + i] = 0x80;
  EXPECT_EQ(Fill(0x80, &rec), kOk);
  ExpectBytes(canvas.bytes(), want);
}

TEST_F(FillTest, OneBitExamples) {
  struct Ex {
    const char* name;
    // The three bytes before the fill, leftmost pixel in the highest bit of the first.
    std::uint8_t in[3];
    std::uint16_t left, right;
    std::int32_t fill;
    std::uint8_t out[3];
  };
  // In the first row, columns 3 to 12 begin at bit 3 of byte 0, mask 0xFF >> 3 = 0x1F, and end at
  // bit 4 of byte 1, mask 0xF8. Clearing the same span from 0xFF leaves the complements 0xE0 and
  // 0x07.
  constexpr Ex kEx[] = {
      {"across bytes, set", {0x00, 0x00, 0x00}, 3, 12, 1, {0x1F, 0xF8, 0x00}},
      {"across bytes, clear", {0xFF, 0xFF, 0xFF}, 3, 12, 2, {0xE0, 0x07, 0xFF}},
      {"inside a byte, clear", {0xFF, 0xFF, 0xFF}, 3, 5, 0, {0xE3, 0xFF, 0xFF}},
      {"inside a byte, set", {0x00, 0x00, 0x00}, 3, 5, 1, {0x1C, 0x00, 0x00}},
      {"ends at a byte edge, set",
       {0xA5, 0x5A, 0xC3},
       3,
       15,
       1,
       {0xBF, 0xFF, 0xC3}},
      {"ends at a byte edge, clear",
       {0xA5, 0x5A, 0xC3},
       3,
       15,
       0,
       {0xA0, 0x00, 0xC3}},
      {"two pixels over an edge, set",
       {0x00, 0x00, 0x00},
       7,
       8,
       1,
       {0x01, 0x80, 0x00}},
      {"two pixels over an edge, clear",
       {0xFF, 0xFF, 0xFF},
       7,
       8,
       0,
       {0xFE, 0x7F, 0xFF}},
      {"odd 3 sets", {0x00, 0x00, 0x00}, 0, 23, 3, {0xFF, 0xFF, 0xFF}},
      {"odd 255 sets", {0x00, 0x00, 0x00}, 8, 15, 255, {0x00, 0xFF, 0x00}},
      {"even 2 clears", {0xFF, 0xFF, 0xFF}, 0, 0, 2, {0x7F, 0xFF, 0xFF}},
  };
  for (const Ex& ex : kEx) {
    SCOPED_TRACE(ex.name);
    // One row of 3 bytes (24 pixels) in a stride of 4.
    Canvas canvas(1, 4);
    // Only the three pixel bytes are set. The fourth keeps its random value as row padding, and
    // the fill must leave it alone.
    for (std::size_t i = 0; i < 3; ++i)
      canvas.At(0, i) = ex.in[i];
    // Copied after the input bytes are in place, so the padding and both guards are expected
    // exactly as they stand.
    std::vector<std::uint8_t> want = canvas.bytes();
    for (std::size_t i = 0; i < 3; ++i)
      want[kGuard + i] = ex.out[i];
    const BITMAPINFOHEADER header = MakeHeader(1, 24, 1);
    ImageRecord rec =
        MakeRecord(canvas.pixels(), &header, 4, ex.left, 0, ex.right, 0);
    EXPECT_EQ(Fill(ex.fill, &rec), kOk);
    ExpectBytes(canvas.bytes(), want);
  }
}

// Random images and rectangles of every depth against the per-pixel model.
TEST_F(FillTest, RandomFillsMatchThePixelModel) {
  // The fixed seed makes the run repeatable with a given standard library; the distributions may
  // draw other values with another one.
  std::mt19937 gen(20240611);
  const auto pick = [&gen](int lo, int hi) {
    return std::uniform_int_distribution<int>(lo, hi)(gen);
  };
  for (int n = 0; n < 600; ++n) {
    const std::uint16_t bits = std::array<std::uint16_t, 3>{
        1, 8, 24}[static_cast<std::size_t>(pick(0, 2))];
    const int width = pick(1, 200);
    const int height = pick(1, 12);
    // Rounded up to whole bytes: 17 pixels at 1 bit give (17 + 7) / 8 = 3.
    const std::int64_t rowBytes = (std::int64_t{bits} * width + 7) / 8;
    // The stride starts at the bare row size and is not rounded to four bytes, so unaligned rows
    // are covered too. The largest value, 600 + 5, is well within 16 bits.
    const auto stride = static_cast<std::uint16_t>(rowBytes + pick(0, 5));
    // Left and right are drawn independently, so reversed and single-column rectangles both occur.
    // They stay below the width, which keeps every case valid.
    const auto left = static_cast<std::uint16_t>(pick(0, width - 1));
    const auto right = static_cast<std::uint16_t>(pick(0, width - 1));
    const auto top = static_cast<std::uint16_t>(pick(0, height - 1));
    const auto bottom = static_cast<std::uint16_t>(pick(0, height - 1));
    const auto fill = static_cast<std::uint8_t>(pick(0, 255));
    SCOPED_TRACE(::testing::Message()
                 << "bits " << bits << " width " << width << " height "
                 << height << " stride " << stride << " rect " << left << ","
                 << top << " " << right << "," << bottom << " fill "
                 << int{fill});
    // Seeding with the round number gives each image its own background and makes a failing round
    // reproducible.
    Canvas canvas(static_cast<std::size_t>(height), stride,
                  static_cast<std::uint32_t>(n));
    const BITMAPINFOHEADER header = MakeHeader(bits, width, height);
    ImageRecord rec =
        MakeRecord(canvas.pixels(), &header, stride, left, top, right, bottom);
    const std::vector<std::uint8_t> want =
        ModelFill(canvas, bits, height, left, top, right, bottom, fill);
    ASSERT_EQ(Fill(fill, &rec), kOk);
    ExpectBytes(canvas.bytes(), want);
    // ExpectBytes records a failure without ending this test, so the loop stops here and the
    // output holds one case rather than hundreds.
    if (HasFailure())
      return;
  }
}

// ---------------------------------------------------------------------------
// The pattern of a 1-bit fill.

#ifdef WINKERNEL_FAULT_SEAM
TEST_F(FillTest, RefusedPatternGivesNoMemoryAndWritesNothing) {
  Canvas canvas(3, 4);
  const BITMAPINFOHEADER header = MakeHeader(1, 30, 3);
  ImageRecord rec = MakeRecord(canvas.pixels(), &header, 4, 20, 2, 1, 0);
  const std::vector<std::uint8_t> before = canvas.bytes();
  // Armed after the fixture's reset and before the fill, so the allocation it refuses is the one
  // for the pattern.
  winkernel::testing::FailCall(winkernel::testing::Call::kLocalAlloc);
  EXPECT_EQ(Fill(1, &rec), Status::NoMemory);
  // The bounds are already normalised, from 20,2,1,0 to 1,0,20,2, because the record is checked
  // before the pattern is allocated.
  ExpectBounds(rec, 1, 0, 20, 2);
  ExpectBytes(canvas.bytes(), before);
}

// One pattern per call, released before the call returns; the byte depths
// allocate nothing.
TEST_F(FillTest, OnePatternPerOneBitCall) {
  // Six rows are filled, so an allocation made per row would be counted as six instead of one.
  Canvas canvas(6, 8);
  const BITMAPINFOHEADER header = MakeHeader(1, 60, 6);
  ImageRecord rec = MakeRecord(canvas.pixels(), &header, 8, 3, 0, 50, 5);
  EXPECT_EQ(Fill(1, &rec), kOk);
  using winkernel::testing::Call;
  using winkernel::testing::CallCount;
  EXPECT_EQ(CallCount(Call::kLocalAlloc), 1);
  EXPECT_EQ(CallCount(Call::kLocalFree), 1);

  for (const std::uint16_t bits : {std::uint16_t{8}, std::uint16_t{24}}) {
    SCOPED_TRACE(bits);
    // Clears the count left by the 1-bit fill above and by the previous depth; otherwise the zero
    // expected below could not hold.
    winkernel::testing::ResetFaults();
    // A stride of 200 covers both depths, since 60 pixels at 24 bits take 180 bytes.
    Canvas bytes(6, 200);
    const BITMAPINFOHEADER h = MakeHeader(bits, 60, 6);
    ImageRecord r = MakeRecord(bytes.pixels(), &h, 200, 3, 0, 50, 5);
    EXPECT_EQ(Fill(9, &r), kOk);
    EXPECT_EQ(CallCount(Call::kLocalAlloc), 0);
  }
}
#endif

// ---------------------------------------------------------------------------
// FillBitSpan against the per-pixel model at any bit offset a 16-bit column
// can hold (only its position within the first byte counts) and any count
// up to the widest rectangle, spans within one byte and spans ending at a
// byte boundary among them.

TEST(FillBitSpan, MatchesThePerPixelModelAtAnyOffset) {
  std::mt19937 gen(7);
  const auto pick = [&gen](int lo, int hi) {
    return std::uniform_int_distribution<int>(lo, hi)(gen);
  };
  for (int n = 0; n < 20000; ++n) {
    const auto bitOffset = static_cast<std::uint16_t>(pick(0, 0xFFFF));
    // The start within the first byte. The cases below use it to place the end of the span.
    const int s = bitOffset % 8;
    int count = 0;
    switch (n % 4) {
      case 0:  // within one byte
        count = pick(1, 8 - s);
        break;
      case 1:  // ending at a byte boundary
        // Makes s + count a multiple of 8: with s = 3 and a pick of 2, count is 13 and the span
        // ends after bit 15.
        count = 8 * pick(1, 6) - s;
        break;
      case 2:
        count = pick(1, 64);
        break;
      default:
        // This branch sees only n % 4 == 3, so the widest span comes up when n % 388 is 3, about
        // fifty times in the run. 32384 still fits the int16_t parameter.
        count = n % 97 == 3 ? 32384 : pick(1, 600);
        break;
    }
    // Divided by 4 first, so that each of the four span kinds is run both setting and clearing.
    const bool on = (n / 4) % 2 == 0;
    SCOPED_TRACE(::testing::Message() << "bitOffset " << bitOffset << " count "
                                      << count << (on ? " set" : " cleared"));
    // Exactly the bytes the span touches: s = 7 and count = 2 need (7 + 2 + 7) / 8 = 2. A write
    // one byte too far therefore lands in a guard.
    const auto spanBytes = static_cast<std::size_t>((s + count + 7) / 8);
    std::vector<std::uint8_t> row(2 * kGuard + spanBytes);
    for (auto& b : row)
      b = static_cast<std::uint8_t>(gen());

    std::vector<std::uint8_t> want = row;
    // Both calls get the address of the span's first byte along with the full offset, so nothing
    // above the low three bits of the offset may move the start.
    SetBitSpan(want.data() + kGuard, on, bitOffset, count);
    FillBitSpan(row.data() + kGuard, on ? 0xFF : 0x00, bitOffset,
                static_cast<std::int16_t>(count));
    ExpectBytes(row, want);
    if (::testing::Test::HasFailure())
      return;
  }
}

// ---------------------------------------------------------------------------
// FillBytes: every start alignment and count, guards around.

TEST(FillBytes, WritesLowByteIntoExactlyCountBytes) {
  for (std::size_t start = 0; start < 8; ++start) {
    // Count 0 is included and must write nothing.
    for (std::uint16_t count = 0; count <= 40; ++count) {
      SCOPED_TRACE(::testing::Message()
                   << "start " << start << " count " << count);
      // The furthest write ends at 7 + 40 = 47, inside the 48 bytes between the guards.
      std::vector<std::uint8_t> buf(2 * kGuard + 48, 0xC6);
      std::vector<std::uint8_t> want = buf;
      std::fill_n(want.begin() + static_cast<std::ptrdiff_t>(kGuard + start),
                  count, std::uint8_t{0x34});
      // The upper bytes 0xAB and 0x12 are there to be ignored; either of them in the buffer would
      // differ from the expected 0x34.
      FillBytes(buf.data() + kGuard + start, 0xAB1234u, count);
      ExpectBytes(buf, want);
    }
  }
  // The largest count a 16-bit argument carries.
  std::vector<std::uint8_t> big(2 * kGuard + 0xFFFF, 0x11);
  std::vector<std::uint8_t> want = big;
  std::fill_n(want.begin() + std::ptrdiff_t{kGuard}, 0xFFFF,
              std::uint8_t{0xEE});
  // A count of 0xFFFF would be -1 if it were taken as a signed 16-bit number, so this shows that
  // it is treated as unsigned.
  FillBytes(big.data() + kGuard, 0xEEu, 0xFFFF);
  ExpectBytes(big, want);
}

}  // namespace
}  // namespace dib::edit
