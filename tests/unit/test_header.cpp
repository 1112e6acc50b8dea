// test_header.cpp: the header step and the host's first two questions,
// GETBITMAPVALID and GETBITMAPINFO, through the exports, over real files.
// Every call must leave the record as the reading frame says (closed if it
// came closed, open at position 0 if it came open), the record's own bytes
// alone, and no file or block behind it.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "dib.h"
#include "dib/header.h"
#include "tests/support/corpus.h"
#include "tests/support/dib_builder.h"
#include "tests/support/host_file.h"
#include "tests/support/record_checks.h"
#include "tests/support/temp_dir.h"

#ifdef __linux__
#include <sys/wait.h>
#include <unistd.h>
#endif

#ifdef WINKERNEL_FAULT_SEAM
#include "winkernel/testing.h"
#endif

namespace dib::read {
namespace {

using test::DibBuilder;
using test::ExpectRecordIntact;
using test::HeaderBytes;
using test::HeaderFields;
using test::HostFile;
using test::KernelSnapshot;
using Bytes = std::vector<std::uint8_t>;

#ifdef WINKERNEL_FAULT_SEAM
using winkernel::testing::Call;
using winkernel::testing::CallCount;
using winkernel::testing::FailCall;
using winkernel::testing::ResetFaults;
#endif

// The host's InfoRecord before a call: a pattern the module never writes.
InfoRecord Untouched() {
  InfoRecord info;
  std::memset(&info, 0xAB, sizeof info);
  return info;
}

bool SameBytes(const InfoRecord& a, const InfoRecord& b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

// An InfoRecord's fields copied out of the packed record, to compare and
// print (no reference may bind to a packed field).
struct Described {
  std::int32_t width, height, depth;
  std::uint32_t zero;
  bool operator==(const Described&) const = default;
};
Described Fields(const InfoRecord& r) {
  return {r.width, r.height, r.depth, r.zero};
}
void PrintTo(const Described& d, std::ostream* os) {
  *os << "{width " << d.width << ", height " << d.height << ", depth "
      << d.depth << ", zero " << d.zero << "}";
}

HeaderFields Valid8Bit() {
  HeaderFields h;
  h.width = 127;
  h.height = 64;
  h.bitCount = 8;
  return h;
}

class HeaderTest : public test::KernelCheckedTest {
 protected:
  std::string Write(const Bytes& bytes) {
    return dir_.Write("f" + std::to_string(files_++) + ".dib", bytes);
  }
  std::string WriteHeader(const HeaderFields& h) {
    return Write(HeaderBytes(h));
  }

  // GETBITMAPVALID on a record that is closed, as a host makes it; the
  // record must come back closed and intact, with nothing left behind.
  std::int32_t Valid(const std::string& path) {
    HostFile file(path);
    const KernelSnapshot snapshot = KernelSnapshot::Take();
    const std::int32_t result = GETBITMAPVALID(file.handle());
    EXPECT_EQ(file.fileHandle(), -1) << "the record was left open";
    ExpectRecordIntact(file, path);
    test::ExpectNothingLeft(snapshot);
    return result;
  }

  // GETBITMAPINFO the same way.
  std::int32_t Info(const std::string& path, InfoRecord* info) {
    HostFile file(path);
    const KernelSnapshot snapshot = KernelSnapshot::Take();
    const std::int32_t result = GETBITMAPINFO(file.handle(), info);
    EXPECT_EQ(file.fileHandle(), -1) << "the record was left open";
    ExpectRecordIntact(file, path);
    test::ExpectNothingLeft(snapshot);
    return result;
  }

  test::TempDir dir_;
  int files_ = 0;
};

// The verdict: depth 1, 4, 8 or 24 in all 16 bits, width and height
// nonzero in all 32; nothing else counts.
TEST_F(HeaderTest, ValidityVerdicts) {
  struct Case {
    const char* name;
    void (*edit)(HeaderFields&);
    std::int32_t want;
  };
  const Case cases[] = {
      {"1 bit", [](HeaderFields& h) { h.bitCount = 1; }, 0},
      {"4 bits", [](HeaderFields& h) { h.bitCount = 4; }, 0},
      {"8 bits", [](HeaderFields& h) { h.bitCount = 8; }, 0},
      {"24 bits", [](HeaderFields& h) { h.bitCount = 24; }, 0},
      {"0 bits", [](HeaderFields& h) { h.bitCount = 0; }, -1},
      {"2 bits", [](HeaderFields& h) { h.bitCount = 2; }, -1},
      {"16 bits", [](HeaderFields& h) { h.bitCount = 16; }, -1},
      {"32 bits", [](HeaderFields& h) { h.bitCount = 32; }, -1},
      {"depth 0x0101", [](HeaderFields& h) { h.bitCount = 0x0101; }, -1},
      {"depth 0x0108", [](HeaderFields& h) { h.bitCount = 0x0108; }, -1},
      {"depth 0x1800", [](HeaderFields& h) { h.bitCount = 0x1800; }, -1},
      {"width 0", [](HeaderFields& h) { h.width = 0; }, -1},
      {"height 0", [](HeaderFields& h) { h.height = 0; }, -1},
      {"negative width", [](HeaderFields& h) { h.width = -127; }, 0},
      {"top-down", [](HeaderFields& h) { h.height = -100; }, 0},
      {"width 65536", [](HeaderFields& h) { h.width = 65536; }, 0},
      {"height 0x10000", [](HeaderFields& h) { h.height = 0x10000; }, 0},
      {"width INT32_MIN", [](HeaderFields& h) { h.width = INT32_MIN; }, 0},
      {"biSize and biPlanes 0",
       [](HeaderFields& h) {
         h.size = 0;
         h.planes = 0;
       },
       0},
      {"biSize 12", [](HeaderFields& h) { h.size = 12; }, 0},
      {"compressed, any depth",
       [](HeaderFields& h) {
         h.bitCount = 1;
         h.compression = BI_RLE8;
       },
       0},
      {"every other field odd",
       [](HeaderFields& h) {
         h.compression = 0xFFFFFFFFu;
         h.sizeImage = 0xFFFFFFFFu;
         h.xPelsPerMeter = -1;
         h.yPelsPerMeter = INT32_MIN;
         h.clrUsed = 0xFFFFFFFFu;
         h.clrImportant = 0xFFFFFFFFu;
       },
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HeaderFields h = Valid8Bit();
    c.edit(h);
    EXPECT_EQ(Valid(WriteHeader(h)), c.want);
  }
}

// A whole file with its 14-byte file header in front: offset 14 then holds
// the low half of the info header's size, never an accepted depth.
TEST_F(HeaderTest, FileWithAFileHeaderIsNotValid) {
  const Bytes dib = DibBuilder(16, 8, 8).Bytes();
  Bytes whole = {'B', 'M'};
  test::PutLE(whole, 14 + dib.size(), 4);
  test::PutLE(whole, 0, 4);
  test::PutLE(whole, 14 + 40 + 1024, 4);
  whole.insert(whole.end(), dib.begin(), dib.end());
  EXPECT_EQ(Valid(Write(dib)), 0) << "the packed DIB itself";
  EXPECT_EQ(Valid(Write(whole)), -1);
}

// The compression test, every cell: BI_RLE8 needs depth 8, BI_RLE4 depth 4,
// any other value passes at any depth. The record is filled whatever the
// test finds, and a record that came closed leaves closed.
TEST_F(HeaderTest, CompressionAgainstDepth) {
  const std::uint16_t depths[] = {1, 4, 8, 24, 16, 32, 0, 0x0104};
  struct Row {
    std::uint32_t compression;
    std::int32_t want[8];
  };
  const Row rows[] = {
      {BI_RGB, {0, 0, 0, 0, 0, 0, 0, 0}},
      {BI_RLE8, {-529, -528, 0, -529, -529, -529, -529, -529}},
      {BI_RLE4, {-529, 0, -527, -529, -529, -529, -529, -529}},
      {BI_BITFIELDS, {0, 0, 0, 0, 0, 0, 0, 0}},
      {0x00010001u, {0, 0, 0, 0, 0, 0, 0, 0}},
      {0x00010002u, {0, 0, 0, 0, 0, 0, 0, 0}},
      {0x00000101u, {0, 0, 0, 0, 0, 0, 0, 0}},
      {0xFFFFFFFFu, {0, 0, 0, 0, 0, 0, 0, 0}},
  };
  for (const Row& row : rows) {
    for (std::size_t d = 0; d < std::size(depths); ++d) {
      SCOPED_TRACE("compression " + std::to_string(row.compression) +
                   ", depth " + std::to_string(depths[d]));
      HeaderFields h = Valid8Bit();
      h.width = 300;
      h.height = -20;
      h.bitCount = depths[d];
      h.compression = row.compression;
      // Fields nobody consults, nonzero so that none of them leaks out.
      h.sizeImage = 0x12345678u;
      h.clrUsed = 0x9ABCDEF0u;
      h.clrImportant = 0x0F0F0F0Fu;
      InfoRecord info = Untouched();
      EXPECT_EQ(Info(WriteHeader(h), &info), row.want[d]);
      const std::int32_t reported =
          depths[d] == 4 ? 8 : static_cast<std::int16_t>(depths[d]);
      EXPECT_EQ(Fields(info), (Described{300, -20, reported, 0}));
    }
  }
}

// What GETBITMAPINFO reports: width and height by their low 16 bits as
// signed, the depth as read but 4 as 8. It never rejects a header for these.
TEST_F(HeaderTest, InfoReportsLow16Bits) {
  struct Case {
    const char* name;
    std::int32_t width, height;
    std::uint16_t depth;
    InfoRecord want;
  };
  const Case cases[] = {
      {"4 bits reported as 8", 10, 20, 4, {10, 20, 8, 0}},
      {"width 40000", 40000, 1, 8, {-25536, 1, 8, 0}},
      {"width 65536", 65536, 1, 24, {0, 1, 24, 0}},
      {"top-down", 5, -100, 1, {5, -100, 1, 0}},
      {"wide and tall",
       0x12345678,
       static_cast<std::int32_t>(0x9ABCDEF0u),
       8,
       {0x5678, static_cast<std::int16_t>(0xDEF0), 8, 0}},
      {"width and height 0", 0, 0, 8, {0, 0, 8, 0}},
      {"16 bits", 3, 3, 16, {3, 3, 16, 0}},
      {"depth 0x0101", 3, 3, 0x0101, {3, 3, 0x0101, 0}},
      {"depth 0xFFFF", 3, 3, 0xFFFF, {3, 3, -1, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HeaderFields h;
    h.width = c.width;
    h.height = c.height;
    h.bitCount = c.depth;
    InfoRecord info = Untouched();
    EXPECT_EQ(Info(WriteHeader(h), &info), 0);
    EXPECT_EQ(Fields(info), Fields(c.want));
  }
}

// A path that names no file: -504 and -43, the record still closed, the
// InfoRecord as the host left it, and no seek or close attempted.
TEST_F(HeaderTest, MissingFile) {
  const std::string path = (dir_.path() / "absent.dib").string();
  EXPECT_EQ(Valid(path), -504);
  InfoRecord info = Untouched();
  EXPECT_EQ(Info(path, &info), -43);
  EXPECT_TRUE(SameBytes(info, Untouched())) << "the InfoRecord was written";
#ifdef WINKERNEL_FAULT_SEAM
  EXPECT_EQ(CallCount(Call::kLopen), 2);
  EXPECT_EQ(CallCount(Call::kLlseek), 0);
  EXPECT_EQ(CallCount(Call::kLread), 0);
  EXPECT_EQ(CallCount(Call::kLclose), 0);
#endif
  HostFile file(path);
  static_cast<void>(GETBITMAPVALID(file.handle()));
  EXPECT_EQ(file.status(), -43) << "the record's status is FileOpen's";
}

// Every open of the module is exclusive, so a file someone else holds
// exclusively does not open.
TEST_F(HeaderTest, FileHeldExclusivelyElsewhere) {
  const std::string path = WriteHeader(Valid8Bit());
  const HFILE other = _lopen(path.c_str(), OF_READ | OF_SHARE_EXCLUSIVE);
  ASSERT_NE(other, HFILE_ERROR);
  EXPECT_EQ(Valid(path), -504);
  InfoRecord info = Untouched();
  EXPECT_EQ(Info(path, &info), -43);
  EXPECT_TRUE(SameBytes(info, Untouched()));
  ASSERT_EQ(_lclose(other), 0);
  EXPECT_EQ(Valid(path), 0) << "the file opens once it is released";
}

// The file stays a shared, open resource: a host that keeps the file open
// gets it back open, rewound to 0, and the module neither opens nor closes.
TEST_F(HeaderTest, FileOpenOnEntry) {
  struct Case {
    const char* name;
    HeaderFields fields;
    bool info;
    std::int32_t want;
  };
  HeaderFields compressed = Valid8Bit();
  compressed.compression = BI_RLE4;
  HeaderFields sixteen = Valid8Bit();
  sixteen.bitCount = 16;
  const Case cases[] = {
      {"valid", Valid8Bit(), false, 0},
      {"not valid", sixteen, false, -1},
      {"described", Valid8Bit(), true, 0},
      {"described, compression does not fit", compressed, true, -527},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DibBuilder builder(127, 64, c.fields.bitCount);
    builder.fields() = c.fields;
    const std::string path = Write(builder.Bytes());
    HostFile file(path);
    const std::int32_t handle = file.OpenDirect();
    ASSERT_NE(handle, -1);
    ASSERT_EQ(_llseek(handle, 57, FILE_BEGIN), 57);
#ifdef WINKERNEL_FAULT_SEAM
    ResetFaults();
#endif
    InfoRecord info = Untouched();
    const std::int32_t result = c.info ? GETBITMAPINFO(file.handle(), &info)
                                       : GETBITMAPVALID(file.handle());
    EXPECT_EQ(result, c.want);
    EXPECT_EQ(file.fileHandle(), handle);
    EXPECT_EQ(file.Position(), 0);
    if (c.info) {
      EXPECT_EQ(Fields(info), (Described{127, 64, 8, 0}));
    }
#ifdef WINKERNEL_FAULT_SEAM
    EXPECT_EQ(CallCount(Call::kLopen), 0);
    EXPECT_EQ(CallCount(Call::kLclose), 0);
#endif
    ExpectRecordIntact(file, path);
  }
}

// Closed means the low 16 bits are 0xFFFF: a handle of 0x0001FFFF is
// opened by the call and the record ends closed (-1 in all 32 bits).
TEST_F(HeaderTest, ClosedByTheLow16BitsOfTheHandle) {
  const std::string path = WriteHeader(Valid8Bit());
  HostFile file(path);
  file.setFileHandle(0x0001FFFF);
  EXPECT_EQ(GETBITMAPVALID(file.handle()), 0);
  EXPECT_EQ(file.fileHandle(), -1);
  file.setFileHandle(0x0001FFFF);
  InfoRecord info = Untouched();
  EXPECT_EQ(GETBITMAPINFO(file.handle(), &info), 0);
  EXPECT_EQ(Fields(info).width, 127);
  EXPECT_EQ(file.fileHandle(), -1);
  ExpectRecordIntact(file, path);
}

// The mend: the header step clears its raw buffer before the read, so the
// bytes a short file does not deliver read as zeros, whatever an earlier
// call left on the stack. Each short file is read right after a file whose
// 40 bytes are all nonzero.
TEST_F(HeaderTest, ShortFileReadsAsZeros) {
  HeaderFields full;
  full.size = 0xFFFFFFFFu;
  full.width = -1;
  full.height = -1;
  full.planes = 0xFFFF;
  full.bitCount = 0xFFFF;
  full.compression = 0xFFFFFFFFu;
  full.sizeImage = 0xFFFFFFFFu;
  full.xPelsPerMeter = -1;
  full.yPelsPerMeter = -1;
  full.clrUsed = 0xFFFFFFFFu;
  full.clrImportant = 0xFFFFFFFFu;
  const std::string primer = WriteHeader(full);

  HeaderFields valid = Valid8Bit();
  valid.clrImportant = 0x11223344u;
  const Bytes validBytes = HeaderBytes(valid);

  for (const std::size_t length :
       {std::size_t{0}, std::size_t{1}, std::size_t{39}, std::size_t{40}}) {
    SCOPED_TRACE(std::to_string(length) + " bytes");
    const Bytes content(
        validBytes.begin(),
        validBytes.begin() + static_cast<std::ptrdiff_t>(length));
    const std::string path = Write(content);
    HostFile prime(primer);
    HostFile file(path);
    // The header step reads an open record as it stands.
    ASSERT_NE(prime.OpenDirect(), -1);
    ASSERT_NE(file.OpenDirect(), -1);

    BITMAPINFOHEADER header;
    std::memset(&header, 0x77, sizeof header);
    EXPECT_EQ(ReadDibHeader(prime.handle(), &header), 40);
    EXPECT_EQ(ReadDibHeader(file.handle(), &header), 40);
    Bytes want = content;
    want.resize(40, 0);
    Bytes have(40);
    std::memcpy(have.data(), &header, 40);
    EXPECT_EQ(have, want);
  }
}

// The same mend seen through the exports: files of 0, 1 and 39 bytes, each
// judged right after a valid file whose header the stack would still hold.
TEST_F(HeaderTest, ShortFilesAreJudgedOnZeros) {
  HeaderFields primer = Valid8Bit();
  primer.width = 999;
  primer.height = 555;
  primer.compression = BI_RLE4;
  const std::string primerPath = WriteHeader(primer);
  const Bytes valid = HeaderBytes(Valid8Bit());
  struct Case {
    std::size_t length;
    std::int32_t wantValid;
    InfoRecord wantInfo;
  };
  const Case cases[] = {
      {0, -1, {0, 0, 0, 0}},
      {1, -1, {0, 0, 0, 0}},
      // Every field the verdict reads lies in the first 39 bytes.
      {39, 0, {127, 64, 8, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.length) + " bytes");
    const std::string path = Write(Bytes(
        valid.begin(), valid.begin() + static_cast<std::ptrdiff_t>(c.length)));
    ASSERT_EQ(Valid(primerPath), 0);
    EXPECT_EQ(Valid(path), c.wantValid);

    InfoRecord info = Untouched();
    ASSERT_EQ(Info(primerPath, &info), -527);
    info = Untouched();
    EXPECT_EQ(Info(path, &info), 0);
    EXPECT_EQ(Fields(info), Fields(c.wantInfo));
  }
}

#ifdef WINKERNEL_FAULT_SEAM

// A header read that fails is judged on zeros too, whether the platform
// fails the read or refuses the handle the host left in an open record.
TEST_F(HeaderTest, FailedHeaderReadIsJudgedOnZeros) {
  const std::string path = WriteHeader(Valid8Bit());
  for (const bool info : {false, true}) {
    SCOPED_TRACE(info ? "GETBITMAPINFO" : "GETBITMAPVALID");
    {
      SCOPED_TRACE("the read fails");
      HostFile file(path);
      FailCall(Call::kLread);
      InfoRecord out = Untouched();
      EXPECT_EQ(info ? GETBITMAPINFO(file.handle(), &out)
                     : GETBITMAPVALID(file.handle()),
                info ? 0 : -1);
      if (info) {
        EXPECT_TRUE(SameBytes(out, InfoRecord{0, 0, 0, 0}));
      }
      EXPECT_EQ(file.fileHandle(), -1);
      ExpectRecordIntact(file, path);
    }
    {
      SCOPED_TRACE("the handle is refused");
      HostFile file(path);
      const auto bogus = static_cast<std::int32_t>(0xFFFF0003u);  // looks open
      file.setFileHandle(bogus);
      ResetFaults();
      InfoRecord out = Untouched();
      EXPECT_EQ(info ? GETBITMAPINFO(file.handle(), &out)
                     : GETBITMAPVALID(file.handle()),
                info ? 0 : -1);
      if (info) {
        EXPECT_TRUE(SameBytes(out, InfoRecord{0, 0, 0, 0}));
      }
      EXPECT_EQ(file.fileHandle(), bogus);
      EXPECT_EQ(CallCount(Call::kLopen), 0);
      EXPECT_EQ(CallCount(Call::kLclose), 0);
      ExpectRecordIntact(file, path);
      file.setFileHandle(-1);
    }
  }
}

// The close at the end fails: GETBITMAPVALID keeps its verdict, while
// GETBITMAPINFO returns -50 in place of its own result; the record keeps
// the handle, and the next call uses it without opening the file again.
TEST_F(HeaderTest, CloseFailure) {
  HeaderFields mismatch = Valid8Bit();
  mismatch.compression = BI_RLE4;
  HeaderFields invalid = Valid8Bit();
  invalid.width = 0;
  struct Case {
    const char* name;
    HeaderFields fields;
    bool info;
    std::int32_t want;
  };
  const Case cases[] = {
      {"valid", Valid8Bit(), false, 0},
      {"not valid", invalid, false, -1},
      {"described", Valid8Bit(), true, -50},
      {"described, compression does not fit", mismatch, true, -50},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = WriteHeader(c.fields);
    HostFile file(path);
    const KernelSnapshot closed = KernelSnapshot::Take();
    FailCall(Call::kLclose);
    InfoRecord info = Untouched();
    EXPECT_EQ(c.info ? GETBITMAPINFO(file.handle(), &info)
                     : GETBITMAPVALID(file.handle()),
              c.want);
    const std::int32_t handle = file.fileHandle();
    EXPECT_NE(handle, -1) << "the handle of a failed close was dropped";
    EXPECT_EQ(file.status(), -50);
    EXPECT_EQ(file.Position(), 0);
    if (c.info) {
      EXPECT_EQ(
          Fields(info),
          (Described{static_cast<std::int32_t>(c.fields.width), 64, 8, 0}));
    }
    ExpectRecordIntact(file, path);

    ResetFaults();
    EXPECT_EQ(GETBITMAPVALID(file.handle()), c.fields.width != 0 ? 0 : -1);
    EXPECT_EQ(file.fileHandle(), handle);
    EXPECT_EQ(CallCount(Call::kLopen), 0);
    EXPECT_EQ(CallCount(Call::kLclose), 0);

    ASSERT_EQ(_lclose(handle), 0);
    file.setFileHandle(-1);
    test::ExpectNothingLeft(closed);
  }
}

// A failed seek is not consulted: a record that came closed opens at 0, so
// the header still arrives when the rewinds fail.
TEST_F(HeaderTest, FailedRewindsAreNotConsulted) {
  const std::string path = WriteHeader(Valid8Bit());
  for (int nth = 1; nth <= 3; ++nth) {
    SCOPED_TRACE("seek " + std::to_string(nth) + " fails");
    ResetFaults();
    FailCall(Call::kLlseek, nth);
    EXPECT_EQ(Valid(path), 0);
    EXPECT_GE(CallCount(Call::kLlseek), nth);
  }
}

#endif  // WINKERNEL_FAULT_SEAM

#ifdef __linux__

// Exclusion holds between processes: while a child process holds the file
// exclusively, the probe fails to open it.
TEST_F(HeaderTest, FileHeldByAnotherProcess) {
  const std::string path = WriteHeader(Valid8Bit());
  int held[2];
  int release[2];
  ASSERT_EQ(pipe(held), 0);
  ASSERT_EQ(pipe(release), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const HFILE file = _lopen(path.c_str(), OF_READ | OF_SHARE_EXCLUSIVE);
    const char ok = file != HFILE_ERROR ? 'y' : 'n';
    if (::write(held[1], &ok, 1) != 1)
      _exit(2);
    char go;
    if (::read(release[0], &go, 1) != 1)
      _exit(3);
    _exit(file != HFILE_ERROR && _lclose(file) == 0 ? 0 : 1);
  }
  char ok = 0;
  ASSERT_EQ(::read(held[0], &ok, 1), 1);
  EXPECT_EQ(ok, 'y') << "the child could not open the file";
  EXPECT_EQ(Valid(path), -504);
  InfoRecord info = Untouched();
  EXPECT_EQ(Info(path, &info), -43);
  const char go = 'g';
  ASSERT_EQ(::write(release[1], &go, 1), 1);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(Valid(path), 0) << "the file opens once the child let it go";
  for (int fd : {held[0], held[1], release[0], release[1]})
    close(fd);
}

#endif  // __linux__

// Real-world files from a public test suite, their file headers removed.
// Only what the rules decide is asserted: depth, width and height. The
// probe opens each file exclusively, so it reads copies: other tests open
// the same suite at the same time.
TEST_F(HeaderTest, BmpSuite) {
  const std::filesystem::path suite = DIB_BMPSUITE_DIR;
  if (!std::filesystem::is_directory(suite)) {
    test::CorpusMissing("no test suite at " + suite.string());
    return;
  }
  test::TempDir copies;
  for (const auto& entry : std::filesystem::directory_iterator(suite)) {
    if (entry.is_regular_file()) {
      ASSERT_NE(test::CopyIntoTempDir(copies, entry.path()), "")
          << "cannot copy " << entry.path().string();
    }
  }
  const std::filesystem::path& dir = copies.path();
  struct Case {
    const char* file;
    std::int32_t wantValid;
  };
  const Case cases[] = {
      {"g-pal1.dib", 0},        {"g-pal4.dib", 0},
      {"g-pal8.dib", 0},        {"g-rgb24.dib", 0},
      {"g-pal4rle.dib", 0},     {"g-pal8rle.dib", 0},
      {"g-pal8topdown.dib", 0}, {"g-pal8v5.dib", 0},
      {"b-badwidth.dib", 0},    {"b-reallybig.dib", 0},
      {"b-shortfile.dib", 0},   {"g-pal1-whole.bmp", -1},
      {"g-pal8os2.dib", -1},    {"g-rgb16.dib", -1},
      {"g-rgb32.dib", -1},      {"q-pal2.dib", -1},
      {"q-rgba64.dib", -1},     {"b-badbitcount.dib", -1},
      {"q-rgb24png.dib", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::filesystem::path file = dir / c.file;
    if (!std::filesystem::exists(file)) {
      ADD_FAILURE() << "missing from the suite";
      continue;
    }
    EXPECT_EQ(Valid(file.string()), c.wantValid);
  }

  struct InfoCase {
    const char* file;
    std::int32_t want;
    InfoRecord info;
  };
  const InfoCase infoCases[] = {
      {"g-pal4.dib", 0, {127, 64, 8, 0}},
      {"g-pal4rle.dib", 0, {127, 64, 8, 0}},
      {"g-pal8rle.dib", 0, {127, 64, 8, 0}},
      {"g-pal8topdown.dib", 0, {127, -64, 8, 0}},
      {"g-rgb16-565.dib", 0, {127, 64, 16, 0}},
      // 3,000,000 by 2,000,000: only the low 16 bits are reported.
      {"b-reallybig.dib",
       0,
       {static_cast<std::int16_t>(3000000 & 0xFFFF),
        static_cast<std::int16_t>(2000000 & 0xFFFF), 24, 0}},
  };
  for (const InfoCase& c : infoCases) {
    SCOPED_TRACE(c.file);
    const std::filesystem::path file = dir / c.file;
    if (!std::filesystem::exists(file))
      continue;  // reported above
    InfoRecord info = Untouched();
    EXPECT_EQ(Info(file.string(), &info), c.want);
    EXPECT_TRUE(SameBytes(info, c.info))
        << "have " << info.width << "x" << info.height << "x" << info.depth
        << ", want " << c.info.width << "x" << c.info.height << "x"
        << c.info.depth;
  }

  // Every file of the suite: the verdict follows from its bytes 4-15 alone.
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (!entry.is_regular_file() || entry.path().extension() == ".md")
      continue;
    SCOPED_TRACE(entry.path().filename().string());
    Bytes head(16, 0);
    {
      // Closed before the module opens the file: on Windows an open stream
      // would make its exclusive open fail.
      std::ifstream in(entry.path(), std::ios::binary);
      in.read(reinterpret_cast<char*>(head.data()), 16);
    }
    auto le = [&head](std::size_t at, int n) {
      std::uint32_t v = 0;
      for (int i = n - 1; i >= 0; --i)
        v = v << 8 | head[at + static_cast<std::size_t>(i)];
      return v;
    };
    const std::uint32_t depth = le(14, 2);
    const bool accepted =
        (depth == 1 || depth == 4 || depth == 8 || depth == 24) &&
        le(4, 4) != 0 && le(8, 4) != 0;
    EXPECT_EQ(Valid(entry.path().string()), accepted ? 0 : -1);
  }
}

}  // namespace
}  // namespace dib::read
