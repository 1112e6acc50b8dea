// test_records.cpp: the records at the host boundary, byte by byte. A host
// that knows only the offsets (a ctypes host, a host written against the
// 32-bit table of offsets) must meet the same fields as one compiled against
// dib.h, so every field is written through its offset here and read back
// through the header's struct; then the records go to the module as raw
// bytes and its answers are read back through offsets. The offsets are
// literals: the 32-bit column is the table for 4-byte pointers, the 64-bit
// column the rule for 8-byte pointers (every record packed, pointers native).
#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "dib.h"
#include "tests/support/dib_builder.h"
#include "tests/support/host_file.h"
#include "tests/support/temp_dir.h"

namespace {

constexpr bool k32 = sizeof(void*) == 4;
constexpr std::size_t kPtr = sizeof(void*);

// One field: where a host finds it on each build, how wide it is, and how
// to read it through the header's struct.
template <typename Record>
struct Field {
  const char* name;
  std::size_t offset32;
  std::size_t offset64;
  std::size_t width;
  std::function<std::uint64_t(const Record&)> read;

  std::size_t offset() const { return k32 ? offset32 : offset64; }
};

// A value for a field of `width` bytes whose bytes all differ, so a field
// read one byte off or with the wrong width shows.
std::uint64_t Pattern(std::size_t offset, std::size_t width) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < width; ++i)
    v |= std::uint64_t{static_cast<std::uint8_t>(0x11 + 0x1F * (offset + i))}
         << (8 * i);
  return v;
}

template <typename T>
std::uint64_t Bits(T value) {
  std::uint64_t v = 0;
  // T is a pointer for the pointer fields: their bytes are what is compared.
  // NOLINTNEXTLINE(bugprone-sizeof-expression)
  std::memcpy(&v, &value, sizeof value);
  return v;
}

// Writes each field's pattern at its offset into zeroed bytes, copies the
// bytes into the struct and reads the field; also checks that the fields
// tile the record with no gap and that the record has the expected size.
template <typename Record>
void CheckFields(const std::vector<Field<Record>>& fields,
                 std::size_t size32,
                 std::size_t size64) {
  ASSERT_EQ(sizeof(Record), k32 ? size32 : size64);
  std::size_t covered = 0;
  for (const auto& f : fields) {
    SCOPED_TRACE(f.name);
    EXPECT_EQ(f.offset(), covered) << "a gap or an overlap before the field";
    covered = f.offset() + f.width;
    std::array<std::uint8_t, sizeof(Record)> raw{};
    const std::uint64_t want = Pattern(f.offset(), f.width);
    std::memcpy(raw.data() + f.offset(), &want, f.width);
    Record record;
    std::memcpy(&record, raw.data(), sizeof record);
    EXPECT_EQ(f.read(record), want)
        << "have the field's bytes, want those at offset " << f.offset();
  }
  EXPECT_EQ(covered, sizeof(Record));
}

TEST(AbiRecords, InfoRecordFieldsAtTheirOffsets) {
  CheckFields<InfoRecord>(
      {
          {"width", 0, 0, 2, [](const InfoRecord& r) { return Bits(r.width); }},
          {"height", 2, 2, 2,
           [](const InfoRecord& r) { return Bits(r.height); }},
          {"depth", 4, 4, 2, [](const InfoRecord& r) { return Bits(r.depth); }},
          {"zero", 6, 6, 4, [](const InfoRecord& r) { return Bits(r.zero); }},
      },
      10, 10);
}

TEST(AbiRecords, ImageRecordFieldsAtTheirOffsets) {
  using R = ImageRecord;
  CheckFields<R>(
      {
          {"pixels", 0, 0, kPtr, [](const R& r) { return Bits(r.pixels); }},
          {"left", 4, 8, 2, [](const R& r) { return Bits(r.left); }},
          {"top", 6, 10, 2, [](const R& r) { return Bits(r.top); }},
          {"right", 8, 12, 2, [](const R& r) { return Bits(r.right); }},
          {"bottom", 10, 14, 2, [](const R& r) { return Bits(r.bottom); }},
          {"stride", 12, 16, 2, [](const R& r) { return Bits(r.stride); }},
          {"colours", 14, 18, kPtr, [](const R& r) { return Bits(r.colours); }},
          {"untouched", 18, 26, 2,
           [](const R& r) { return Bits(r.untouched); }},
          {"zeroed", 20, 28, 2, [](const R& r) { return Bits(r.zeroed); }},
          {"header", 22, 30, kPtr, [](const R& r) { return Bits(r.header); }},
      },
      26, 38);
}

TEST(AbiRecords, CallbackRecordFieldsAtTheirOffsets) {
  using R = CallbackRecord;
  CheckFields<R>(
      {
          {"progress", 0, 0, kPtr, [](const R& r) { return Bits(r.progress); }},
          {"userValue", 4, 8, 4, [](const R& r) { return Bits(r.userValue); }},
      },
      8, 12);
}

