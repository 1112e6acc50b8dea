// test_faults: every kernel call a path makes fails once in turn.
//
// For each reading path (GETBITMAPVALID, GETBITMAPINFO, READBITMAP at 1, 4,
// 8 and 24 bits, the file closed or open on entry) a clean run counts the
// calls of each kernel function; then the nth call of that function fails,
// for every n up to the count. What the host then sees (the status, every
// byte of its buffers, whether the record still holds a handle, where an
// open file is left) must be what the format gives when one step of the
// path fails: an open that fails gives -504 or -43 and touches nothing; a
// close that fails gives -50 (GETBITMAPVALID keeps its verdict) and leaves
// the handle to the host; a seek or a read that fails changes no status,
// and the bytes it did not deliver keep what the host had there, the reads
// after it going on from where the file stands; a refused row buffer or
// lock in the 4-bit path delivers no row. The model below walks the path
// as the format lays it out, one read per row, and says what each failing
// step leaves. The kernel calls of one step map to that step: its lock of
// the record, its platform call. As n grows, the failing step must move
// forward along the path. A refused unlock may leave only its own lock, a
// refused free only its own block; nothing else leaks. zeroimage's 1-bit
// pattern has its own two calls.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "dib.h"
#include "tests/support/dib_builder.h"
#include "tests/support/host_file.h"
#include "tests/support/record_checks.h"
#include "tests/support/temp_dir.h"
#include "winkernel/testing.h"

namespace dib::test {
namespace {

namespace wt = winkernel::testing;
using wt::Call;

enum class Export { kValid, kInfo, kRead };

constexpr std::int32_t kStart = 17;  // where the host left an open file
constexpr std::uint16_t kZeroedBefore = 0xBEEF;
constexpr std::size_t kGuard = 32;
constexpr std::uint8_t kGuardByte = 0xD7;

// A host buffer with guard bytes on both sides.
class Buffer {
 public:
  explicit Buffer(std::size_t size, unsigned seed)
      : bytes_(size + 2 * kGuard, kGuardByte), size_(size) {
    for (std::size_t i = 0; i < size; ++i)
      bytes_[kGuard + i] = static_cast<std::uint8_t>(i * 37 + seed);
  }
  std::uint8_t* data() { return bytes_.data() + kGuard; }
  std::vector<std::uint8_t> Contents() const {
    return {bytes_.data() + kGuard, bytes_.data() + kGuard + size_};
  }
  bool GuardsIntact() const {
    for (std::size_t i = 0; i < kGuard; ++i) {
      if (bytes_[i] != kGuardByte || bytes_[kGuard + size_ + i] != kGuardByte)
        return false;
    }
    return true;
  }

 private:
  std::vector<std::uint8_t> bytes_;
  std::size_t size_;
};

struct Path {
  const char* name;
  Export what;
  std::int32_t width;
  std::int32_t height;
  std::uint16_t bits;
  std::uint32_t compression;
  bool openOnEntry;
};

// What the host can see after one call.
struct Seen {
  std::int32_t status = 0;
  std::vector<std::uint8_t> info, pixels, colours;
  std::uint16_t zeroed = kZeroedBefore;
  bool handleHeld = false;     // closed on entry, a handle left in the record
  std::int32_t position = -1;  // open on entry: the file position after
  bool operator==(const Seen&) const = default;
};

std::string Describe(const Seen& s) {
  std::ostringstream out;
  out << "status " << s.status << (s.handleHeld ? ", handle held" : "")
      << ", position " << s.position << ", zeroed " << s.zeroed;
  return out.str();
}

// A step of the path that can fail, in path order.
enum class Step { kProbe, kOpen, kSeek, kRead, kRowBuffer, kClose };
struct Failure {
  Step step;
  int index;  // the how-manyeth seek or read
  bool operator==(const Failure&) const = default;
};

// The kernel functions a step calls: each file operation sizes the record,
// then locks and unlocks it around its platform call, a refused size
// counting as a refused lock; the row buffer is allocated, locked, unlocked
// and freed.
bool StepCalls(Step step, Call call) {
  const bool record = call == Call::kGlobalSize || call == Call::kGlobalLock;
  switch (step) {
    case Step::kProbe:
      return record;
    case Step::kOpen:
      return record || call == Call::kLopen;
    case Step::kSeek:
      return record || call == Call::kLlseek;
    case Step::kRead:
      return record || call == Call::kLread;
    case Step::kRowBuffer:
      return call == Call::kGlobalLock || call == Call::kGlobalAlloc;
    case Step::kClose:
      return record || call == Call::kLclose;
  }
  return false;
}

class Fixture {
 public:
  Fixture(const Path& p, const TempDir& dir) : path_(p) {
    DibBuilder builder(p.width, p.height, p.bits);
    builder.Compression(p.compression);
    file_ = builder.Bytes();
    fileName_ = dir.Write(std::string(p.name) + ".dib", file_);
    // The host's buffers, sized from the report as docs/host-guide.md says.
    const std::int64_t depth = p.bits == 4 ? 8 : p.bits;
    stride_ = static_cast<std::uint16_t>((depth * p.width + 31) / 32 * 4);
    pixelBytes_ = static_cast<std::size_t>(p.height) * stride_;
    colourBytes_ = depth <= 8 ? std::size_t{4} << depth : 0;
  }

