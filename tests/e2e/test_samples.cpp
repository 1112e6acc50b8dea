// The samples: samples/ holds exactly what make_samples writes, and dibtool
// turns each into a PNG that shows the picture the generator drew.
#include <gtest/gtest.h>

#include <set>

#include "e2e.h"
#include "png_read.h"

namespace dib::e2e {
namespace {

// Takes only the last path component of each entry directly in dir, without descending. A set
// makes the comparison independent of the order in which the directory is listed, which is
// unspecified.
std::set<std::string> Names(const std::filesystem::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    names.insert(entry.path().filename().string());
  return names;
}

// Runs the generator into an empty temporary folder and compares names first, then bytes. Since
// whole sets are compared, a stray file in samples/ fails the test just as a missing one does.
TEST(Samples, CommittedFilesAreExactlyWhatTheGeneratorWrites) {
  test::TempDir dir;
  const RunResult r = RunProgram({kMakeSamples, dir.path().string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;

  std::set<std::string> listed;
  for (const auto& s : samples::AllSamples())
    listed.insert(s.name);
  EXPECT_EQ(Names(dir.path()), listed);
  EXPECT_EQ(Names(kSamplesDir), listed)
      << "samples/ differs from the generator's list; rerun make_samples";
  for (const auto& s : samples::AllSamples()) {
    SCOPED_TRACE(s.name);
    EXPECT_EQ(ReadBytes(kSamplesDir / s.name), ReadBytes(dir.path() / s.name))
        << "samples/ is stale; rerun make_samples";
  }
}

// Every pixel of the PNG against the drawing; reports the first that
// differs.
void ExpectPicture(const samples::Sample& s, const std::string& png) {
  const PngFile file = ReadPng(png);
  // ASSERT leaves only this helper, so the calling test goes on with its next sample. The size has
  // to match before the loops below, which take their bounds from the sample and index the decoded
  // picture with them.
  ASSERT_TRUE(file.ok) << file.error;
  ASSERT_EQ(file.width, static_cast<std::uint32_t>(s.width));
  ASSERT_EQ(file.height, static_cast<std::uint32_t>(s.height));
  if (s.bits <= 8) {
    EXPECT_EQ(file.colourType, PNG_COLOR_TYPE_PALETTE);
    EXPECT_EQ(file.bitDepth, s.bits);
  } else {
    // PNG counts bit depth per channel, so a 24-bit sample gives 8 here, while a palette picture
    // keeps the sample's own 1, 4 or 8.
    EXPECT_EQ(file.colourType, PNG_COLOR_TYPE_RGB);
    EXPECT_EQ(file.bitDepth, 8);
  }
  for (int y = 0; y < s.height; ++y) {
    for (int x = 0; x < s.width; ++x) {
      const samples::Rgb want = samples::ColourAt(s, x, y);
      const std::uint32_t have = file.Pixel(static_cast<std::uint32_t>(x),
                                            static_cast<std::uint32_t>(y));
      const std::uint32_t wantPacked =
          samples::art::Pack(want.r, want.g, want.b);
      if (have != wantPacked) {
        ADD_FAILURE() << "pixel (" << x << ", " << y << "): have 0x" << std::hex
                      << have << ", want 0x" << wantPacked;
        // One wrong pixel is enough: a shifted picture would otherwise add a failure for nearly
        // each of its pixels.
        return;
      }
    }
  }
}

TEST(Samples, RoundTripGivesThePixelsTheGeneratorDrew) {
  test::TempDir in;
  test::TempDir out;
  std::vector<std::string> args = {"topng", "-o", out.path().string()};
  for (const std::string& copy : CopySamples(in))
    args.push_back(copy);
  const RunResult r = Dibtool(args);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // stderr is not a terminal here: no progress bar, and no file failed.
  EXPECT_EQ(r.err, "");
  // The count is spelled out, so adding or removing a sample means changing this text too.
  EXPECT_EQ(r.out, "dibtool: converted 12 of 12 files into " +
                       out.path().string() + "\n");
  for (const auto& s : samples::AllSamples()) {
    SCOPED_TRACE(s.name);
    ExpectPicture(s, PngFor(out.path(), s.name));
  }
}

TEST(Samples, SingleConversionWritesWhatTheBatchWrites) {
  test::TempDir in;
  test::TempDir out;
  const auto& samples = samples::AllSamples();
  const std::vector<std::string> copies = CopySamples(in);
  std::vector<std::string> batch = {"topng", "-o",
                                    (out.path() / "batch").string()};
  batch.insert(batch.end(), copies.begin(), copies.end());
  ASSERT_EQ(Dibtool(batch).exitCode, 0);
  // copies[i] is taken to be the copy of samples[i], so CopySamples must keep the order of
  // AllSamples.
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const auto& s = samples[i];
    SCOPED_TRACE(s.name);
    // The same name serves each round, so from the second sample on the tool also replaces its own
    // earlier PNG.
    const std::string single = (out.path() / "single.png").string();
    const RunResult r = Dibtool({"topng", copies[i], single});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(ReadBytes(single),
              ReadBytes(PngFor(out.path() / "batch", s.name)));
  }
}

}  // namespace
}  // namespace dib::e2e
