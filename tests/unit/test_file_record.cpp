// test_file_record.cpp: FileOpen, FileSeek, FileRead and FileClose on a
// FileRecord made the way a host makes one, over real files in a temporary
// folder. Every operation must leave the record's length, host bytes and
// path alone, unlock what it locked, and put its own outcome in status.
// Failures of the platform calls come from the stand-in's test seam.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "hostio/file_record.h"
#include "tests/support/host_file.h"
#include "tests/support/record_checks.h"
#include "tests/support/temp_dir.h"

#ifdef __linux__
#include <fcntl.h>

#include <filesystem>
#include <fstream>
#endif

#ifdef WINKERNEL_FAULT_SEAM
#include "winkernel/testing.h"
#endif

namespace dib::hostio {
namespace {

using test::ExpectRecordIntact;
using test::HostFile;
using test::KernelSnapshot;
using Bytes = std::vector<std::uint8_t>;

#ifdef WINKERNEL_FAULT_SEAM
using winkernel::testing::Call;
using winkernel::testing::CallCount;
using winkernel::testing::FailCall;
using winkernel::testing::ResetFaults;
#endif

// A status value no operation produces, put in the record before an
// operation to show that the operation wrote its own outcome.
constexpr std::int16_t kStaleStatus = 0x1234;

Bytes Content(std::size_t n) {
  Bytes out(n);
  for (std::size_t i = 0; i < n; ++i)
    out[i] = static_cast<std::uint8_t>((i * 31 + 7) ^ (i >> 8));
  return out;
}

std::int16_t AsSigned(std::uint16_t v) {
  return static_cast<std::int16_t>(v);
}

#ifdef __linux__
// Whether each of this process's descriptors that are open on path allows
// writing (its access mode is not O_RDONLY), from /proc. A write-only open
// may be O_WRONLY or O_RDWR underneath; a read-only one must be O_RDONLY.
std::vector<bool> WritableDescriptorsOn(const std::string& path) {
  namespace fs = std::filesystem;
  const fs::path target = fs::canonical(path);
  std::vector<bool> writable;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    if (fs::read_symlink(entry.path(), ec) != target || ec)
      continue;
    std::ifstream info("/proc/self/fdinfo/" + entry.path().filename().string());
    std::string key;
    while (info >> key) {
      if (key != "flags:")
        continue;
      std::string octal;
      info >> octal;
      writable.push_back((std::stoi(octal, nullptr, 8) & O_ACCMODE) !=
                         O_RDONLY);
      break;
    }
  }
  return writable;
}
#endif

class FileRecordTest : public test::KernelCheckedTest {
 protected:
  test::TempDir dir_;
};

TEST_F(FileRecordTest, OpenReadClose) {
  const Bytes content = Content(64);
  const std::string path = dir_.Write("a.bin", content);
  HostFile file(path);
  const KernelSnapshot closed = KernelSnapshot::Take();

  file.setStatus(kStaleStatus);
  ASSERT_EQ(FileOpen(file.handle(), kModeRead), Status::Ok);
  EXPECT_EQ(file.status(), 0);
  EXPECT_NE(file.fileHandle(), -1);
  ExpectRecordIntact(file, path);

  Bytes got(16);
  EXPECT_EQ(FileRead(file.handle(), got.data(), 16), 16);
  EXPECT_EQ(got, Bytes(content.begin(), content.begin() + 16));
  ExpectRecordIntact(file, path);

  file.setStatus(kStaleStatus);
  EXPECT_EQ(FileClose(file.handle()), Status::Ok);
  EXPECT_EQ(file.status(), 0);
  EXPECT_EQ(file.fileHandle(), -1);
  ExpectRecordIntact(file, path);
  test::ExpectNothingLeft(closed);
}

// A close of a closed record makes no platform call, whether the record
// was never opened or was closed a moment ago.
TEST_F(FileRecordTest, CloseOfAClosedRecord) {
  const std::string path = dir_.Write("a.bin", Content(8));
  HostFile file(path);
  for (const bool openedFirst : {false, true}) {
    SCOPED_TRACE(openedFirst ? "after a successful close" : "never opened");
    if (openedFirst) {
      ASSERT_EQ(FileOpen(file.handle(), kModeRead), Status::Ok);
      ASSERT_EQ(FileClose(file.handle()), Status::Ok);
    }
#ifdef WINKERNEL_FAULT_SEAM
    ResetFaults();
#endif
    file.setStatus(kStaleStatus);
    EXPECT_EQ(FileClose(file.handle()), Status::Ok);
    EXPECT_EQ(file.status(), 0);
    EXPECT_EQ(file.fileHandle(), -1);
#ifdef WINKERNEL_FAULT_SEAM
    EXPECT_EQ(CallCount(Call::kLclose), 0);
#endif
    ExpectRecordIntact(file, path);
  }
}

// FileOpen overwrites whatever fileHandle held; a failure leaves -1 there
// and -43 in status, and a later open of the same record succeeds.
TEST_F(FileRecordTest, FailedOpenThenSuccess) {
  const std::string path = (dir_.path() / "later.bin").string();
  HostFile file(path);
  file.setFileHandle(777);
  file.setStatus(kStaleStatus);

  EXPECT_EQ(FileOpen(file.handle(), kModeRead), Status::OpenFailed);
  EXPECT_EQ(file.status(), -43);
  EXPECT_EQ(file.fileHandle(), -1);
  EXPECT_EQ(ProbeRecord(file.handle()), RecordState::kClosed);
  ExpectRecordIntact(file, path);

  dir_.Write("later.bin", Content(8));
  EXPECT_EQ(FileOpen(file.handle(), kModeRead), Status::Ok);
  EXPECT_EQ(file.status(), 0);
  EXPECT_NE(file.fileHandle(), -1);
  EXPECT_EQ(ProbeRecord(file.handle()), RecordState::kOpen);
  EXPECT_EQ(FileClose(file.handle()), Status::Ok);
  ExpectRecordIntact(file, path);
}

// Mode 1 opens for reading, mode 2 for writing, every other mode for both;
// every open is exclusive.
TEST_F(FileRecordTest, ModesChooseTheOpenFlags) {
  enum class Access { kRead, kWrite, kReadWrite };
  struct Case {
    std::int16_t mode;
    Access want;
  };
  const Case cases[] = {
      {1, Access::kRead},
      {2, Access::kWrite},
      {0, Access::kReadWrite},
      {3, Access::kReadWrite},
      {-1, Access::kReadWrite},
      {0x7FFF, Access::kReadWrite},
      {-0x8000, Access::kReadWrite},
  };
  const Bytes content = Content(8);
  const std::string path = dir_.Write("a.bin", content);
  for (const Case& c : cases) {
    SCOPED_TRACE("mode " + std::to_string(c.mode));
    HostFile file(path);
    ASSERT_EQ(FileOpen(file.handle(), c.mode), Status::Ok);

    // Exclusive: nobody else may open the file, not even to share it.
    const HFILE other = _lopen(path.c_str(), OF_READ | OF_SHARE_DENY_NONE);
    EXPECT_EQ(other, HFILE_ERROR) << "a second open succeeded";
    if (other != HFILE_ERROR)
      _lclose(other);

    Bytes got(4);
    const std::uint16_t read = FileRead(file.handle(), got.data(), 4);
    if (c.want == Access::kWrite) {
      EXPECT_EQ(AsSigned(read), -50) << "a write-only open could read";
    } else {
      EXPECT_EQ(read, 4);
      EXPECT_EQ(got, Bytes(content.begin(), content.begin() + 4));
    }
#ifdef __linux__
    // One descriptor, writable unless the mode asked for reading only.
    EXPECT_EQ(WritableDescriptorsOn(path),
              std::vector<bool>{c.want != Access::kRead});
#endif
    EXPECT_EQ(FileClose(file.handle()), Status::Ok);
    ExpectRecordIntact(file, path);
  }
}

// The 16-bit count and the 16-bit result, over a file of 70,000 bytes.
TEST_F(FileRecordTest, ReadCountsAndResults) {
  constexpr std::int32_t kSize = 70000;
  struct Case {
    const char* name;
    std::int32_t position;
    std::uint32_t count;  // as a caller holds it, before the 16-bit call
    std::uint16_t want;
    std::int16_t wantStatus;
    std::int32_t delivered;
  };
  const Case cases[] = {
      {"count 0", 0, 0, 0, 0, 0},
      {"count 0 at end of file", kSize, 0, 0, 0, 0},
      {"end of file", kSize, 1, 0xFFD9, -39, 0},
      {"100 asked, 60 left", kSize - 60, 100, 60, 0, 60},
      {"65536 arrives as 0", 0, 65536, 0, 0, 0},
      {"70000 arrives as 4464", 0, 70000, 4464, 0, 4464},
      {"65535 bytes", 0, 65535, 0xFFFF, 0, 65535},
      // The same 16 bits as -39 and -50: status tells them apart.
      {"65497 bytes", 1, 65497, 0xFFD9, 0, 65497},
      {"65486 bytes", 2, 65486, 0xFFCE, 0, 65486},
  };
  const Bytes content = Content(kSize);
  const std::string path = dir_.Write("big.bin", content);
  HostFile file(path);
  ASSERT_EQ(FileOpen(file.handle(), kModeRead), Status::Ok);
  constexpr std::uint8_t kUntouched = 0xEE;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(FileSeek(file.handle(), c.position, FILE_BEGIN), Status::Ok);
    file.setStatus(kStaleStatus);
    Bytes buffer(kSize + 64, kUntouched);

    const std::uint16_t have = FileRead(file.handle(), buffer.data(),
                                        static_cast<std::uint16_t>(c.count));
    EXPECT_EQ(have, c.want) << "have " << have << ", want " << c.want;
    EXPECT_EQ(file.status(), c.wantStatus);
    const auto delivered = static_cast<std::size_t>(c.delivered);
    EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + c.delivered,
                           content.begin() + c.position))
        << "the bytes read differ from the file's";
    std::size_t touched = 0;
    for (std::size_t i = delivered; i < buffer.size(); ++i)
      touched += buffer[i] != kUntouched;
    EXPECT_EQ(touched, 0u) << "bytes written beyond the " << delivered
                           << " delivered";
    EXPECT_EQ(file.Position(), c.position + c.delivered);
    ExpectRecordIntact(file, path);
  }
  EXPECT_EQ(FileClose(file.handle()), Status::Ok);
}

