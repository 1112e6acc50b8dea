// dibtool info, its help and its module loading: one line per file with
// what the module reports, a clear message for what it cannot report.
#include <gtest/gtest.h>

#include "e2e.h"
#include "tests/support/dib_builder.h"

namespace dib::e2e {
namespace {

std::string ValidLine(const std::string& path, int w, int h, int depth) {
  return path + ": valid, width " + std::to_string(w) + ", height " +
         std::to_string(h) + ", depth " + std::to_string(depth) +
         ", GETBITMAPINFO: success";
}

TEST(Info, PrintsTheReportedGeometryOfEverySample) {
  test::TempDir dir;
  const std::vector<std::string> paths = CopySamples(dir);
  std::vector<std::string> args = {"info"};
  std::vector<std::string> want;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    const samples::Sample& s = samples::AllSamples()[i];
    args.push_back(paths[i]);
    // A 4-bit file arrives at one pixel per byte and is reported as 8.
    want.push_back(
        ValidLine(paths[i], s.width, s.height, s.bits == 4 ? 8 : s.bits));
  }
  const RunResult r = Dibtool(args);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(Lines(r.out), want);
}

TEST(Info, ReportsOddFilesAsTheModuleJudgesThem) {
  test::TempDir dir;
  auto header = [](std::int32_t w, std::int32_t h, std::uint16_t bits,
                   std::uint32_t compression) {
    test::DibBuilder b(w, h, bits);
    b.Compression(compression);
    return b.Bytes();
  };
  std::vector<std::uint8_t> bmp = {'B', 'M', 0, 0,  0, 0, 0,
                                   0,   0,   0, 54, 0, 0, 0};
  const auto inner = header(4, 2, 8, 0);
  bmp.insert(bmp.end(), inner.begin(), inner.end());
  const std::string text = "This is a text file, not a picture at all.\n";

  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    std::string want;  // the line behind "PATH: "
    int exitCode;      // 1 when the file is not valid or its info fails
  };
  const Case cases[] = {
      {"rgb16.dib", header(5, 3, 16, 0),
       "not valid (depth 16 bits (the module reads 1, 4, 8 and 24)), "
       "width 5, height 3, depth 16, GETBITMAPINFO: success",
       1},
      {"notes.txt", std::vector<std::uint8_t>(text.begin(), text.end()),
       "not valid (depth 26144 bits (the module reads 1, 4, 8 and 24)), "
       "width 26912, height 8289, depth 26144, "
       "GETBITMAPINFO: success",
       1},
      {"picture.bmp", bmp,
       "not valid (starts with a bitmap file header (a .bmp file, not a "
       "packed DIB)), width 0, height 0, depth 40, "
       "GETBITMAPINFO: success",
       1},
      {"empty.dib",
       {},
       "not valid (shorter than the 40-byte header (0 bytes)), width 0, "
       "height 0, depth 0, GETBITMAPINFO: success",
       1},
      {"zero-width.dib", header(0, 3, 8, 0),
       "not valid (width 0), width 0, height 3, depth 8, "
       "GETBITMAPINFO: success",
       1},
      {"rle4-on-8.dib", header(6, 2, 8, 2),
       "valid, width 6, height 2, depth 8, GETBITMAPINFO: the compression "
       "does not fit an 8-bit image (-527)",
       1},
      {"rle8-on-4.dib", header(6, 2, 4, 1),
       "valid, width 6, height 2, depth 8, GETBITMAPINFO: the compression "
       "does not fit a 4-bit image (-528)",
       1},
      {"rle8-on-24.dib", header(6, 2, 24, 1),
       "valid, width 6, height 2, depth 24, GETBITMAPINFO: the compression "
       "does not fit the image's depth (-529)",
       1},
      {"top-down.dib", header(6, -100, 1, 0),
       "valid, width 6, height -100, depth 1, GETBITMAPINFO: success", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.Write(c.name, c.bytes);
    const RunResult r = Dibtool({"info", path});
    EXPECT_EQ(r.exitCode, c.exitCode);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(Lines(r.out), std::vector<std::string>{path + ": " + c.want});
  }
}

TEST(Info, MissingFileGetsAMessageAndTheOthersTheirLines) {
  test::TempDir dir;
  const std::string missing = (dir.path() / "missing.dib").string();
  const std::string folder = (dir.path() / "folder.dib").string();
  std::filesystem::create_directory(folder);
  const auto& first = samples::AllSamples().front();
  const auto& last = samples::AllSamples().back();
  const std::string firstPath = CopySample(dir, first);
  const std::string lastPath = CopySample(dir, last);
  const RunResult r = Dibtool({"info", firstPath, missing, folder, lastPath});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(Lines(r.err),
            (std::vector<std::string>{
                "dibtool: " + missing +
                    ": cannot open: No such file or "
                    "directory",
                "dibtool: " + folder + ": cannot read: it is a directory"}));
  EXPECT_EQ(Lines(r.out),
            (std::vector<std::string>{
                ValidLine(firstPath, first.width, first.height, 1),
                ValidLine(lastPath, last.width, last.height, 24)}));
}

TEST(Usage, HelpAndMistakes) {
  struct Case {
    std::vector<std::string> args;
    int exitCode;
    std::string outStart;  // what stdout begins with
    std::string errStart;  // what stderr begins with
  };
  const Case cases[] = {
      {{"--help"}, 0, "usage: dibtool [--module PATH] COMMAND", ""},
      {{"-h"}, 0, "usage: dibtool [--module PATH] COMMAND", ""},
      {{"info", "--help"}, 0, "usage: dibtool info FILE...", ""},
      {{"topng", "--help"}, 0, "usage: dibtool topng IN.dib OUT.png", ""},
      {{}, 2, "", "dibtool: no command given\n\nusage: dibtool"},
      {{"frobnicate"}, 2, "", "dibtool: unknown command frobnicate"},
      {{"info"}, 2, "", "dibtool: info needs a file"},
      {{"topng", "only-one.dib"}, 2, "", "dibtool: topng takes IN.dib"},
      {{"topng", "a.dib", "b.png", "c.png"},
       2,
       "",
       "dibtool: topng takes IN.dib"},
      {{"topng", "-o"}, 2, "", "dibtool: -o needs a folder"},
      {{"topng", "-o", "dir"}, 2, "", "dibtool: topng -o DIR needs files"},
      {{"topng", "-x", "a", "b"}, 2, "", "dibtool: unknown option -x"},
  };
  for (const Case& c : cases) {
    std::string joined;
    for (const auto& a : c.args)
      joined += a + " ";
    SCOPED_TRACE(joined);
    const RunResult r = Dibtool(c.args);
    EXPECT_EQ(r.exitCode, c.exitCode);
    EXPECT_EQ(r.out.substr(0, c.outStart.size()), c.outStart);
    if (c.outStart.empty()) {
      EXPECT_EQ(r.out, "");
    }
    EXPECT_EQ(r.err.substr(0, c.errStart.size()), c.errStart);
    if (c.errStart.empty()) {
      EXPECT_EQ(r.err, "");
    }
  }
}

TEST(Usage, ModuleIsFoundByOptionEnvironmentOrNextToTheTool) {
  test::TempDir dir;
  const std::string sample = CopySample(dir, samples::AllSamples().front());
  const std::string nowhere = "/nonexistent/libdib.so";
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> env;
    int exitCode;
    std::string err;  // the start of stderr
  };
  const Case cases[] = {
      {"next to the tool", {"info", sample}, {"DIB_MODULE="}, 0, ""},
      {"from the environment",
       {"info", sample},
       {"DIB_MODULE=" + kModule},
       0,
       ""},
      {"environment names no module",
       {"info", sample},
       {"DIB_MODULE=" + nowhere},
       2,
       "dibtool: cannot load the module " + nowhere + ": "},
      {"option names no module",
       {"--module", nowhere, "info", sample},
       {"DIB_MODULE=" + kModule},
       2,
       "dibtool: cannot load the module " + nowhere + ": "},
      {"option wins over the environment",
       {"info", "--module=" + kModule, sample},
       {"DIB_MODULE=" + nowhere},
       0,
       ""},
      {"a library without the exports",
       {"--module", kWinkernel, "info", sample},
       {},
       2,
       "dibtool: " + kWinkernel + ": the module has no export LibMain"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult r = Dibtool(c.args, c.env);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    EXPECT_EQ(r.err.substr(0, c.err.size()), c.err);
    if (c.err.empty()) {
      EXPECT_EQ(r.err, "");
    }
  }
}

// A dibtool with no module beside it (as installed) loads the module by
// its soname through the library search path.
TEST(Usage, WithoutAModuleBesideItTheToolSearchesTheLibraryPath) {
  test::TempDir dir;
  const auto tool = dir.path() / "dibtool";
  std::filesystem::copy_file(kDibtool, tool);
  const std::string sample = CopySample(dir, samples::AllSamples().front());
  const std::string moduleDir =
      std::filesystem::path(kModule).parent_path().string();

  const RunResult found =
      RunProgram({tool.string(), "info", sample},
                 {"DIB_MODULE=", "LD_LIBRARY_PATH=" + moduleDir});
  EXPECT_EQ(found.exitCode, 0) << found.err;

  const RunResult missing = RunProgram({tool.string(), "info", sample},
                                       {"DIB_MODULE=", "LD_LIBRARY_PATH="});
  EXPECT_EQ(missing.exitCode, 2);
  EXPECT_EQ(missing.err.rfind("dibtool: cannot load the module libdib.so", 0),
            0u)
      << missing.err;
}

}  // namespace
}  // namespace dib::e2e
