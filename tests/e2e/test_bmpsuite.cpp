// dibtool over the public BMP test suite's files (../shared/bmpsuite, when
// it is there): real input that no one here wrote. Nothing crashes, every
// file either converts or gets its message, and the files the suite calls
// good and plain convert while the others are refused for the right reason.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "e2e.h"
#include "png_read.h"
#include "tests/support/corpus.h"

namespace dib::e2e {
namespace {

std::vector<std::string> SuiteFiles() {
  std::vector<std::string> files;
  std::error_code error;
  for (const auto& entry :
       std::filesystem::directory_iterator(DIB_BMPSUITE_DIR, error)) {
    const auto ext = entry.path().extension();
    if (ext == ".dib" || ext == ".bmp")
      files.push_back(entry.path().string());
  }
  std::sort(files.begin(), files.end());
  return files;
}

// dibtool opens each file exclusively and other tests open the same suite
// at the same time, so the tests run it on copies: files_ are the copies in
// suite_, in the order of the suite's names.
class BmpSuite : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::vector<std::string> originals = SuiteFiles();
    if (originals.empty()) {
      test::CorpusMissing(std::string("no bmpsuite files in ") +
                          DIB_BMPSUITE_DIR);
      return;
    }
    for (const std::string& f : originals) {
      const std::string copy = test::CopyIntoTempDir(suite_, f);
      ASSERT_NE(copy, "") << "cannot copy " << f;
      files_.push_back(copy);
    }
  }
  test::TempDir suite_;
  std::vector<std::string> files_;
};

TEST_F(BmpSuite, EveryFileConvertsOrGetsOneMessage) {
  test::TempDir out;
  std::vector<std::string> args = {"topng", "-o", out.path().string()};
  args.insert(args.end(), files_.begin(), files_.end());
  const RunResult r = Dibtool(args);
  ASSERT_EQ(r.signal, 0) << r.err;
  ASSERT_TRUE(r.exitCode == 0 || r.exitCode == 1) << r.err;

  // The reason given for each file that failed.
  std::map<std::string, std::string> reasons;
  for (const std::string& line : Lines(r.err)) {
    bool named = false;
    for (const std::string& f : files_) {
      const std::string head = "dibtool: " + f + ": ";
      if (line.rfind(head, 0) == 0) {
        EXPECT_EQ(reasons.count(f), 0u) << "two messages for " << f;
        reasons[f] = line.substr(head.size());
        named = true;
      }
    }
    EXPECT_TRUE(named) << "a message that names no file: " << line;
  }
  for (const std::string& f : files_) {
    SCOPED_TRACE(f);
    const std::string png = PngFor(out.path(), f);
    if (reasons.count(f) != 0) {
      EXPECT_FALSE(std::filesystem::exists(png));
    } else {
      EXPECT_TRUE(ReadPng(png).ok) << "neither a PNG nor a message";
    }
  }

  // Files whose verdict is clear from what the suite made them to be.
  const std::map<std::string, std::string> want = {
      {"g-pal1.dib", ""},
      {"g-pal4.dib", ""},
      {"g-pal8.dib", ""},
      {"g-rgb24.dib", ""},
      {"g-pal8rle.dib", "compressed (RLE8)"},
      {"g-pal4rle.dib", "compressed (RLE4)"},
      {"g-pal8topdown.dib", "top-down rows"},
      {"g-rgb16.dib", "not a DIB the module reads: depth 16 bits"},
      {"g-rgb32.dib", "not a DIB the module reads: depth 32 bits"},
      {"g-pal1-whole.bmp",
       "not a DIB the module reads: starts with a bitmap file header"},
      {"b-shortfile.dib", "truncated"},
  };
  for (const auto& [name, reason] : want) {
    SCOPED_TRACE(name);
    const std::string path = (suite_.path() / name).string();
    if (std::find(files_.begin(), files_.end(), path) == files_.end()) {
      ADD_FAILURE() << "the suite has no " << name;
      continue;
    }
    const auto it = reasons.find(path);
    if (reason.empty()) {
      EXPECT_TRUE(it == reasons.end()) << it->second;
    } else {
      ASSERT_TRUE(it != reasons.end()) << "converted";
      EXPECT_EQ(it->second.rfind(reason, 0), 0u) << it->second;
    }
  }
}

TEST_F(BmpSuite, InfoGivesEveryFileOneLine) {
  std::vector<std::string> args = {"info"};
  args.insert(args.end(), files_.begin(), files_.end());
  const RunResult r = Dibtool(args);
  ASSERT_EQ(r.signal, 0) << r.err;
  ASSERT_TRUE(r.exitCode == 0 || r.exitCode == 1) << r.err;
  std::vector<std::string> lines = Lines(r.out);
  const std::vector<std::string> errors = Lines(r.err);
  lines.insert(lines.end(), errors.begin(), errors.end());
  EXPECT_EQ(lines.size(), files_.size());
  for (const std::string& f : files_) {
    SCOPED_TRACE(f);
    const auto named = std::count_if(
        lines.begin(), lines.end(), [&f](const std::string& line) {
          return line.rfind(f + ": ", 0) == 0 ||
                 line.rfind("dibtool: " + f + ": ", 0) == 0;
        });
    EXPECT_EQ(named, 1);
  }
}

}  // namespace
}  // namespace dib::e2e
