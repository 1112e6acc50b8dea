// dibtool topng on files it must not convert, and on files whose headers
// lie in ways the module survives: every refusal is one line that names the
// file and the reason, the exit status says a file failed, no PNG is left
// behind, and in a batch the other files are still converted.
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>

#include "e2e.h"
#include "png_read.h"
#include "tests/support/dib_builder.h"

namespace dib::e2e {
namespace {

// biCompression values.
constexpr std::uint32_t kRle8 = 1;
constexpr std::uint32_t kRle4 = 2;
constexpr std::uint32_t kBitFields = 3;

struct BadFile {
  std::string name;
  std::string reason;  // what the message says behind "dibtool: PATH: "
};

// Writes every file that topng must refuse into dir; returns the files with
// their reasons.
std::vector<BadFile> WriteBadFiles(const test::TempDir& dir) {
  auto dib = [](std::int32_t w, std::int32_t h, std::uint16_t bits) {
    return test::DibBuilder(w, h, bits);
  };
  dir.Write("rgb16.dib", dib(8, 4, 16).Bytes());
  dir.Write("rle8.dib", dib(8, 4, 8).Compression(kRle8).Bytes());
  dir.Write("rle4.dib", dib(8, 4, 4).Compression(kRle4).Bytes());
  dir.Write("bitfields.dib", dib(8, 4, 8).Compression(kBitFields).Bytes());
  dir.Write("rle4-on-8.dib", dib(8, 4, 8).Compression(kRle4).Bytes());
  dir.Write("top-down.dib", dib(8, -4, 8).Bytes());
  dir.Write("negative-width.dib", dib(-5, 4, 8).Bytes());
  dir.Write("truncated.dib", dib(8, 4, 8).RowsInFile(2).Bytes());
  dir.Write("huge-table.dib",
            dib(8, 4, 8).ClrUsed(0xFFFFFFFFu).TableBytes(1024).Bytes());
  dir.Write("wide.dib", dib(40000, 1, 8).Bytes());
  dir.Write("tall.dib", dib(4, 65552, 1).RowsInFile(16).Bytes());
  dir.Write("long-rows.dib", dib(22000, 1, 24).Bytes());
  dir.Write("short.dib", std::vector<std::uint8_t>(10, 0));
  auto bmp =
      std::vector<std::uint8_t>{'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0};
  const auto inner = dib(4, 2, 8).Bytes();
  bmp.insert(bmp.end(), inner.begin(), inner.end());
  dir.Write("with-file-header.bmp", bmp);
  std::filesystem::create_directory(dir.path() / "folder.dib");

  std::vector<BadFile> files = {
      {"rgb16.dib",
       "not a DIB the module reads: depth 16 bits (the module reads 1, 4, 8 "
       "and 24)"},
      {"rle8.dib",
       "compressed (RLE8): the module delivers its raw bytes, not pixels"},
      {"rle4.dib",
       "compressed (RLE4): the module delivers its raw bytes, not pixels"},
      {"bitfields.dib",
       "compressed (bit fields): the module delivers its raw bytes, not "
       "pixels"},
      {"rle4-on-8.dib",
       "GETBITMAPINFO: the compression does not fit an 8-bit image (-527)"},
      {"top-down.dib",
       "top-down rows (height -4): the module delivers no rows for them"},
      {"negative-width.dib", "no pixels to convert (width -5, height 4)"},
      {"missing.dib", "cannot open: No such file or directory"},
      {"folder.dib", "cannot read: it is a directory"},
      {"truncated.dib",
       "truncated: the file holds 1080 bytes, its header needs 1096"},
      {"huge-table.dib",
       "truncated: the file holds 1096 bytes, its header needs 17179869252"},
      {"wide.dib",
       "width 40000 and height 1 do not fit the module's 16-bit geometry"},
      {"tall.dib",
       "width 4 and height 65552 do not fit the module's 16-bit geometry"},
      {"long-rows.dib",
       "rows of 66000 bytes are longer than the module's 16-bit stride"},
      {"short.dib",
       "not a DIB the module reads: shorter than the 40-byte header (10 "
       "bytes)"},
      {"with-file-header.bmp",
       "not a DIB the module reads: starts with a bitmap file header (a .bmp "
       "file, not a packed DIB)"},
  };
  // A file without read permission, unless permissions do not bind here
  // (as for root).
  const std::string locked = dir.Write("locked.dib", dib(8, 4, 8).Bytes());
  chmod(locked.c_str(), 0);
  if (access(locked.c_str(), R_OK) != 0)
    files.push_back({"locked.dib", "cannot open: Permission denied"});
  return files;
}

TEST(ToPng, EachRefusalIsOneLineNamingTheFileAndTheReason) {
  test::TempDir dir;
  for (const BadFile& f : WriteBadFiles(dir)) {
    SCOPED_TRACE(f.name);
    const std::string in = (dir.path() / f.name).string();
    const std::string out = (dir.path() / "out.png").string();
    const RunResult r = Dibtool({"topng", in, out});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "dibtool: " + in + ": " + f.reason + "\n");
    EXPECT_FALSE(std::filesystem::exists(out));
  }
}

TEST(ToPng, BatchConvertsTheGoodFilesAndNamesEachBadOne) {
  test::TempDir dir;
  test::TempDir good;
  const auto bad = WriteBadFiles(dir);
  const auto& samples = samples::AllSamples();
  const std::string outDir = (dir.path() / "pictures").string();
  // Good files first, between and last, so that a failure stops nothing.
  std::vector<std::string> args = {"topng", "-o", outDir,
                                   CopySample(good, samples[0])};
  std::vector<std::string> wantErr;
  for (std::size_t i = 0; i < bad.size(); ++i) {
    const std::string in = (dir.path() / bad[i].name).string();
    args.push_back(in);
    wantErr.push_back("dibtool: " + in + ": " + bad[i].reason);
    if (i == bad.size() / 2)
      args.push_back(CopySample(good, samples[5]));
  }
  args.push_back(CopySample(good, samples[11]));

  const RunResult r = Dibtool(args);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(Lines(r.err), wantErr);
  const std::size_t total = bad.size() + 3;
  EXPECT_EQ(r.out, "dibtool: converted 3 of " + std::to_string(total) +
                       " files into " + outDir + ", " +
                       std::to_string(bad.size()) + " failed\n");
  std::set<std::string> made;
  for (const auto& entry : std::filesystem::directory_iterator(outDir))
    made.insert(entry.path().filename().string());
  EXPECT_EQ(made, (std::set<std::string>{"gradient-1.png", "checker-4.png",
                                         "checker-24.png"}));
}

TEST(ToPng, BatchRefusesToOverwriteItsOwnOutput) {
  test::TempDir dir;
  std::filesystem::create_directory(dir.path() / "a");
  std::filesystem::create_directory(dir.path() / "b");
  const auto bytes = ReadBytes(SamplePath(samples::AllSamples()[0]));
  const std::string first = dir.Write("a/same.dib", bytes);
  const std::string second = dir.Write("b/same.dib", bytes);
  const std::string outDir = (dir.path() / "out").string();
  const RunResult r = Dibtool({"topng", "-o", outDir, first, second});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "dibtool: " + second + ": would overwrite " + outDir +
                       "/same.png, already made from " + first + "\n");
  EXPECT_TRUE(std::filesystem::exists(outDir + "/same.png"));
}

TEST(ToPng, UnwritableOutputIsNamed) {
  test::TempDir dir;
  const std::string in = CopySample(dir, samples::AllSamples()[0]);
  const RunResult r = Dibtool({"topng", in, "/nonexistent/out.png"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "dibtool: " + in +
                       ": cannot write /nonexistent/out.png: No such file or "
                       "directory\n");
}

// Headers that lie about the colour table or come with rows of 1 to 3
// pixels: the module keeps to the buffers the tool sized from its report,
// and the picture is the file's. The model of dib_builder.h is the oracle.
TEST(ToPng, LyingTablesAndNarrowRowsConvertToTheFilesPixels) {
  struct Case {
    const char* name;
    test::DibBuilder dib;
    int tableEntries;  // how many table entries the picture uses
  };
  const Case cases[] = {
      {"8 bits, biClrUsed 300", test::DibBuilder(9, 3, 8).ClrUsed(300), 256},
      {"1 bit, biClrUsed 5",
       test::DibBuilder(13, 2, 1).ClrUsed(5).Pixels(
           [](std::int64_t x, std::int64_t row) {
             return static_cast<std::uint32_t>((x * x + row) % 3 == 0);
           }),
       2},
      {"4 bits, width 1", test::DibBuilder(1, 3, 4), 16},
      {"4 bits, width 2", test::DibBuilder(2, 3, 4), 16},
      {"4 bits, width 3", test::DibBuilder(3, 3, 4), 16},
      {"24 bits, biClrUsed 7", test::DibBuilder(3, 2, 24).ClrUsed(7), 0},
  };
  test::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string in = dir.Write("lying.dib", c.dib.Bytes());
    const std::string out = (dir.path() / "lying.png").string();
    const RunResult r = Dibtool({"topng", in, out});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const PngFile png = ReadPng(out);
    ASSERT_TRUE(png.ok) << png.error;
    const auto& f = c.dib.fields();
    ASSERT_EQ(png.width, static_cast<std::uint32_t>(f.width));
    ASSERT_EQ(png.height, static_cast<std::uint32_t>(f.height));
    for (std::int64_t row = 0; row < f.height; ++row) {
      for (std::int64_t x = 0; x < f.width; ++x) {
        const std::uint32_t v = c.dib.PixelAt(x, row);
        std::uint32_t want = v;
        if (c.tableEntries > 0) {
          // The table entry as the file holds it: blue, green, red.
          const std::int64_t at = 4 * std::int64_t{v};
          want = std::uint32_t{test::DibBuilder::TableByte(at + 2)} << 16 |
                 std::uint32_t{test::DibBuilder::TableByte(at + 1)} << 8 |
                 test::DibBuilder::TableByte(at);
        }
        // File row 0 is the bottom row of the picture.
        const auto y = static_cast<std::uint32_t>(f.height - 1 - row);
        ASSERT_EQ(png.Pixel(static_cast<std::uint32_t>(x), y), want)
            << "pixel " << x << " of file row " << row;
      }
    }
  }
}

// Runs dibtool with a terminal as its stdout and stderr; returns all it
// printed and its exit status.
std::string RunInTerminal(const std::vector<std::string>& args, int* exitCode) {
  std::vector<std::string> strings = args;
  strings.insert(strings.begin(), kDibtool);
  std::vector<char*> argv;
  argv.reserve(strings.size() + 1);
  for (std::string& s : strings)
    argv.push_back(s.data());
  argv.push_back(nullptr);
  int master = -1;
  const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  if (pid == 0) {
    execv(argv[0], argv.data());
    _exit(127);
  }
  std::string text;
  if (pid < 0)
    return text;
  char buffer[4096];
  for (;;) {
    const ssize_t got = read(master, buffer, sizeof buffer);
    if (got <= 0)
      break;  // EIO once the child has closed the terminal
    text.append(buffer, static_cast<std::size_t>(got));
  }
  close(master);
  int status = 0;
  waitpid(pid, &status, 0);
  *exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return text;
}

TEST(ToPng, ProgressBarOnlyOnATerminal) {
  test::TempDir dir;
  const auto& samples = samples::AllSamples();
  const std::string outDir = (dir.path() / "out").string();
  const std::vector<std::string> args = {"topng", "-o", outDir,
                                         CopySample(dir, samples[0]),
                                         CopySample(dir, samples[1])};
  int exitCode = -1;
  const std::string shown = RunInTerminal(args, &exitCode);
  EXPECT_EQ(exitCode, 0) << shown;
  EXPECT_NE(shown.find("[..............................] 0/2 "),
            std::string::npos)
      << shown;
  EXPECT_NE(shown.find("[###############...............] 1/2"),
            std::string::npos)
      << shown;
  EXPECT_NE(shown.find("converted 2 of 2 files"), std::string::npos) << shown;

  const RunResult plain = Dibtool(args);
  EXPECT_EQ(plain.exitCode, 0);
  EXPECT_EQ(plain.err, "");
}

}  // namespace
}  // namespace dib::e2e