TEST(AbiRecords, BitmapInfoHeaderFieldsAtTheirOffsets) {
  using R = BITMAPINFOHEADER;
  CheckFields<R>(
      {
          {"biSize", 0, 0, 4, [](const R& r) { return Bits(r.biSize); }},
          {"biWidth", 4, 4, 4, [](const R& r) { return Bits(r.biWidth); }},
          {"biHeight", 8, 8, 4, [](const R& r) { return Bits(r.biHeight); }},
          {"biPlanes", 12, 12, 2, [](const R& r) { return Bits(r.biPlanes); }},
          {"biBitCount", 14, 14, 2,
           [](const R& r) { return Bits(r.biBitCount); }},
          {"biCompression", 16, 16, 4,
           [](const R& r) { return Bits(r.biCompression); }},
          {"biSizeImage", 20, 20, 4,
           [](const R& r) { return Bits(r.biSizeImage); }},
          {"biXPelsPerMeter", 24, 24, 4,
           [](const R& r) { return Bits(r.biXPelsPerMeter); }},
          {"biYPelsPerMeter", 28, 28, 4,
           [](const R& r) { return Bits(r.biYPelsPerMeter); }},
          {"biClrUsed", 32, 32, 4,
           [](const R& r) { return Bits(r.biClrUsed); }},
          {"biClrImportant", 36, 36, 4,
           [](const R& r) { return Bits(r.biClrImportant); }},
      },
      40, 40);
  EXPECT_EQ(sizeof(RGBQUAD), 4u);
}

TEST(AbiRecords, FileRecordOffsetsAreTheSameOnEveryBuild) {
  EXPECT_EQ(DIB_FILE_RECORD_LENGTH_OFFSET, 0);
  EXPECT_EQ(DIB_FILE_RECORD_HANDLE_OFFSET, 4);
  EXPECT_EQ(DIB_FILE_RECORD_STATUS_OFFSET, 8);
  EXPECT_EQ(DIB_FILE_RECORD_HOST_OFFSET, 10);
  EXPECT_EQ(DIB_FILE_RECORD_PATH_OFFSET, 30);
}

// A record as a host without dib.h holds it: bytes, with fields put and
// taken at offsets. The storage is aligned for the pointers the module
// loads from it.
template <std::size_t N>
struct RawRecord {
  alignas(8) std::array<std::uint8_t, N + 8> bytes;

  RawRecord() { bytes.fill(0xEE); }
  template <typename T>
  void Put(std::size_t offset, T value) {
    // T is a pointer for the pointer fields: their bytes are what is stored.
    // NOLINTNEXTLINE(bugprone-sizeof-expression)
    std::memcpy(bytes.data() + offset, &value, sizeof value);
  }
  template <typename T>
  T Take(std::size_t offset) const {
    T value;
    std::memcpy(&value, bytes.data() + offset, sizeof value);
    return value;
  }
  // The bytes behind the record, which the module must leave alone.
  bool TailIntact() const {
    for (std::size_t i = N; i < bytes.size(); ++i)
      if (bytes[i] != 0xEE)
        return false;
    return true;
  }
  template <typename Record>
  Record* As() {
    static_assert(sizeof(Record) == N);
    return reinterpret_cast<Record*>(bytes.data());
  }
};

std::size_t Off(std::size_t offset32, std::size_t offset64) {
  return k32 ? offset32 : offset64;
}

TEST(AbiModule, GetBitmapInfoWritesTheInfoRecordAtItsOffsets) {
  const dib::test::TempDir dir;
  dib::test::DibBuilder builder(0x12345, 0x2FFFF, 8);
  builder.RowsInFile(0);
  const std::string path = dir.Write("info.dib", builder.Bytes());
  dib::test::HostFile file(path);

  RawRecord<10> info;
  ASSERT_EQ(GETBITMAPINFO(file.handle(), info.As<InfoRecord>()), 0);
  EXPECT_EQ(info.Take<std::uint16_t>(0), 0x2345u) << "width at offset 0";
  EXPECT_EQ(info.Take<std::uint16_t>(2), 0xFFFFu) << "height at offset 2";
  EXPECT_EQ(info.Take<std::uint16_t>(4), 8u) << "depth at offset 4";
  EXPECT_EQ(info.Take<std::uint32_t>(6), 0u) << "zero at offset 6";
  EXPECT_TRUE(info.TailIntact()) << "written beyond the 10 bytes";
}

