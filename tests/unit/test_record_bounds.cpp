// test_record_bounds.cpp: FileRecord blocks too short for the fields a
// reader reaches, and paths with no NUL inside the block. The block's own
// size (GlobalSize) is the bound, not its length prefix: fileHandle and
// status need 10 bytes, and a record that is closed on entry needs besides
// a path whose NUL lies inside the block. A record that falls short is
// refused as a failed open before any field is read or written:
// GETBITMAPVALID -504, GETBITMAPINFO and READBITMAP -43, every byte of the
// block as it was, the host's buffers untouched, the file neither opened
// nor moved. Under the asan preset the stand-in allocates each block at
// exactly its size, so a byte read or written past it lands in
// AddressSanitizer's redzone; every build checks the status and the bytes,
// the Windows one under Wine against the real kernel's GlobalSize.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "dib.h"
#include "tests/support/dib_builder.h"
#include "tests/support/host_file.h"
#include "tests/support/record_checks.h"
#include "tests/support/temp_dir.h"

#ifdef WINKERNEL_FAULT_SEAM
#include "winkernel/testing.h"
#endif

namespace dib::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::int16_t kStaleStatus = 0x1234;
constexpr std::int32_t kHostPosition = 57;
constexpr std::uint16_t kZeroedBefore = 0xBEEF;
constexpr std::uint8_t kUntouched = 0xAB;

enum class Export { kValid, kInfo, kRead };

struct Outcome {
  std::int32_t status;
  bool buffersUntouched;  // the InfoRecord, or the pixels, colours and zeroed
  bool picture;           // what a successful call delivers, where it did
};

class RecordBoundsTest : public KernelCheckedTest {
 protected:
  void SetUp() override {
    KernelCheckedTest::SetUp();
    file_ = builder_.Bytes();
    path_ = dir_.Write("small.dib", file_);
    image_ = RecordImage(path_);
    std::memcpy(&image_[8], &kStaleStatus, sizeof kStaleStatus);
  }

  // Calls one export on the record, with host buffers sized from the file.
  Outcome Call(Export what, HGLOBAL record) const {
    InfoRecord info;
    std::memset(&info, kUntouched, sizeof info);
    const auto offset = static_cast<std::size_t>(builder_.PixelOffset());
    Bytes pixels(file_.size() - offset, kUntouched);
    Bytes colours(1024, kUntouched);
    ImageRecord image{};
    image.pixels = pixels.data();
    image.stride = static_cast<std::uint16_t>(builder_.rowBytes());
    image.colours = reinterpret_cast<RGBQUAD*>(colours.data());
    image.zeroed = kZeroedBefore;
    CallbackRecord callbacks{nullptr, 0};
    switch (what) {
      case Export::kValid:
        return {GETBITMAPVALID(record), true, true};
      case Export::kInfo: {
        const std::int32_t status = GETBITMAPINFO(record, &info);
        bool untouched = true;
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(&info);
        for (std::size_t i = 0; i < sizeof info; ++i)
          untouched = untouched && bytes[i] == kUntouched;
        return {status, untouched,
                info.width == builder_.fields().width &&
                    info.height == builder_.fields().height && info.depth == 8};
      }
      case Export::kRead: {
        const std::int32_t status = READBITMAP(record, &image, &callbacks);
        const bool untouched = image.zeroed == kZeroedBefore &&
                               pixels == Bytes(pixels.size(), kUntouched) &&
                               colours == Bytes(colours.size(), kUntouched);
        const bool picture =
            image.zeroed == 0 &&
            pixels == Bytes(file_.begin() + static_cast<std::ptrdiff_t>(offset),
                            file_.end());
        return {status, untouched, picture};
      }
    }
    return {};
  }

  TempDir dir_;
  DibBuilder builder_{5, 3, 8};
  Bytes file_;
  std::string path_;
  Bytes image_;  // the whole record, closed, with a stale status
};