  const Path& path() const { return path_; }
  const std::string& fileName() const { return fileName_; }

  // Calls the export on a fresh record with `call`'s nth call failing
  // (n 0: none); fills *seen and the counts of every kernel function.
  void Run(Call call, int n, Seen* seen, int* counts) const {
    SCOPED_TRACE(std::string(path_.name) + ", failing call " +
                 std::to_string(static_cast<int>(call)) + " #" +
                 std::to_string(n));
    HostFile record(fileName_);
    std::int32_t handle = -1;
    if (path_.openOnEntry) {
      handle = record.OpenDirect();
      ASSERT_NE(handle, -1);
      ASSERT_EQ(_llseek(handle, kStart, FILE_BEGIN), kStart);
    }
    Buffer info(sizeof(InfoRecord), 0xC3);
    Buffer pixels(pixelBytes_, 0x5B);
    Buffer colours(colourBytes_, 0x21);
    ImageRecord image{};
    image.pixels = pixels.data();
    image.stride = stride_;
    image.colours = reinterpret_cast<RGBQUAD*>(colours.data());
    image.zeroed = kZeroedBefore;
    CallbackRecord callbacks{nullptr, 0};
    const KernelSnapshot before = KernelSnapshot::Take();
    const std::size_t localsBefore = wt::LiveLocalBlocks();

    wt::ResetFaults();
    if (n > 0)
      wt::FailCall(call, n);
    switch (path_.what) {
      case Export::kValid:
        seen->status = GETBITMAPVALID(record.handle());
        break;
      case Export::kInfo:
        seen->status = GETBITMAPINFO(
            record.handle(), reinterpret_cast<InfoRecord*>(info.data()));
        break;
      case Export::kRead:
        seen->status = READBITMAP(record.handle(), &image, &callbacks);
        break;
    }
    for (int k = 0; k < wt::kCallKinds; ++k)
      counts[k] = wt::CallCount(static_cast<Call>(k));
    wt::ResetFaults();

    if (path_.what == Export::kInfo)
      seen->info = info.Contents();
    if (path_.what == Export::kRead) {
      seen->pixels = pixels.Contents();
      seen->colours = colours.Contents();
      seen->zeroed = image.zeroed;
    }
    EXPECT_TRUE(info.GuardsIntact() && pixels.GuardsIntact() &&
                colours.GuardsIntact())
        << "a byte outside the host's buffers was written";

    // A refused unlock leaves its one lock on the record; nothing else may.
    const std::uint32_t locks = wt::LockCount(record.handle());
    EXPECT_TRUE(locks == 0 ||
                (n > 0 && call == Call::kGlobalUnlock && locks == 1))
        << "the record is left locked " << locks << " times";
    while (wt::LockCount(record.handle()) > 0)
      GlobalUnlock(record.handle());

    const std::int32_t now = record.fileHandle();
    if (path_.openOnEntry) {
      EXPECT_EQ(now, handle) << "the handle of a file open on entry changed";
      seen->position = record.Position();
    } else if (now != -1) {
      seen->handleHeld = true;  // the host closes it, as its guide says
      EXPECT_EQ(_lclose(now), 0) << "the record holds a handle that is no file";
      record.setFileHandle(-1);
    }
    if (path_.openOnEntry) {
      _lclose(handle);
      record.setFileHandle(-1);
    }
    ExpectRecordIntact(record, fileName_);

    // Nothing outlives the call but what a refused free leaves.
    const KernelSnapshot after = KernelSnapshot::Take();
    EXPECT_EQ(after.files + (path_.openOnEntry ? 1u : 0u), before.files)
        << "a file was left open";
    const std::size_t leaked = n > 0 && call == Call::kGlobalFree ? 1 : 0;
    EXPECT_EQ(after.blocks, before.blocks + leaked) << "a global block leaked";
    EXPECT_EQ(wt::LiveLocalBlocks(), localsBefore) << "a local block leaked";
  }

