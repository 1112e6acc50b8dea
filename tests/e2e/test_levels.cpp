// topng's compression options: every level and thread count gives the
// same pixels; the aliases give the same bytes as the levels they stand
// for; the thread count changes no byte; bad values are usage errors.
#include <gtest/gtest.h>

#include <map>

#include "e2e.h"
#include "png_read.h"

namespace dib::e2e {
namespace {

TEST(Levels, EveryLevelGivesThePixelsAndAliasesTheirBytes) {
  test::TempDir in;
  test::TempDir out;
  const std::vector<std::string> copies = CopySamples(in);
  const std::vector<std::vector<std::string>> choices = {
      {},         {"--level=0"},   {"-1"},          {"--fast"},
      {"-3"},     {"--level=3"},   {"-6"},          {"-9"},
      {"--best"}, {"--threads=1"}, {"--threads=3"}, {"-9", "-2"},
      {"-2"}};
  // Each choice's files, by sample.
  std::map<std::string, std::vector<std::vector<std::uint8_t>>> made;
  for (const auto& choice : choices) {
    std::string name = "default";
    for (const std::string& c : choice)
      name += c;
    SCOPED_TRACE(name);
    std::vector<std::string> args = {"topng", "-q"};
    args.insert(args.end(), choice.begin(), choice.end());
    args.insert(args.end(), {"-o", (out.path() / name).string()});
    args.insert(args.end(), copies.begin(), copies.end());
    const RunResult r = Dibtool(args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    for (const std::string& copy : copies)
      made[name].push_back(ReadBytes(PngFor(out.path() / name, copy)));
  }
  const auto& samples = samples::AllSamples();
  for (std::size_t i = 0; i < samples.size(); ++i) {
    SCOPED_TRACE(samples[i].name);
    // Test Samples.RoundTrip checks the default's pixels against the
    // drawing; every other choice must decode to the same.
    const PngFile want = ReadPng(PngFor(out.path() / "default", copies[i]));
    ASSERT_TRUE(want.ok) << want.error;
    for (const auto& [name, files] : made) {
      SCOPED_TRACE(name);
      const PngFile have = ReadPng(PngFor(out.path() / name, copies[i]));
      ASSERT_TRUE(have.ok) << have.error;
      EXPECT_EQ(have.width, want.width);
      EXPECT_EQ(have.height, want.height);
      EXPECT_EQ(have.colourType, want.colourType);
      EXPECT_EQ(have.bitDepth, want.bitDepth);
      EXPECT_TRUE(have.rgb == want.rgb) << "the pixels differ";
    }
    const auto same = [&](const char* a, const char* b) {
      EXPECT_TRUE(made[a][i] == made[b][i]) << a << " and " << b << " differ";
    };
    same("default", "default-6");
    same("default", "default--threads=1");
    same("default", "default--threads=3");
    same("default-1", "default--fast");
    same("default-9", "default--best");
    same("default-2", "default-9-2");  // the last level given counts
    same("default-3", "default--level=3");
    // Stored rows take more room than the pixels; the levels above it
    // take less.
    const std::size_t raw = static_cast<std::size_t>(samples[i].width) *
                            static_cast<std::size_t>(samples[i].height) *
                            samples[i].bits / 8;
    EXPECT_GE(made["default--level=0"][i].size(), raw);
    EXPECT_LT(made["default-1"][i].size(), made["default--level=0"][i].size());
    EXPECT_LE(made["default-9"][i].size(), made["default-1"][i].size());
  }
}

TEST(Levels, BadValuesAreUsageErrors) {
  test::TempDir dir;
  const std::string in = CopySample(dir, samples::AllSamples()[0]);
  const std::string out = (dir.path() / "out.png").string();
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const std::string threads = "--threads needs a number from 1 to 4096, not ";
  const Case cases[] = {
      {{"topng", "--threads=0", in, out}, threads + "'0'"},
      {{"topng", "--threads=", in, out}, threads + "''"},
      {{"topng", "--threads=-2", in, out}, threads + "'-2'"},
      {{"topng", "--threads=3x", in, out}, threads + "'3x'"},
      {{"topng", "--threads=4097", in, out}, threads + "'4097'"},
      {{"topng", "--threads=99999999999999999999", in, out},
       threads + "'99999999999999999999'"},
      {{"topng", "--level=10", in, out},
       "--level needs a number from 0 to 9, not '10'"},
      {{"topng", "--level=", in, out},
       "--level needs a number from 0 to 9, not ''"},
      {{"topng", "--level=x", in, out},
       "--level needs a number from 0 to 9, not 'x'"},
      // -0 is --null, as in xargs: a level 0 is --level=0.
      {{"topng", "-0", in, out}, "-0 goes with --files-from"},
      {{"info", "-5", in},
       "levels and --threads are options of topng and extract, not of info"},
      {{"info", "--threads=2", in},
       "levels and --threads are options of topng and extract, not of info"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[1]);
    const RunResult r = Dibtool(c.args);
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.err, "dibtool: " + c.message + "\nTry 'dibtool --help'.\n");
    EXPECT_FALSE(std::filesystem::exists(out));
  }
}

}  // namespace
}  // namespace dib::e2e