TEST_F(RecordBoundsTest, ShortBlocksAndUnterminatedPathsAreRefusedUntouched) {
  const std::size_t unterminated = 30 + path_.size();  // the path, no NUL
  const std::size_t whole = unterminated + 1;
  struct Case {
    const char* name;
    std::size_t bytes;
    std::uint32_t flags;
    bool openOnEntry;
    bool accepted;
  };
  const Case cases[] = {
      {"0 bytes", 0, GMEM_MOVEABLE, false, false},
      {"3 bytes: inside the prefix", 3, GMEM_MOVEABLE, false, false},
      {"4 bytes: the prefix alone", 4, GMEM_MOVEABLE, false, false},
      {"6 bytes: half of fileHandle", 6, GMEM_MOVEABLE, false, false},
      {"8 bytes: fileHandle, no status", 8, GMEM_MOVEABLE, false, false},
      {"9 bytes: half of status", 9, GMEM_MOVEABLE, false, false},
      {"9 bytes, fixed", 9, GMEM_FIXED, false, false},
      {"10 bytes, closed: no path", 10, GMEM_MOVEABLE, false, false},
      {"30 bytes, closed: no path", 30, GMEM_MOVEABLE, false, false},
      {"path without its NUL", unterminated, GMEM_MOVEABLE, false, false},
      {"path without its NUL, fixed", unterminated, GMEM_FIXED, false, false},
      {"the whole record", whole, GMEM_MOVEABLE, false, true},
      {"the whole record, fixed", whole, GMEM_FIXED, false, true},
      {"8 bytes, open", 8, GMEM_MOVEABLE, true, false},
      {"9 bytes, open", 9, GMEM_MOVEABLE, true, false},
      {"10 bytes, open: needs no path", 10, GMEM_MOVEABLE, true, true},
      {"10 bytes, open, fixed", 10, GMEM_FIXED, true, true},
  };
  const struct {
    const char* name;
    Export what;
    std::int32_t refused;
  } exports[] = {
      {"GETBITMAPVALID", Export::kValid, DIB_PROBE_OPEN_FAILED},
      {"GETBITMAPINFO", Export::kInfo, DIB_OPEN_FAILED},
      {"READBITMAP", Export::kRead, DIB_OPEN_FAILED},
  };
  for (const Case& c : cases) {
    for (const auto& e : exports) {
      SCOPED_TRACE(std::string(c.name) + ", " + e.name);
      Bytes image = image_;
      HFILE held = HFILE_ERROR;
      if (c.openOnEntry) {
        held = _lopen(path_.c_str(), OF_READ | OF_SHARE_DENY_NONE);
        ASSERT_NE(held, HFILE_ERROR);
        ASSERT_EQ(_llseek(held, kHostPosition, FILE_BEGIN), kHostPosition);
        std::memcpy(&image[4], &held, sizeof held);
      }
      const RecordBlock record(image, c.bytes, c.flags);
      ASSERT_TRUE(record.made());
      ASSERT_EQ(GlobalSize(record.handle()), c.bytes);
      const Bytes before = record.Contents();
      const KernelSnapshot snapshot = KernelSnapshot::Take();
#ifdef WINKERNEL_FAULT_SEAM
      winkernel::testing::ResetFaults();
#endif

      const Outcome got = Call(e.what, record.handle());

      Bytes want = before;
      if (c.accepted) {
        EXPECT_EQ(got.status, 0);
        EXPECT_TRUE(got.picture);
        std::memset(&want[8], 0, 2);  // status: the last operation's 0
      } else {
        EXPECT_EQ(got.status, e.refused);
        EXPECT_TRUE(got.buffersUntouched);
#ifdef WINKERNEL_FAULT_SEAM
        EXPECT_EQ(
            winkernel::testing::CallCount(winkernel::testing::Call::kLopen), 0);
#endif
      }
      EXPECT_EQ(record.Contents(), want) << "the block's bytes";
      ExpectNothingLeft(snapshot);
      if (c.openOnEntry) {
        EXPECT_EQ(_llseek(held, 0, FILE_CURRENT),
                  c.accepted ? 0 : kHostPosition);
        EXPECT_EQ(_lclose(held), 0);
      }
    }
  }
}

}  // namespace
}  // namespace dib::test