  // What the host sees when `failure` fails, walking the path as the
  // format lays it out; *steps receives the steps in order.
  Seen Model(const Failure* failure, std::vector<Failure>* steps) const {
    Seen s;
    s.info = Buffer(sizeof(InfoRecord), 0xC3).Contents();
    s.pixels = Buffer(pixelBytes_, 0x5B).Contents();
    s.colours = Buffer(colourBytes_, 0x21).Contents();
    if (path_.what != Export::kInfo)
      s.info.clear();
    if (path_.what != Export::kRead) {
      s.pixels.clear();
      s.colours.clear();
    }
    int seeks = 0;
    int reads = 0;
    auto fails = [&](Step step, int index) {
      const Failure here{step, index};
      if (steps != nullptr)
        steps->push_back(here);
      return failure != nullptr && *failure == here;
    };
    const auto size = static_cast<std::int64_t>(file_.size());
    std::int64_t pos = path_.openOnEntry ? kStart : 0;
    const bool closed = !path_.openOnEntry;
    const std::int32_t openFailed =
        path_.what == Export::kValid ? DIB_PROBE_OPEN_FAILED : DIB_OPEN_FAILED;
    if (fails(Step::kProbe, 0) || (closed && fails(Step::kOpen, 0))) {
      s.status = openFailed;
      if (!closed)
        s.position = static_cast<std::int32_t>(pos);
      return s;
    }
    auto seek = [&](std::int64_t to) {
      if (!fails(Step::kSeek, seeks++))
        pos = to;
    };
    auto read = [&](std::uint8_t* to, std::int64_t count) -> std::int64_t {
      if (fails(Step::kRead, reads++))
        return 0;
      const std::int64_t got = std::clamp<std::int64_t>(size - pos, 0, count);
      std::memcpy(to, file_.data() + static_cast<std::size_t>(pos),
                  static_cast<std::size_t>(got));
      pos += got;
      return got;
    };

    seek(0);  // the frame's rewind
    seek(0);  // the header step's own
    std::uint8_t raw[40] = {};
    read(raw, 40);
    auto field = [&](int at, int bytes) {
      std::uint32_t v = 0;
      for (int i = 0; i < bytes; ++i)
        v |= std::uint32_t{raw[at + i]} << (8 * i);
      return v;
    };
    const auto width = static_cast<std::int32_t>(field(4, 4));
    const auto height = static_cast<std::int32_t>(field(8, 4));
    const auto bits = static_cast<std::uint16_t>(field(14, 2));
    const std::uint32_t compression = field(16, 4);

    if (path_.what == Export::kValid) {
      const bool depth = bits == 1 || bits == 4 || bits == 8 || bits == 24;
      s.status = depth && width != 0 && height != 0 ? 0 : -1;
    } else if (path_.what == Export::kInfo) {
      const InfoRecord info{static_cast<std::int16_t>(width),
                            static_cast<std::int16_t>(height),
                            static_cast<std::int16_t>(bits == 4 ? 8 : bits), 0};
      std::memcpy(s.info.data(), &info, sizeof info);
      if (compression == BI_RLE8 && bits != 8)
        s.status = bits == 4 ? DIB_MISMATCH_4 : DIB_MISMATCH_OTHER;
      if (compression == BI_RLE4 && bits != 4)
        s.status = bits == 8 ? DIB_MISMATCH_8 : DIB_MISMATCH_OTHER;
    } else {
      // The fixtures' tables are full (biClrUsed 0), so no seek skips one.
      const std::int64_t table =
          bits == 1 || bits == 4 || bits == 8 ? std::int64_t{4} << bits : 0;
      if (table > 0)
        read(s.colours.data(), table);
      s.zeroed = 0;
      const std::int64_t rows = std::max(height, 0);
      if (bits == 4) {
        const std::int64_t source = (std::int64_t{4} * width + 31) / 32 * 4;
        const std::int64_t placed = (std::int64_t{8} * width + 31) / 32 * 4;
        if (rows > 0 && width > 0 && !fails(Step::kRowBuffer, 0)) {
          std::vector<std::uint8_t> row(static_cast<std::size_t>(source));
          for (std::int64_t r = 0; r < rows; ++r) {
            const std::int64_t got = read(row.data(), source);
            for (std::int64_t j = 0; j < std::min<std::int64_t>(width, 2 * got);
                 ++j) {
              const std::uint8_t b = row[static_cast<std::size_t>(j / 2)];
              s.pixels[static_cast<std::size_t>(r * placed + j)] =
                  static_cast<std::uint8_t>(j % 2 == 0 ? b >> 4 : b & 0x0F);
            }
          }
        }
      } else {
        for (std::int64_t r = 0; r < rows; ++r)
          read(s.pixels.data() + r * stride_, stride_);
      }
    }
    seek(0);  // the rewind before returning
    if (closed) {
      if (fails(Step::kClose, 0)) {
        s.handleHeld = true;
        if (path_.what != Export::kValid)
          s.status = DIB_IO_FAILED;
      }
    } else {
      s.position = static_cast<std::int32_t>(pos);
    }
    return s;
  }