TEST_F(FileRecordTest, SeekOrigins) {
  const Bytes content = Content(100);
  const std::string path = dir_.Write("a.bin", content);
  HostFile file(path);
  ASSERT_EQ(FileOpen(file.handle(), kModeRead), Status::Ok);
  struct Case {
    const char* name;
    std::int32_t offset;
    std::int16_t origin;
    Status want;
    std::int32_t position;  // where the file stands afterwards
  };
  // Each row starts where the previous one left the file.
  const Case cases[] = {
      {"from the start", 10, FILE_BEGIN, Status::Ok, 10},
      {"forward from here", 5, FILE_CURRENT, Status::Ok, 15},
      {"back from here", -15, FILE_CURRENT, Status::Ok, 0},
      {"back from the end", -3, FILE_END, Status::Ok, 97},
      {"before the start", -1, FILE_BEGIN, Status::IoFailed, 97},
      {"at the end", 0, FILE_END, Status::Ok, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    file.setStatus(kStaleStatus);
    EXPECT_EQ(FileSeek(file.handle(), c.offset, c.origin), c.want);
    EXPECT_EQ(file.status(), static_cast<std::int16_t>(c.want));
    EXPECT_EQ(file.Position(), c.position);
    ExpectRecordIntact(file, path);
  }
  EXPECT_EQ(FileClose(file.handle()), Status::Ok);
}

// A closed record's -1 goes to the platform as it is, and the platform's
// refusal is reported as -50.
TEST_F(FileRecordTest, SeekAndReadOnAClosedRecord) {
  const std::string path = dir_.Write("a.bin", Content(8));
  HostFile file(path);
#ifdef WINKERNEL_FAULT_SEAM
  ResetFaults();
#endif
  file.setStatus(kStaleStatus);
  EXPECT_EQ(FileSeek(file.handle(), 0, FILE_BEGIN), Status::IoFailed);
  EXPECT_EQ(file.status(), -50);

  file.setStatus(kStaleStatus);
  std::uint8_t byte = 0xEE;
  EXPECT_EQ(AsSigned(FileRead(file.handle(), &byte, 1)), -50);
  EXPECT_EQ(file.status(), -50);
  EXPECT_EQ(file.fileHandle(), -1);
#ifdef WINKERNEL_FAULT_SEAM
  EXPECT_EQ(CallCount(Call::kLlseek), 1)
      << "the seek did not reach the platform";
  EXPECT_EQ(CallCount(Call::kLread), 1)
      << "the read did not reach the platform";
#endif
  ExpectRecordIntact(file, path);
}

#ifdef WINKERNEL_FAULT_SEAM

// A failing seek, read or close: -50 in the result and in status, the
// handle kept, and the record still usable afterwards.
TEST_F(FileRecordTest, PlatformFailures) {
  struct Case {
    const char* name;
    Call call;
    std::function<std::int16_t(HGLOBAL)> op;
  };
  std::uint8_t scratch[8];
  const Case cases[] = {
      {"seek", Call::kLlseek,
       [](HGLOBAL r) {
         return static_cast<std::int16_t>(FileSeek(r, 4, FILE_BEGIN));
       }},
      {"read", Call::kLread,
       [&scratch](HGLOBAL r) { return AsSigned(FileRead(r, scratch, 8)); }},
      {"close", Call::kLclose,
       [](HGLOBAL r) { return static_cast<std::int16_t>(FileClose(r)); }},
  };
  const Bytes content = Content(32);
  const std::string path = dir_.Write("a.bin", content);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HostFile file(path);
    ASSERT_EQ(FileOpen(file.handle(), kModeRead), Status::Ok);
    const std::int32_t handle = file.fileHandle();
    const KernelSnapshot open = KernelSnapshot::Take();

    file.setStatus(kStaleStatus);
    FailCall(c.call);
    EXPECT_EQ(c.op(file.handle()), -50);
    EXPECT_EQ(file.status(), -50);
    EXPECT_EQ(file.fileHandle(), handle);
    EXPECT_EQ(ProbeRecord(file.handle()), RecordState::kOpen);
    test::ExpectNothingLeft(open);  // still open, nothing else made
    ExpectRecordIntact(file, path);

    // The record goes on working: the next operations succeed.
    EXPECT_EQ(FileSeek(file.handle(), 2, FILE_BEGIN), Status::Ok);
    Bytes got(2);
    EXPECT_EQ(FileRead(file.handle(), got.data(), 2), 2);
    EXPECT_EQ(got, Bytes(content.begin() + 2, content.begin() + 4));
    EXPECT_EQ(FileClose(file.handle()), Status::Ok);
    EXPECT_EQ(file.fileHandle(), -1);
  }
}