TEST(AbiModule, ReadBitmapTakesTheImageRecordFromItsOffsets) {
  const dib::test::TempDir dir;
  dib::test::DibBuilder builder(3, 2, 8);
  builder.ClrUsed(2);
  const std::string path = dir.Write("read.dib", builder.Bytes());
  dib::test::HostFile file(path);

  const auto stride = static_cast<std::uint16_t>(builder.rowBytes());
  std::vector<std::uint8_t> pixels(std::size_t{2} * stride, 0x00);
  std::array<std::uint8_t, 8> colours{};
  RawRecord<k32 ? 26 : 38> image;
  image.Put(0, pixels.data());
  image.Put<std::uint16_t>(Off(12, 16), stride);
  image.Put(Off(14, 18), colours.data());
  image.Put<std::uint16_t>(Off(18, 26), 0x1234);
  image.Put<std::uint16_t>(Off(20, 28), 0x5678);
  image.Put(Off(22, 30), static_cast<void*>(nullptr));

  RawRecord<k32 ? 8 : 12> callbacks;
  callbacks.Put(0, static_cast<void*>(nullptr));
  callbacks.Put<std::int32_t>(Off(4, 8), 0);

  ASSERT_EQ(READBITMAP(file.handle(), image.As<ImageRecord>(),
                       callbacks.As<CallbackRecord>()),
            0);
  for (std::size_t i = 0; i < colours.size(); ++i)
    EXPECT_EQ(colours[i],
              dib::test::DibBuilder::TableByte(static_cast<std::int64_t>(i)))
        << "colour byte " << i << " through the pointer at offset "
        << Off(14, 18);
  for (std::int64_t row = 0; row < 2; ++row)
    for (std::int64_t x = 0; x < stride; ++x)
      EXPECT_EQ(pixels[static_cast<std::size_t>(row * stride + x)],
                builder.RowByte(row, x))
          << "pixel " << x << " of stored row " << row;
  EXPECT_EQ(image.Take<std::uint16_t>(Off(18, 26)), 0x1234u)
      << "the untouched word was written";
  EXPECT_EQ(image.Take<std::uint16_t>(Off(20, 28)), 0u)
      << "the zeroed word was not cleared";
  EXPECT_TRUE(image.TailIntact());
}

TEST(AbiModule, ZeroImageTakesTheRectangleAndHeaderFromTheirOffsets) {
  // 8-bit image 6 x 3, stride 8: columns 1..3 of image rows 0..1.
  BITMAPINFOHEADER header{};
  header.biSize = 40;
  header.biWidth = 6;
  header.biHeight = 3;
  header.biPlanes = 1;
  header.biBitCount = 8;
  std::vector<std::uint8_t> pixels(std::size_t{3} * 8, 0x00);

  RawRecord<k32 ? 26 : 38> image;
  image.Put(0, pixels.data());
  image.Put<std::uint16_t>(Off(4, 8), 3);  // left and right given swapped
  image.Put<std::uint16_t>(Off(6, 10), 0);
  image.Put<std::uint16_t>(Off(8, 12), 1);
  image.Put<std::uint16_t>(Off(10, 14), 1);
  image.Put<std::uint16_t>(Off(12, 16), 8);
  image.Put(Off(14, 18), static_cast<void*>(nullptr));
  image.Put(Off(22, 30), &header);

  ASSERT_EQ(zeroimage(0x44, image.As<ImageRecord>()), 0);
  for (std::size_t stored = 0; stored < 3; ++stored)
    for (std::size_t x = 0; x < 8; ++x) {
      // Image rows 0 and 1 are stored rows 2 and 1.
      const bool inside = stored >= 1 && x >= 1 && x <= 3;
      EXPECT_EQ(pixels[stored * 8 + x], inside ? 0x44 : 0x00)
          << "stored row " << stored << ", byte " << x;
    }
  EXPECT_EQ(image.Take<std::uint16_t>(Off(4, 8)), 1u) << "left after the swap";
  EXPECT_EQ(image.Take<std::uint16_t>(Off(8, 12)), 3u)
      << "right after the swap";
  EXPECT_TRUE(image.TailIntact());
}

std::int32_t lastUser = 0;
std::int32_t lastProgress = 0;
std::int32_t HostProgress(std::int32_t user, std::int32_t progress) {
  lastUser = user;
  lastProgress = progress;
  return 77;
}

TEST(AbiModule, WriteBitmapSwapsTheCallbackAtItsOffsets) {
  RawRecord<k32 ? 8 : 12> callbacks;
  callbacks.Put(0, &HostProgress);
  callbacks.Put<std::int32_t>(Off(4, 8), 0x0BADF00D);

  ASSERT_EQ(WRITEBITMAP(0, 0, callbacks.As<CallbackRecord>()), -1);
  const auto forward = callbacks.Take<DibProgressProc>(0);
  ASSERT_NE(forward, nullptr);
  ASSERT_NE(forward, &HostProgress)
      << "offset 0 still holds the host's function";
  EXPECT_EQ(callbacks.Take<std::int32_t>(Off(4, 8)), 0x0BADF00D)
      << "the user value was written";
  EXPECT_EQ(forward(0, 0x18000), 77);
  EXPECT_EQ(lastUser, 0x0BADF00D)
      << "user value taken from offset " << Off(4, 8);
  EXPECT_EQ(lastProgress, -32768);
  EXPECT_TRUE(callbacks.TailIntact());
}

}  // namespace