 private:
  Path path_;
  std::vector<std::uint8_t> file_;
  std::string fileName_;
  std::uint16_t stride_ = 0;
  std::size_t pixelBytes_ = 0;
  std::size_t colourBytes_ = 0;
};

const Path kPaths[] = {
    {"valid-closed", Export::kValid, 10, 3, 8, BI_RGB, false},
    {"valid-open", Export::kValid, 10, 3, 8, BI_RGB, true},
    {"info-closed", Export::kInfo, 10, 3, 8, BI_RGB, false},
    {"info-open", Export::kInfo, 10, 3, 8, BI_RGB, true},
    {"info-rle4-on-8-closed", Export::kInfo, 10, 3, 8, BI_RLE4, false},
    {"read-1-closed", Export::kRead, 13, 5, 1, BI_RGB, false},
    {"read-1-open", Export::kRead, 13, 5, 1, BI_RGB, true},
    {"read-4-closed", Export::kRead, 7, 4, 4, BI_RGB, false},
    {"read-4-open", Export::kRead, 7, 4, 4, BI_RGB, true},
    {"read-8-closed", Export::kRead, 10, 3, 8, BI_RGB, false},
    {"read-8-open", Export::kRead, 10, 3, 8, BI_RGB, true},
    {"read-24-closed", Export::kRead, 5, 3, 24, BI_RGB, false},
    {"read-24-open", Export::kRead, 5, 3, 24, BI_RGB, true},
    // Rows of 30000 bytes: more rows than one 16-bit read takes.
    {"read-8-wide-closed", Export::kRead, 30000, 3, 8, BI_RGB, false},
};

TEST(Faults, EveryKernelCallOfEveryReadingPathFailsOnceInTurn) {
  const TempDir dir;
  for (const Path& p : kPaths) {
    SCOPED_TRACE(p.name);
    const Fixture fixture(p, dir);
    std::vector<Failure> steps;
    const Seen clean = fixture.Model(nullptr, &steps);
    Seen seen;
    int counts[wt::kCallKinds];
    fixture.Run(Call::kLopen, 0, &seen, counts);
    EXPECT_EQ(seen, clean) << "clean run: have " << Describe(seen) << ", want "
                           << Describe(clean);
    EXPECT_EQ(counts[static_cast<int>(Call::kLocalAlloc)] +
                  counts[static_cast<int>(Call::kLocalFree)],
              0)
        << "a reader used local memory";
    EXPECT_EQ(counts[static_cast<int>(Call::kLopen)], p.openOnEntry ? 0 : 1);
    EXPECT_EQ(counts[static_cast<int>(Call::kLclose)], p.openOnEntry ? 0 : 1);

    for (int k = 0; k < wt::kCallKinds; ++k) {
      const auto call = static_cast<Call>(k);
      // The steps that make this call, in path order; a refused unlock or
      // free changes nothing the host sees.
      std::vector<Failure> candidates;
      for (const Failure& f : steps)
        if (StepCalls(f.step, call))
          candidates.push_back(f);
      const bool harmless =
          call == Call::kGlobalUnlock || call == Call::kGlobalFree;
      std::size_t reached = 0;  // the failing step moves forward only
      for (int n = 1; n <= counts[k]; ++n) {
        SCOPED_TRACE("kernel call " + std::to_string(k) + ", #" +
                     std::to_string(n) + " of " + std::to_string(counts[k]));
        Seen failed;
        int ignored[wt::kCallKinds];
        fixture.Run(call, n, &failed, ignored);
        if (harmless) {
          EXPECT_EQ(failed, clean)
              << "have " << Describe(failed) << ", want " << Describe(clean);
          continue;
        }
        bool matched = false;
        for (std::size_t c = reached; c < candidates.size() && !matched; ++c) {
          if (fixture.Model(&candidates[c], nullptr) == failed) {
            matched = true;
            reached = c;
          }
        }
        EXPECT_TRUE(matched)
            << "have " << Describe(failed)
            << ", which no failing step from the " << reached + 1
            << "th on leaves (clean: " << Describe(clean) << ")";
      }
    }
  }
}

// A file that a failing close leaves open: the next call finds the record
// open, uses the handle, leaves it open and at offset 0.
TEST(Faults, AHandleLeftByAFailedCloseServesTheNextCall) {
  const TempDir dir;
  const std::string name = dir.Write("held.dib", DibBuilder(6, 2, 8).Bytes());
  HostFile record(name);
  wt::ResetFaults();
  wt::FailCall(Call::kLclose, 1);
  EXPECT_EQ(GETBITMAPVALID(record.handle()), 0);
  wt::ResetFaults();
  const std::int32_t held = record.fileHandle();
  ASSERT_NE(held, -1);
  InfoRecord info{};
  EXPECT_EQ(GETBITMAPINFO(record.handle(), &info), 0);
  EXPECT_EQ(record.fileHandle(), held);
  EXPECT_EQ(record.Position(), 0);
  EXPECT_EQ(info.width, 6);
}

// zeroimage's 1-bit path: the pattern's allocation and its release.
TEST(Faults, OneBitFillWithItsPatternRefusedOrItsReleaseRefused) {
  const std::uint8_t before[] = {0x00, 0xFF, 0x00, 0xFF,
                                 0xA5, 0x5A, 0xA5, 0x5A};
  BITMAPINFOHEADER header{};
  header.biWidth = 30;
  header.biHeight = 2;
  header.biBitCount = 1;
  struct Case {
    const char* name;
    Call call;
    std::int16_t status;
    bool filled;
    std::size_t leaked;
  };
  const Case cases[] = {
      {"pattern refused", Call::kLocalAlloc, DIB_NO_MEMORY, false, 0},
      {"release refused", Call::kLocalFree, 0, true, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint8_t> pixels(before, before + sizeof before);
    pixels.resize(pixels.size() + kGuard, kGuardByte);
    ImageRecord image{};
    image.pixels = pixels.data();
    image.left = 3;
    image.right = 20;
    image.top = 0;
    image.bottom = 1;
    image.stride = 4;
    image.header = &header;
    const std::size_t locals = wt::LiveLocalBlocks();
    wt::ResetFaults();
    wt::FailCall(c.call, 1);
    EXPECT_EQ(zeroimage(1, &image), c.status);
    for (int k = 0; k < wt::kCallKinds; ++k) {
      const auto kind = static_cast<Call>(k);
      const int want = kind == Call::kLocalAlloc  ? 1
                       : kind == Call::kLocalFree ? (c.filled ? 1 : 0)
                                                  : 0;
      EXPECT_EQ(wt::CallCount(kind), want) << "kernel call " << k;
    }
    wt::ResetFaults();
    // Columns 3..20 of both rows: bits 4..0 of byte 0, bytes 1, bits 7..3
    // of byte 2.
    std::vector<std::uint8_t> want(before, before + sizeof before);
    if (c.filled) {
      for (std::size_t row = 0; row < 2; ++row) {
        want[row * 4 + 0] |= 0x1F;
        want[row * 4 + 1] = 0xFF;
        want[row * 4 + 2] |= 0xF8;
      }
    }
    want.resize(want.size() + kGuard, kGuardByte);
    EXPECT_EQ(pixels, want);
    EXPECT_EQ(wt::LiveLocalBlocks(), locals + c.leaked);
  }
}

}  // namespace
}  // namespace dib::test