// Choice (file_record.cpp): a record that cannot be locked reports -43 from
// FileOpen and -50 from the others, writes nothing and calls no file
// function; ProbeRecord calls it unusable.
TEST_F(FileRecordTest, RecordThatCannotBeLocked) {
  struct Case {
    const char* name;
    std::function<std::int16_t(HGLOBAL)> op;
    std::int16_t want;
  };
  std::uint8_t scratch[4];
  const Case cases[] = {
      {"open",
       [](HGLOBAL r) { return static_cast<std::int16_t>(FileOpen(r, 1)); },
       -43},
      {"seek",
       [](HGLOBAL r) {
         return static_cast<std::int16_t>(FileSeek(r, 0, FILE_BEGIN));
       },
       -50},
      {"read",
       [&scratch](HGLOBAL r) { return AsSigned(FileRead(r, scratch, 4)); },
       -50},
      {"close",
       [](HGLOBAL r) { return static_cast<std::int16_t>(FileClose(r)); }, -50},
      {"probe",
       [](HGLOBAL r) { return static_cast<std::int16_t>(ProbeRecord(r)); },
       static_cast<std::int16_t>(RecordState::kUnusable)},
  };
  const std::string path = dir_.Write("a.bin", Content(8));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HostFile file(path);
    file.setStatus(kStaleStatus);
    file.setFileHandle(0x00010000);  // open-looking, and no real handle
    ResetFaults();
    FailCall(Call::kGlobalLock);
    EXPECT_EQ(c.op(file.handle()), c.want);
    for (const Call call :
         {Call::kLopen, Call::kLlseek, Call::kLread, Call::kLclose}) {
      EXPECT_EQ(CallCount(call), 0)
          << "file function " << static_cast<int>(call) << " was called";
    }
    EXPECT_EQ(CallCount(Call::kGlobalUnlock), 0) << "unlocked a refused lock";
    EXPECT_EQ(file.status(), kStaleStatus);
    EXPECT_EQ(file.fileHandle(), 0x00010000);
    ExpectRecordIntact(file, path);
    file.setFileHandle(-1);
  }
}

