// The public BMP test suite's files (../shared/bmpsuite), real input no one
// here wrote: every file is either normalised into a DIB the module reads
// or refused with a reason, and what is converted is compared pixel for
// pixel, through the module's exports, with an independent reader
// (pil_oracle.py, Pillow). Every disagreement is listed below with the
// reason it is ours; a file Pillow does not decode is compared with a file
// of the suite that holds the same picture where there is one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

#include "normalise_test.h"

namespace dib::test {
namespace {

namespace fs = std::filesystem;

bool InCi() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::string(ci) == "true";
}

struct Reference {
  bool decoded = false;
  std::string error;  // Pillow's message when it does not decode the file
  int width = 0;
  int height = 0;
  std::string mode;
  Bytes rgba;  // top row first
  std::size_t At(int x, int y) const {
    return static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
           static_cast<std::size_t>(x);
  }
  std::uint32_t Rgb(int x, int y) const {
    const std::uint8_t* p = rgba.data() + 4 * At(x, y);
    return std::uint32_t{p[0]} << 16 | std::uint32_t{p[1]} << 8 | p[2];
  }
  std::uint8_t Alpha(int x, int y) const { return rgba[4 * At(x, y) + 3]; }
};

Reference LoadReference(const fs::path& dir, const std::string& name) {
  Reference r;
  std::ifstream err(dir / (name + ".err"));
  if (err) {
    std::getline(err, r.error);
    return r;
  }
  std::ifstream in(dir / (name + ".rgba"), std::ios::binary);
  std::string line;
  if (!std::getline(in, line)) {
    r.error = "no reference written";
    return r;
  }
  std::istringstream(line) >> r.width >> r.height >> r.mode;
  r.rgba.assign(std::istreambuf_iterator<char>(in),
                std::istreambuf_iterator<char>());
  r.decoded = r.rgba.size() == 4 * static_cast<std::size_t>(r.width) *
                                   static_cast<std::size_t>(r.height);
  return r;
}

// Runs the oracle over the suite into dir; "" or why it could not.
std::string RunOracle(const fs::path& dir) {
  for (const char* python : {"/usr/bin/python3", "python3"}) {
    const std::string command = std::string(python) + " " + DIB_PIL_ORACLE +
                                " " + DIB_BMPSUITE_DIR + " " + dir.string() +
                                " >" + (dir / "oracle.log").string() + " 2>&1";
    if (std::system(command.c_str()) == 0)
      return "";
  }
  std::ifstream log(dir / "oracle.log");
  return std::string(std::istreambuf_iterator<char>(log),
                     std::istreambuf_iterator<char>());
}

enum class Oracle {
  kSame,      // Pillow decodes it to the same pixels
  kRounding,  // the same but for channels of fewer than 8 bits: Pillow
              // truncates v * 255 / max where we round, so they differ by 1
  kDiffers,   // Pillow decodes other pixels; `why` says why ours are right
  kRefuses,   // Pillow does not decode it
};

struct Verdict {
  const char* file;
  bool converted;
  Oracle oracle;
  // A file of the suite that holds the same picture and that Pillow
  // decodes, and how many of our pixels differ from Pillow's of it.
  const char* sibling = "";
  std::int64_t siblingDiffers = 0;
  const char* why = "";
};

// Pillow's RLE decoder reads the two bytes of a delta twice, and lets a
// delta or an absolute run go on into the next row.
constexpr const char* kPillowDelta =
    "Pillow misreads deltas; ours is the sibling but for the pixels the "
    "deltas skip, which are index 0";
constexpr const char* kClipped =
    "runs and deltas pass the row's end: Pillow carries them into the next "
    "row, here they are clipped at the row's end";

// What each file of the suite must give, and how it compares.
const Verdict kVerdicts[] = {
    {"b-badbitcount.dib", false, Oracle::kRefuses},
    {"b-badbitssize.dib", true, Oracle::kSame},
    {"b-baddens1.dib", true, Oracle::kSame},
    {"b-baddens2.dib", true, Oracle::kSame},
    {"b-badheadersize.dib", false, Oracle::kRefuses},
    {"b-badpalettesize.dib", false, Oracle::kRefuses},
    {"b-badplanes.dib", true, Oracle::kSame},
    {"b-badrle.dib", true, Oracle::kDiffers, "", 0, kClipped},
    {"b-badrle4.dib", true, Oracle::kDiffers, "", 0, kClipped},
    {"b-badrle4bis.dib", true, Oracle::kDiffers, "", 0, kClipped},
    {"b-badrle4ter.dib", true, Oracle::kDiffers, "", 0, kClipped},
    {"b-badrlebis.dib", true, Oracle::kDiffers, "", 0, kClipped},
    {"b-badrleter.dib", true, Oracle::kDiffers, "", 0, kClipped},
    {"b-badwidth.dib", false, Oracle::kRefuses},
    {"b-pal8badindex.dib", true, Oracle::kDiffers, "", 0,
     "indices past the 101 entries of the table: Pillow shows grey (i, i, "
     "i), here they are black"},
    {"b-reallybig.dib", false, Oracle::kRefuses},
    {"b-rletopdown.dib", true, Oracle::kSame},
    {"b-shortfile.dib", false, Oracle::kRefuses},
    {"g-pal1-whole.bmp", true, Oracle::kSame},
    {"g-pal1.dib", true, Oracle::kSame},
    {"g-pal1bg.dib", true, Oracle::kSame},
    {"g-pal1wb.dib", true, Oracle::kSame},
    {"g-pal4.dib", true, Oracle::kSame},
    {"g-pal4gs.dib", true, Oracle::kSame},
    {"g-pal4rle.dib", true, Oracle::kDiffers, "g-pal4.dib", 0,
     "Pillow reads an RLE4 absolute run of odd length one byte short"},
    {"g-pal8-0.dib", true, Oracle::kSame},
    {"g-pal8.dib", true, Oracle::kSame},
    {"g-pal8gs.dib", true, Oracle::kSame},
    {"g-pal8nonsquare.dib", true, Oracle::kSame},
    {"g-pal8os2.dib", true, Oracle::kSame},
    {"g-pal8rle.dib", true, Oracle::kSame},
    {"g-pal8topdown.dib", true, Oracle::kSame},
    {"g-pal8v4.dib", true, Oracle::kSame},
    {"g-pal8v5.dib", true, Oracle::kSame},
    {"g-pal8w124.dib", true, Oracle::kSame},
    {"g-pal8w125.dib", true, Oracle::kSame},
    {"g-pal8w126.dib", true, Oracle::kSame},
    {"g-rgb16-565.dib", true, Oracle::kRounding},
    {"g-rgb16.dib", true, Oracle::kRounding},
    {"g-rgb24.dib", true, Oracle::kSame},
    {"g-rgb24pal.dib", true, Oracle::kDiffers, "g-rgb24.dib", 0,
     "Pillow reads a packed DIB's 24-bit rows from behind the header, over "
     "its colour table"},
    {"g-rgb32.dib", true, Oracle::kSame},
    {"g-rgb32bf.dib", true, Oracle::kRefuses, "g-rgb24.dib", 0},
    {"q-pal1huffmsb.dib", true, Oracle::kRefuses, "g-pal1.dib", 0},
    {"q-pal1p1.dib", true, Oracle::kSame},
    {"q-pal2.dib", true, Oracle::kRefuses},
    {"q-pal4rlecut.dib", true, Oracle::kDiffers, "g-pal4.dib", 1946,
     kPillowDelta},
    {"q-pal4rletrns.dib", true, Oracle::kDiffers, "g-pal4.dib", 416,
     kPillowDelta},
    {"q-pal8os2v2-16.dib", true, Oracle::kRefuses, "g-pal8.dib", 0},
    {"q-pal8os2v2-sz.dib", true, Oracle::kSame},
    {"q-pal8oversizepal.dib", true, Oracle::kRefuses, "g-pal8.dib", 0},
    {"q-pal8rlecut.dib", true, Oracle::kDiffers, "g-pal8.dib", 1745,
     kPillowDelta},
    {"q-pal8rletrns.dib", true, Oracle::kDiffers, "g-pal8.dib", 416,
     kPillowDelta},
    {"q-rgb24jpeg.dib", false, Oracle::kRefuses},
    {"q-rgb24largepal.dib", true, Oracle::kDiffers, "g-rgb24.dib", 0,
     "Pillow reads a packed DIB's 24-bit rows from behind the header, over "
     "its colour table"},
    {"q-rgb24lprof.dib", true, Oracle::kSame},
    {"q-rgb24png.dib", false, Oracle::kRefuses},
    // The suite drew this one in 151 colours, so that runs form.
    {"q-rgb24rle24.dib", true, Oracle::kRefuses, "g-rgb24.dib", 6860},
    {"q-rgba32abf.dib", true, Oracle::kRefuses},
    {"q-rgba64.dib", true, Oracle::kRefuses},
    {"x-ba-bm.dib", false, Oracle::kRefuses},
};

// Pixels of ours against a reference: how many differ in colour, by how
// much at most in one channel, and how many in alpha.
struct Comparison {
  std::int64_t colours = 0;
  int largest = 0;
  std::int64_t alphas = 0;
  std::string first;
};

Comparison Compare(const Converted& c, const Reference& ref, bool alpha) {
  Comparison cmp;
  for (int y = 0; y < ref.height; ++y) {
    for (int x = 0; x < ref.width; ++x) {
      const std::uint32_t have = c.view.Rgb(x, y);
      const std::uint32_t want = ref.Rgb(x, y);
      if (have != want) {
        if (++cmp.colours == 1)
          cmp.first = "(" + std::to_string(x) + ", " + std::to_string(y) +
                      "): have " + Hex(have) + ", want " + Hex(want);
        for (int shift = 0; shift < 24; shift += 8) {
          const int d = std::abs(static_cast<int>((have >> shift) & 255) -
                                 static_cast<int>((want >> shift) & 255));
          cmp.largest = std::max(cmp.largest, d);
        }
      }
      if (alpha) {
        const std::uint8_t a =
            c.n.alpha.empty() ? 255 : c.n.alpha[ref.At(x, y)];
        cmp.alphas += a != ref.Alpha(x, y) ? 1 : 0;
      }
    }
  }
  return cmp;
}

class NormaliseBmpSuite : public ::testing::Test {
 protected:
  void SetUp() override {
    std::error_code error;
    for (const auto& e : fs::directory_iterator(DIB_BMPSUITE_DIR, error)) {
      const auto ext = e.path().extension();
      if (ext == ".dib" || ext == ".bmp")
        files_.push_back(e.path().filename().string());
    }
    std::sort(files_.begin(), files_.end());
    if (files_.empty()) {
      if (InCi())
        FAIL() << "no bmpsuite files in " << DIB_BMPSUITE_DIR
               << ", and CI=true";
      GTEST_SKIP() << "no bmpsuite files in " << DIB_BMPSUITE_DIR;
    }
  }
  std::vector<std::string> files_;
};

TEST_F(NormaliseBmpSuite, EveryFileConvertsOrIsRefusedWithAReason) {
  std::map<std::string, const Verdict*> verdicts;
  for (const Verdict& v : kVerdicts)
    verdicts[v.file] = &v;
  for (const std::string& name : files_) {
    SCOPED_TRACE(name);
    const Converted c =
        Convert(ReadBytes(fs::path(DIB_BMPSUITE_DIR) / name), "suite");
    if (c.n.ok) {
      EXPECT_TRUE(c.view.ok()) << "handed over, the module refuses it";
      EXPECT_EQ(c.view.width, c.n.facts.width);
      EXPECT_EQ(c.view.height, std::abs(c.n.facts.height));
    } else {
      EXPECT_FALSE(c.n.reason.empty());
    }
    const auto it = verdicts.find(name);
    if (it == verdicts.end()) {
      ADD_FAILURE() << "no verdict for a file of the suite: "
                    << (c.n.ok ? "converted" : c.n.reason);
      continue;
    }
    EXPECT_EQ(c.n.ok, it->second->converted) << c.n.reason;
  }
  for (const Verdict& v : kVerdicts) {
    EXPECT_NE(std::find(files_.begin(), files_.end(), v.file), files_.end())
        << "the suite has no " << v.file;
  }
}

TEST_F(NormaliseBmpSuite, ConvertedFilesShowWhatAnIndependentReaderShows) {
  const TempDir references;
  const std::string failed = RunOracle(references.path());
  if (!failed.empty()) {
    if (InCi())
      FAIL() << "the reference reader did not run, and CI=true: " << failed;
    GTEST_SKIP() << "the reference reader did not run (install python3-pil "
                    "through scripts/deps.sh): "
                 << failed;
  }
  for (const Verdict& v : kVerdicts) {
    if (std::find(files_.begin(), files_.end(), v.file) == files_.end())
      continue;
    SCOPED_TRACE(v.file);
    const Converted c =
        Convert(ReadBytes(fs::path(DIB_BMPSUITE_DIR) / v.file), "suite");
    const Reference ref = LoadReference(references.path(), v.file);
    EXPECT_EQ(ref.decoded, v.oracle != Oracle::kRefuses)
        << "Pillow: " << (ref.decoded ? "decodes it now" : ref.error);
    if (!c.n.ok)
      continue;
    ASSERT_TRUE(c.view.ok());
    if (ref.decoded) {
      ASSERT_EQ(c.view.width, ref.width);
      ASSERT_EQ(c.view.height, ref.height);
      const bool alpha = ref.mode == "RGBA" || ref.mode == "LA";
      const Comparison cmp = Compare(c, ref, alpha);
      EXPECT_EQ(cmp.alphas, 0) << "alpha differs";
      if (v.oracle == Oracle::kRounding) {
        EXPECT_LE(cmp.largest, 1)
            << cmp.colours << " differ, first " << cmp.first;
        EXPECT_GT(cmp.colours, 0) << "no rounding difference left";
      } else if (v.oracle == Oracle::kDiffers) {
        EXPECT_GT(cmp.colours, 0) << "the same now: " << v.why;
      } else {
        EXPECT_EQ(cmp.colours, 0) << "first " << cmp.first;
      }
    }
    if (std::string(v.sibling).empty())
      continue;
    const Reference same = LoadReference(references.path(), v.sibling);
    ASSERT_TRUE(same.decoded) << v.sibling << ": " << same.error;
    ASSERT_EQ(c.view.width, same.width);
    ASSERT_EQ(c.view.height, same.height);
    const Comparison cmp = Compare(c, same, false);
    EXPECT_EQ(cmp.colours, v.siblingDiffers)
        << "against " << v.sibling << ", first " << cmp.first;
  }
}

}  // namespace
}  // namespace dib::test
