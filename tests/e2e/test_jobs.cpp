// topng -j N: files converted N at once give the outputs of one worker,
// byte for byte, and the same messages in the same order: notes, failures,
// an output name taken by an earlier file, a skipped file (-n) and the
// summary, over more files than one sync group holds.
#include <gtest/gtest.h>

#include <map>

#include "e2e.h"
#include "tests/support/dib_builder.h"

namespace dib::e2e {
namespace {

// Every file below dir, by its path relative to dir.
std::map<std::string, std::vector<std::uint8_t>> Tree(
    const std::filesystem::path& dir) {
  std::map<std::string, std::vector<std::uint8_t>> files;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
    if (e.is_regular_file())
      files[e.path().lexically_relative(dir).string()] = ReadBytes(e.path());
  return files;
}

std::string Replaced(std::string text,
                     const std::string& from,
                     const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

TEST(Jobs, ManyWorkersGiveTheFilesAndMessagesOfOne) {
  test::TempDir in;
  std::vector<std::string> files = CopySamples(in);
  for (int i = 0; i < 70; ++i) {
    const auto bits = static_cast<std::uint16_t>(i % 2 == 0 ? 8 : 24);
    files.push_back(in.Write("small" + std::to_string(i) + ".dib",
                             test::DibBuilder(17 + i, 9, bits)
                                 .Pixels([i](std::int64_t x, std::int64_t y) {
                                   return static_cast<std::uint32_t>(
                                       (x * 31 + y * 7 + i) * 2654435761u);
                                 })
                                 .Bytes()));
    if (i == 20)
      files.push_back(in.Write("broken.dib", {'n', 'o', 't', ' ', 'a'}));
    if (i == 40) {
      // The same output name as small40, from another folder: refused.
      std::filesystem::create_directory(in.path() / "again");
      files.push_back(
          in.Write("again/small40.dib", test::DibBuilder(3, 3, 24).Bytes()));
    }
  }
  // A BMP file header in front: converted, with a note.
  std::vector<std::uint8_t> bmp = test::DibBuilder(6, 4, 24).Bytes();
  const std::uint32_t size = static_cast<std::uint32_t>(bmp.size() + 14);
  const std::uint8_t head[14] = {'B',
                                 'M',
                                 static_cast<std::uint8_t>(size),
                                 static_cast<std::uint8_t>(size >> 8),
                                 0,
                                 0,
                                 0,
                                 0,
                                 0,
                                 0,
                                 54,
                                 0,
                                 0,
                                 0};
  bmp.insert(bmp.begin(), head, head + 14);
  files.push_back(in.Write("framed.bmp", bmp));

  test::TempDir work;
  std::map<int, RunResult> runs;
  for (const int jobs : {1, 4}) {
    SCOPED_TRACE(jobs);
    const auto out = work.path() / ("out" + std::to_string(jobs));
    std::filesystem::create_directory(out);
    // An output that exists, skipped by -n.
    std::ofstream(out / "small5.png") << "kept";
    std::vector<std::string> args = {
        "topng", "-v", "-n", "-j", std::to_string(jobs), "-o", out.string()};
    args.insert(args.end(), files.begin(), files.end());
    runs[jobs] = Dibtool(args);
    EXPECT_EQ(runs[jobs].exitCode, 1) << runs[jobs].err;
  }
  const std::string one = (work.path() / "out1").string();
  const std::string four = (work.path() / "out4").string();
  EXPECT_EQ(Replaced(runs[4].out, four, one), runs[1].out);
  EXPECT_EQ(Replaced(runs[4].err, four, one), runs[1].err);
  EXPECT_NE(runs[1].err.find("broken.dib"), std::string::npos);
  EXPECT_NE(runs[1].err.find("already made from"), std::string::npos);
  EXPECT_NE(runs[1].err.find("framed.bmp"), std::string::npos);
  EXPECT_NE(runs[1].out.find("skipped"), std::string::npos);
  const auto made = Tree(work.path() / "out1");
  EXPECT_EQ(made.size(), files.size() - 2);  // all but the broken and again
  EXPECT_TRUE(Tree(work.path() / "out4") == made) << "the outputs differ";
}

TEST(Jobs, BadValuesAreUsageErrors) {
  test::TempDir dir;
  const std::string in = CopySample(dir, samples::AllSamples()[0]);
  const std::string out = (dir.path() / "out.png").string();
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const Case cases[] = {
      {{"topng", "-j", "0", "-o", out, in},
       "-j needs a number from 1 to 256, not '0'"},
      {{"topng", "-j", "257", "-o", out, in},
       "-j needs a number from 1 to 256, not '257'"},
      {{"topng", "--jobs=2x", "-o", out, in},
       "-j needs a number from 1 to 256, not '2x'"},
      {{"topng", "-j", "2", in, out}, "-j goes with topng -o DIR"},
      {{"info", "-j", "2", in}, "-j is an option of topng, not of info"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    const RunResult r = Dibtool(c.args);
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.err, "dibtool: " + c.message + "\nTry 'dibtool --help'.\n");
    EXPECT_FALSE(std::filesystem::exists(out));
  }
}

}  // namespace
}  // namespace dib::e2e
