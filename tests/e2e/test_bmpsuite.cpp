// dibtool over the public BMP test suite's files (../shared/bmpsuite, when
// it is there): real input that no one here wrote. Nothing crashes, every
// file either converts or gets its one-line reason, every file the suite
// calls good converts, and files the suite made as the same picture in
// another shape (RLE, top-down, longer headers, 32-bit, a file header,
// the fax code) convert to exactly the pixels of the plain one. Each file
// converts or is refused as listed, and the shapes no other reader here
// reads whole show their twins.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>

#include "e2e.h"
#include "format/le.h"
#include "png_read.h"
#include "tests/support/corpus.h"

namespace dib::e2e {
namespace {

using Bytes = std::vector<std::uint8_t>;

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

std::string Name(const std::string& path) {
  return std::filesystem::path(path).filename().string();
}

// The tests run dibtool on copies in suite_, in the order of the suite's
// names: other tests read the suite at the same time.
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
  std::string Path(const std::string& name) const {
    return (suite_.path() / name).string();
  }
  test::TempDir suite_;
  std::vector<std::string> files_;
};

TEST_F(BmpSuite, EveryFileConvertsOrGetsOneReason) {
  test::TempDir out;
  std::vector<std::string> args = {"topng", "-o", out.path().string()};
  args.insert(args.end(), files_.begin(), files_.end());
  const RunResult r = Dibtool(args);
  ASSERT_EQ(r.signal, 0) << r.err;
  ASSERT_TRUE(r.exitCode == 0 || r.exitCode == 1) << r.err;

  // What stderr says of each file: the reason it failed, or, marked as a
  // note, what converting it changed.
  std::map<std::string, std::vector<std::string>> said;
  std::map<std::string, bool> noted;
  for (const std::string& line : Lines(r.err)) {
    bool named = false;
    for (const std::string& f : files_) {
      for (const bool note : {false, true}) {
        const std::string head =
            std::string(note ? "dibtool: note: " : "dibtool: ") + f + ": ";
        if (line.rfind(head, 0) == 0) {
          said[f].push_back(line.substr(head.size()));
          noted[f] = note;
          named = true;
        }
      }
    }
    EXPECT_TRUE(named) << "a message that names no file: " << line;
  }
  for (const std::string& f : files_) {
    SCOPED_TRACE(Name(f));
    const std::string png = PngFor(out.path(), f);
    const bool made = std::filesystem::exists(png);
    const auto& lines = said[f];
    EXPECT_LE(lines.size(), 1u) << "more than one message";
    if (made) {
      EXPECT_TRUE(ReadPng(png).ok) << "a PNG that does not read back";
      EXPECT_TRUE(lines.empty() || noted[f]) << "a failure for a file made";
    } else {
      EXPECT_EQ(lines.size(), 1u) << "neither a PNG nor a reason";
      EXPECT_FALSE(noted[f]) << "a refusal marked as a note";
    }
    // The suite's good files all convert.
    if (Name(f).rfind("g-", 0) == 0) {
      EXPECT_TRUE(made) << (lines.empty() ? "" : lines.front());
    }
  }
}

// Files the suite drew as one picture in different shapes, with the plain
// packed DIB of that picture first: each converts to exactly its pixels.
TEST_F(BmpSuite, TheSamePictureInOtherShapesGivesTheSamePixels) {
  const std::vector<std::vector<std::string>> groups = {
      {"g-pal8.dib", "g-pal8rle.dib", "g-pal8topdown.dib", "g-pal8v4.dib",
       "g-pal8v5.dib", "g-pal8os2.dib", "g-pal8-0.dib"},
      {"g-pal4.dib", "g-pal4rle.dib"},
      {"g-pal1.dib", "g-pal1-whole.bmp", "q-pal1huffmsb.dib"},
      {"g-rgb24.dib", "g-rgb32.dib", "g-rgb32bf.dib", "g-rgb24pal.dib"},
  };
  test::TempDir out;
  for (const auto& group : groups) {
    const std::string first = Path(group.front());
    const std::string firstPng = (out.path() / "first.png").string();
    const RunResult plain = Dibtool({"topng", first, firstPng});
    ASSERT_EQ(plain.exitCode, 0) << plain.err;
    const PngFile want = ReadPng(firstPng);
    ASSERT_TRUE(want.ok) << want.error;
    for (std::size_t i = 1; i < group.size(); ++i) {
      SCOPED_TRACE(group[i]);
      const std::string png = (out.path() / "other.png").string();
      const RunResult r = Dibtool({"topng", Path(group[i]), png});
      ASSERT_EQ(r.exitCode, 0) << r.err;
      const PngFile have = ReadPng(png);
      ASSERT_TRUE(have.ok) << have.error;
      EXPECT_EQ(have.width, want.width);
      EXPECT_EQ(have.height, want.height);
      EXPECT_TRUE(have.rgb == want.rgb) << "other pixels than " << group[0];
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

// Every file of the suite, converted or refused, and why a refused one is:
// the reasons a careful reader gives too.
TEST_F(BmpSuite, EachFileConvertsOrIsRefusedAsListed) {
  const std::map<std::string, const char*> refused = {
      {"b-badbitcount.dib", "a bit count of 30000"},
      {"b-badheadersize.dib", "an info header of 66 bytes"},
      {"b-badpalettesize.dib", "a colour table of 305402420 entries"},
      {"b-badwidth.dib", "width -127 (negative)"},
      {"b-reallybig.dib", "a 3000000 x 2000000 picture"},
      {"b-shortfile.dib", "rows missing"},
      {"x-ba-bm.dib", "rows missing"},
  };
  test::TempDir out;
  std::vector<std::string> args = {"topng", "-o", out.path().string()};
  args.insert(args.end(), files_.begin(), files_.end());
  const RunResult r = Dibtool(args);
  ASSERT_EQ(r.signal, 0) << r.err;
  for (const std::string& f : files_) {
    SCOPED_TRACE(Name(f));
    const auto it = refused.find(Name(f));
    EXPECT_EQ(std::filesystem::exists(PngFor(out.path(), f)),
              it == refused.end());
    if (it != refused.end()) {
      EXPECT_NE(r.err.find("dibtool: " + f + ": " + it->second),
                std::string::npos)
          << r.err;
    }
  }
}

// The PNG inside q-rgb24png.dib comes out byte for byte; the 64-bit file
// is the 32-bit one with alpha within the rounding of 16-bit linear
// channels (1); the JPEG inside q-rgb24jpeg.dib is what Pillow decodes of
// the same stream.
TEST_F(BmpSuite, TheLastShapesShowTheirTwins) {
  if (files_.empty())
    return;
  test::TempDir out;
  auto convert = [&](const std::string& name) {
    std::string png = (out.path() / (name + ".png")).string();
    const RunResult r = Dibtool({"topng", Path(name), png});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return png;
  };
  {
    const Bytes file = ReadBytes(Path("q-rgb24png.dib"));
    const std::uint32_t size = format::Le32(file.data() + 20);  // biSizeImage
    const Bytes stream(file.begin() + 124, file.begin() + 124 + size);
    EXPECT_EQ(ReadBytes(convert("q-rgb24png.dib")), stream);
  }
  {
    const PngFile wide = ReadPng(convert("q-rgba64.dib"));
    const PngFile twin = ReadPng(convert("q-rgba32abf.dib"));
    ASSERT_TRUE(wide.ok && twin.ok) << wide.error << twin.error;
    ASSERT_EQ(wide.rgb.size(), twin.rgb.size());
    int largest = 0;
    for (std::size_t i = 0; i < wide.rgb.size(); ++i)
      largest = std::max(largest, std::abs(wide.rgb[i] - twin.rgb[i]));
    for (std::size_t i = 0; i < wide.alpha.size(); ++i)
      largest = std::max(largest, std::abs(wide.alpha[i] - twin.alpha[i]));
    EXPECT_LE(largest, 1);
    EXPECT_EQ(wide.colourType, 6);
  }
  {
    const Bytes file = ReadBytes(Path("q-rgb24jpeg.dib"));
    const std::uint32_t size = format::Le32(file.data() + 20);  // biSizeImage
    const std::string jpeg = out.Write(
        "stream.jpg", Bytes(file.begin() + 124, file.begin() + 124 + size));
    const std::string raw = (out.path() / "stream.rgb").string();
    // Pillow's JPEG reader writes the stream's pixels as raw RGB.
    const std::string script =
        "import sys\nfrom PIL import Image\n"
        "open(sys.argv[2], 'wb').write("
        "Image.open(sys.argv[1]).convert('RGB').tobytes())";
    const RunResult pil =
        RunProgram({"/usr/bin/python3", "-c", script, jpeg, raw});
    if (pil.exitCode != 0) {
      test::CorpusMissing(
          "Pillow did not decode the JPEG stream (install "
          "python3-pil): " +
          pil.err);
      return;
    }
    const PngFile have = ReadPng(convert("q-rgb24jpeg.dib"));
    ASSERT_TRUE(have.ok) << have.error;
    EXPECT_TRUE(have.rgb == ReadBytes(raw)) << "other pixels than Pillow's";
  }
}

}  // namespace
}  // namespace dib::e2e