#endif  // WINKERNEL_FAULT_SEAM

// The block's size (GlobalSize) bounds every operation, whatever the length
// prefix says: below 10 bytes (fileHandle and status) each one is refused as
// for a record that cannot be locked, with nothing read or written; FileOpen
// needs besides a NUL inside the block after the path. The record is closed
// (-1) and its status stale, so an operation that goes ahead shows by the
// status it writes. Under asan a byte reached past the block is reported.
TEST_F(FileRecordTest, BlockSizeBoundsEveryOperation) {
  const std::string path = dir_.Write("a.bin", Content(8));
  Bytes image = test::RecordImage(path);
  std::memcpy(&image[8], &kStaleStatus, sizeof kStaleStatus);
  const std::size_t unterminated = 30 + path.size();
  std::uint8_t scratch[4];
  struct Op {
    const char* name;
    std::function<std::int16_t(HGLOBAL)> run;
    std::int16_t refused;
    std::size_t needs;  // the smallest block that goes ahead
  };
  const Op ops[] = {
      {"open",
       [](HGLOBAL r) { return static_cast<std::int16_t>(FileOpen(r, 1)); }, -43,
       unterminated + 1},
      {"seek",
       [](HGLOBAL r) {
         return static_cast<std::int16_t>(FileSeek(r, 0, FILE_BEGIN));
       },
       -50, 10},
      {"read",
       [&scratch](HGLOBAL r) { return AsSigned(FileRead(r, scratch, 4)); }, -50,
       10},
      {"close",
       [](HGLOBAL r) { return static_cast<std::int16_t>(FileClose(r)); }, -50,
       10},
      {"probe",
       [](HGLOBAL r) { return static_cast<std::int16_t>(ProbeRecord(r)); },
       static_cast<std::int16_t>(RecordState::kUnusable), 10},
  };
  for (const Op& op : ops) {
    for (const std::size_t bytes :
         {std::size_t{3}, std::size_t{8}, std::size_t{9}, std::size_t{10},
          std::size_t{30}, unterminated, unterminated + 1}) {
      SCOPED_TRACE(std::string(op.name) + ", " + std::to_string(bytes) +
                   " bytes");
      const test::RecordBlock record(image, bytes);
      ASSERT_TRUE(record.made());
      const Bytes before = record.Contents();
      const std::int16_t result = op.run(record.handle());
      const Bytes after = record.Contents();
      if (bytes < op.needs) {
        EXPECT_EQ(result, op.refused);
        EXPECT_EQ(after, before);
        continue;
      }
      if (op.refused == static_cast<std::int16_t>(RecordState::kUnusable)) {
        EXPECT_EQ(result, static_cast<std::int16_t>(RecordState::kClosed));
        EXPECT_EQ(after, before);
        continue;
      }
      std::int16_t status;
      std::memcpy(&status, &after[8], sizeof status);
      EXPECT_EQ(status, result) << "the operation's own outcome";
      EXPECT_TRUE(
          std::equal(after.begin() + 10, after.end(), before.begin() + 10))
          << "written past status";
      if (op.needs > 10) {  // the open: it opened the file
        ASSERT_EQ(result, 0);
        EXPECT_EQ(FileClose(record.handle()), Status::Ok);
      }
    }
  }
}

// The readers' rule: closed when the low 16 bits of fileHandle are 0xFFFF.
TEST_F(FileRecordTest, ProbeLooksAtTheLow16Bits) {
  const std::string path = dir_.Write("a.bin", Content(8));
  HostFile file(path);
  struct Case {
    std::int32_t handle;
    bool closed;
  };
  const Case cases[] = {
      {-1, true},
      {0x0001FFFF, true},
      {static_cast<std::int32_t>(0xFFFF0003u), false},
      {0, false},
      {0x7FFFFFFF, true},
      {0x7FFFFFFE, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("fileHandle " + std::to_string(c.handle));
    file.setFileHandle(c.handle);
    EXPECT_EQ((ProbeRecord(file.handle()) == RecordState::kClosed), c.closed);
    EXPECT_EQ(file.fileHandle(), c.handle);
    ExpectRecordIntact(file, path);
  }
  file.setFileHandle(-1);
}

}  // namespace
}  // namespace dib::hostio
