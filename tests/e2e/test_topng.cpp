// dibtool topng: every refusal is one line that names the file and the
// reason, the exit status says a file failed, no PNG is left behind, and in
// a batch the other files are still converted. A file is converted to its
// own picture or refused: never another picture with status 0.
#include <gtest/gtest.h>
#include <pty.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>

#include "e2e.h"
#include "oracle.h"
#include "png_read.h"
#include "tests/support/dib_builder.h"

namespace dib::e2e {
namespace {

struct BadFile {
  std::string name;
  std::string reason;  // behind "dibtool: PATH: "; empty: any reason
};

// Writes files that topng must refuse into dir; returns them with the
// reasons that do not depend on how a file is normalised.
std::vector<BadFile> WriteBadFiles(const test::TempDir& dir) {
  auto dib = [](std::int32_t w, std::int32_t h, std::uint16_t bits) {
    return test::DibBuilder(w, h, bits);
  };
  const std::string text = "This is a text file, not a picture at all.\n";
  dir.Write("notes.dib", {text.begin(), text.end()});
  dir.Write("truncated.dib", dib(8, 4, 8).RowsInFile(2).Bytes());
  dir.Write("huge-table.dib",
            dib(8, 4, 8).ClrUsed(0xFFFFFFFFu).TableBytes(1024).Bytes());
  dir.Write("wide.dib", dib(40000, 1, 8).Bytes());
  dir.Write("tall.dib", dib(4, 65552, 1).RowsInFile(16).Bytes());
  dir.Write("long-rows.dib", dib(22000, 1, 24).Bytes());
  dir.Write("short.dib", std::vector<std::uint8_t>(10, 0));
  dir.Write("empty.dib", {});
  dir.Write("rle-empty.dib",
            dib(64, 64, 8).Compression(1).RowsInFile(0).Bytes());
  std::filesystem::create_directory(dir.path() / "folder.dib");
  mkfifo((dir.path() / "pipe.dib").c_str(), 0600);
  // Sparse: refused by its size before a byte is read.
  std::filesystem::resize_file(dir.Write("huge.dib", dib(8, 4, 8).Bytes()),
                               std::uintmax_t{1} << 32);

  std::vector<BadFile> files = {
      {"notes.dib", ""},
      {"truncated.dib", ""},
      {"huge-table.dib", ""},
      {"wide.dib", ""},
      {"tall.dib", ""},
      {"long-rows.dib", ""},
      {"short.dib", ""},
      {"empty.dib", ""},
      {"rle-empty.dib",
       "no RLE8 data behind the colour table; the file is cut short"},
      {"missing.dib", "cannot open: No such file or directory"},
      {"huge.dib", "larger than 4 GiB, more than any DIB or BMP file can hold"},
      {"folder.dib", "not a regular file (a directory); nothing read"},
      {"pipe.dib",
       "not a regular file (a FIFO); nothing read (give - to read a pipe on "
       "standard input)"},
  };
  // A file without read permission, unless permissions do not bind here
  // (as for root).
  const std::string locked = dir.Write("locked.dib", dib(8, 4, 8).Bytes());
  chmod(locked.c_str(), 0);
  if (access(locked.c_str(), R_OK) != 0)
    files.push_back({"locked.dib", "cannot open: Permission denied"});
  return files;
}

void ExpectReason(const std::string& line,
                  const std::string& in,
                  const BadFile& f) {
  const std::string head = "dibtool: " + in + ": ";
  ASSERT_EQ(line.rfind(head, 0), 0u) << line;
  if (f.reason.empty())
    EXPECT_GT(line.size(), head.size() + 8) << line;
  else
    EXPECT_EQ(line.substr(head.size()), f.reason);
}

TEST(ToPng, EachRefusalIsOneLineNamingTheFileAndTheReason) {
  test::TempDir dir;
  for (const BadFile& f : WriteBadFiles(dir)) {
    SCOPED_TRACE(f.name);
    const std::string in = (dir.path() / f.name).string();
    const std::string out = (dir.path() / "out.png").string();
    RunOptions options;
    options.timeout = std::chrono::seconds(30);
    const RunResult r = Dibtool({"topng", in, out}, options);
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
    const auto lines = Lines(r.err);
    ASSERT_EQ(lines.size(), 1u) << r.err;
    ExpectReason(lines[0], in, f);
    EXPECT_FALSE(std::filesystem::exists(out));
  }
}

// A picture of more pixels than --max-pixels (by default 178956970) is
// refused by its header's claim, in words that name the option, before
// anything is decoded; 0 lifts the limit. info says the same of it.
TEST(ToPng, PicturesOverThePixelLimitAreRefusedNamingTheOption) {
  test::TempDir dir;
  // 13400 x 13400 = 179560000 pixels, only its header in the file.
  const std::string big = dir.Write(
      "big.dib", test::DibBuilder(13400, 13400, 24).RowsInFile(0).Bytes());
  const std::string small =
      dir.Write("small.dib", test::DibBuilder(8, 4, 8).Bytes());
  const std::string out = (dir.path() / "out.png").string();
  const std::string over =
      " pixels; raise the limit (--max-pixels=N, or 0 for none) to read it";
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int exitCode;
    std::string err;  // the line behind "dibtool: ", or "" for none
  } const cases[] = {
      {"default",
       {"topng", big, out},
       1,
       big +
           ": a 13400 x 13400 picture (179560000 pixels), more than the "
           "limit of 178956970" +
           over},
      {"no limit: read, and found cut short",
       {"topng", "--max-pixels=0", big, out},
       1,
       ""},
      {"raised", {"topng", "--max-pixels=179560000", big, out}, 1, ""},
      {"at the limit", {"topng", "--max-pixels=32", small, out}, 0, ""},
      {"one past it",
       {"topng", "--max-pixels=31", small, out},
       1,
       small + ": a 8 x 4 picture (32 pixels), more than the limit of 31" +
           over},
      {"info", {"info", "--max-pixels=31", small}, 1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(out);
    const RunResult r = Dibtool(c.args);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    const auto lines = Lines(r.err);
    if (!c.err.empty()) {
      ASSERT_EQ(lines.size(), 1u) << r.err;
      EXPECT_EQ(lines[0], "dibtool: " + c.err);
    } else {
      EXPECT_EQ(r.err.find("--max-pixels"), std::string::npos) << r.err;
    }
    EXPECT_EQ(std::filesystem::exists(out), c.exitCode == 0);
  }
  // info describes the picture and says why it does not convert.
  const RunResult info = Dibtool({"info", "--max-pixels=31", small});
  EXPECT_NE(info.out.find("not converted: a 8 x 4 picture (32 pixels), more "
                          "than the limit of 31" +
                          over),
            std::string::npos)
      << info.out;
  for (const char* bad :
       {"--max-pixels=", "--max-pixels=-1", "--max-pixels=12k",
        "--max-pixels=18446744073709551616"}) {
    SCOPED_TRACE(bad);
    const RunResult r = Dibtool({"topng", bad, small, out});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.err.find("option '--max-pixels' takes a number"),
              std::string::npos)
        << r.err;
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
  std::vector<std::string> ins;
  for (std::size_t i = 0; i < bad.size(); ++i) {
    ins.push_back((dir.path() / bad[i].name).string());
    args.push_back(ins.back());
    if (i == bad.size() / 2)
      args.push_back(CopySample(good, samples[5]));
  }
  args.push_back(CopySample(good, samples[11]));

  const RunResult r = Dibtool(args);
  EXPECT_EQ(r.exitCode, 1);
  const auto lines = Lines(r.err);
  ASSERT_EQ(lines.size(), bad.size()) << r.err;
  for (std::size_t i = 0; i < bad.size(); ++i)
    ExpectReason(lines[i], ins[i], bad[i]);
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

// Headers that lie about the colour table, and rows of 1 to 3 pixels: the
// module keeps to the buffers the tool sized from its report, and the PNG
// shows the file's own picture, or the file is refused with a reason.
// Never another picture with status 0.
TEST(ToPng, OddTablesAndNarrowRowsGiveTheFilesPictureOrARefusal) {
  struct Case {
    const char* name;
    test::DibBuilder dib;
    bool mustConvert;  // plain packed DIBs: nothing to decide
  };
  const Case cases[] = {
      {"8 bits, biClrUsed 300", test::DibBuilder(9, 3, 8).ClrUsed(300), false},
      {"1 bit, biClrUsed 5",
       test::DibBuilder(13, 2, 1).ClrUsed(5).Pixels(
           [](std::int64_t x, std::int64_t row) {
             return static_cast<std::uint32_t>((x * x + row) % 3 == 0);
           }),
       false},
      {"8 bits, biClrUsed 3",
       test::DibBuilder(5, 4, 8).ClrUsed(3).Pixels(
           [](std::int64_t x, std::int64_t row) {
             return static_cast<std::uint32_t>((x + row) % 3);
           }),
       true},
      {"4 bits, width 1", test::DibBuilder(1, 3, 4), true},
      {"4 bits, width 2", test::DibBuilder(2, 3, 4), true},
      {"4 bits, width 3", test::DibBuilder(3, 3, 4), true},
      {"1 bit, width 9", test::DibBuilder(9, 2, 1), true},
      {"24 bits, width 1", test::DibBuilder(1, 5, 24), true},
  };
  test::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string in = dir.Write("odd.dib", c.dib.Bytes());
    const std::string out = (dir.path() / "odd.png").string();
    std::filesystem::remove(out);
    const RunResult r = Dibtool({"topng", in, out});
    if (r.exitCode != 0) {
      EXPECT_FALSE(c.mustConvert) << r.err;
      EXPECT_EQ(r.exitCode, 1);
      EXPECT_EQ(Lines(r.err).size(), 1u) << r.err;
      EXPECT_FALSE(std::filesystem::exists(out));
      continue;
    }
    std::string why;
    EXPECT_TRUE(ShowsBuilderPicture(c.dib, out, &why)) << why;
  }
}

// What stands under an output's name, before and after a run.
struct Standing {
  bool exists = false;
  mode_t type = 0;
  std::string link;                 // a link's target
  std::vector<std::uint8_t> bytes;  // a regular file's content
  bool operator==(const Standing&) const = default;
};

Standing Look(const std::string& path) {
  Standing s;
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0)
    return s;
  s.exists = true;
  s.type = st.st_mode & S_IFMT;
  if (S_ISLNK(st.st_mode))
    s.link = std::filesystem::read_symlink(path).string();
  if (S_ISREG(st.st_mode))
    s.bytes = ReadBytes(path);
  return s;
}

// Outputs the tool did not make are never replaced, and what it refuses it
// says in one line, with what to do instead (for a batch: another -o
// folder); nothing else in the folder changes.
TEST(ToPng, NeverReplacesWhatItDidNotMake) {
  test::TempDir dir;
  const auto& s = samples::AllSamples()[8];
  const std::string in = CopySample(dir, s);
  const std::string other = dir.Write("other.txt", {'k', 'e', 'e', 'p'});
  const auto p = [&dir](const char* name) {
    return (dir.path() / name).string();
  };
  std::filesystem::create_symlink(other, p("to-other.png"));
  std::filesystem::create_symlink(p("absent.png"), p("dangling.png"));
  std::filesystem::create_symlink(in, p("to-input.png"));
  mkfifo(p("fifo.png").c_str(), 0600);
  mkfifo(p("fifo\n.png").c_str(), 0600);
  std::filesystem::create_directory(p("folder.png"));
  // What a batch into folder/ would write over: folder/NAME.png.
  const std::string inBatch =
      p("batch") + "/" + std::filesystem::path(in).stem().string() + ".png";
  std::filesystem::create_directories(inBatch);
  struct Case {
    std::vector<std::string> args;  // behind "topng"
    std::string out;
    std::string reason;  // behind "dibtool: IN: "
  };
  const std::string link =
      " is a symbolic link; dibtool replaces only regular files (remove it, "
      "or name another output)";
  const std::string device =
      "; dibtool writes only regular files (name a file; to write to it, "
      "give - and redirect standard output there)";
  const std::string input =
      " is an input of this run; not replaced (name another output)";
  const Case cases[] = {
      {{in, p("to-other.png")}, p("to-other.png"), p("to-other.png") + link},
      {{in, p("dangling.png")}, p("dangling.png"), p("dangling.png") + link},
      {{in, p("fifo.png")},
       p("fifo.png"),
       p("fifo.png") + " is a FIFO" + device},
      {{in, p("fifo\n.png")},
       p("fifo\n.png"),
       "'" + p("fifo") + "'$'\\n''.png' is a FIFO" + device},
      // --force passes the check of the name's ending and of a PNG's
      // signature; what follows still holds.
      {{"--force", in, "/dev/null"},
       "/dev/null",
       "/dev/null is a character device" + device},
      {{in, p("folder.png")},
       p("folder.png"),
       p("folder.png") + " is a directory; to write into it, use topng -o " +
           p("folder.png") + " FILE..."},
      {{"-q", "-o", p("batch"), in},
       inBatch,
       inBatch + " is a directory; dibtool replaces only regular files "
                 "(remove it, or give another folder with -o)"},
      {{"--force", in, in}, in, in + input},
      {{in, p("to-input.png")}, p("to-input.png"), p("to-input.png") + input},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.out);
    const Standing before = Look(c.out);
    const Standing otherBefore = Look(other);
    RunOptions options;
    options.timeout = std::chrono::seconds(30);
    std::vector<std::string> args = c.args;
    args.insert(args.begin(), "topng");
    const RunResult r = Dibtool(args, options);
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "dibtool: " + in + ": " + c.reason + "\n");
    EXPECT_EQ(Look(c.out), before);
    EXPECT_EQ(Look(other), otherBefore);
    EXPECT_FALSE(std::filesystem::exists(p("absent.png")));
    EXPECT_EQ(Leftovers(dir.path()), std::vector<std::string>{});
  }
  EXPECT_EQ(ReadBytes(in), ReadBytes(SamplePath(s)));
}

// A file that is replaced keeps its mode (a private PNG stays private),
// and its owner and group where the system allows; one the user may not
// write is not replaced at all. The user is nobody when the tests run as
// root (through setpriv), and the cases that need root to set up run only
// then.
TEST(ToPng, ReplacingKeepsTheModeAndRefusesWhatTheUserMayNotWrite) {
  const bool root = geteuid() == 0;
  const passwd* nobody = root ? getpwnam("nobody") : nullptr;
  if (root && nobody == nullptr)
    GTEST_SKIP() << "run as root, and there is no user nobody to run as";
  const uid_t user = root ? nobody->pw_uid : geteuid();
  const gid_t userGroup = root ? nobody->pw_gid : getegid();
  test::TempDir dir;
  chmod(dir.path().c_str(), 0777);
  const std::string in = CopySample(dir, samples::AllSamples()[2]);
  chmod(in.c_str(), 0644);
  const std::string out = (dir.path() / "out.png").string();
  const std::string notWritable =
      "dibtool: " + in + ": " + out +
      " is not writable (mode 0444); not replaced (make it writable first, "
      "or name another output)\n";
  struct Case {
    const char* name;
    mode_t mode;
    bool rootsGroup;      // the old file's group is root's, not the user's
    bool byRoot;          // root runs the tool, not the user
    std::string refusal;  // empty: replaced
    mode_t wantMode;
  };
  const Case cases[] = {
      {"private", 0600, false, false, "", 0600},
      {"group-writable", 0664, false, false, "", 0664},
      {"read-only", 0444, false, false, notWritable, 0444},
      // Root may write any file, and gives the new one to the old owner.
      {"read-only, replaced by root", 0444, false, true, "", 0444},
      // The user is not in root's group: the new file is in the user's,
      // which gets no more than others had.
      {"in a group the user is not in", 0660, true, false, "", 0600},
  };
  // The unnamed file of O_TMPFILE, and the named one of file systems
  // without it, take the old file's mode and owner alike.
  for (const bool named : {false, true})
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (named ? ", named" : ", unnamed"));
      if ((c.byRoot || c.rootsGroup) && !root) {
        std::printf("[ note ] %s: needs root\n", c.name);
        continue;
      }
      // An old PNG (by its signature): other files are not replaced.
      const std::vector<std::uint8_t> old = {0x89, 'P',  'N', 'G', '\r', '\n',
                                             0x1A, '\n', 'o', 'l', 'd'};
      std::filesystem::remove(out);
      dir.Write("out.png", old);
      if (root) {
        ASSERT_EQ(chown(out.c_str(), user, c.rootsGroup ? 0 : userGroup), 0);
      }
      ASSERT_EQ(chmod(out.c_str(), c.mode), 0);
      std::vector<std::string> args = {kDibtool, "topng", in, out};
      if (root && !c.byRoot)
        args.insert(args.begin(),
                    {"/usr/bin/setpriv", "--reuid=" + std::to_string(user),
                     "--regid=" + std::to_string(userGroup), "--clear-groups"});
      RunOptions options;
      if (named)
        options.env.push_back("DIBTOOL_TEST_NAMED_TEMPORARY=1");
      const RunResult r = RunProgram(args, options);
      struct stat st {};
      ASSERT_EQ(stat(out.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, c.wantMode);
      EXPECT_EQ(st.st_uid, user);
      EXPECT_EQ(st.st_gid, userGroup);
      EXPECT_EQ(Leftovers(dir.path()), std::vector<std::string>{});
      if (!c.refusal.empty()) {
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.err, c.refusal);
        EXPECT_EQ(ReadBytes(out), old);
      } else {
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_NE(ReadBytes(out), old);
      }
    }
}

// Output names as long as a file name may be (255 bytes), given or made
// from the input's name: the temporary file beside each fits too.
TEST(ToPng, OutputNamesOfTheLongestLengthConvert) {
  test::TempDir dir;
  const std::string longest = std::string(251, 'n') + ".png";
  const std::string in =
      dir.Write(std::string(251, 'n') + ".dib",
                ReadBytes(SamplePath(samples::AllSamples()[5])));
  const std::string out = (dir.path() / "out").string();
  std::filesystem::create_directory(out);
  const std::string made = out + "/" + longest;
  struct Case {
    const char* name;
    std::vector<std::string> args;
  };
  const Case cases[] = {
      {"given", {"topng", in, made}},
      {"made by a batch", {"topng", "-q", "-o", out, in}},
  };
  // Made new, then replacing the first (which takes a hidden name too);
  // unnamed until linked, and named as where O_TMPFILE is missing.
  for (const Case& c : cases) {
    for (const bool named : {false, true}) {
      std::filesystem::remove(made);
      for (const bool replacing : {false, true}) {
        SCOPED_TRACE(std::string(c.name) + (named ? ", named" : ", unnamed") +
                     (replacing ? ", replacing" : ", new"));
        RunOptions options;
        if (named)
          options.env.push_back("DIBTOOL_TEST_NAMED_TEMPORARY=1");
        const RunResult r = Dibtool(c.args, options);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_TRUE(std::filesystem::exists(made));
        EXPECT_EQ(Leftovers(out), std::vector<std::string>{});
      }
    }
  }
}

// topng -o . x.png, where x.png is really a DIB, or where another input of
// the batch has the name an output takes: no input is replaced.
TEST(ToPng, BatchNeverReplacesItsInputs) {
  test::TempDir dir;
  const auto bytes = ReadBytes(SamplePath(samples::AllSamples()[0]));
  std::filesystem::create_directory(dir.path() / "a");
  const std::string disguised = dir.Write("x.png", bytes);
  const std::string first = dir.Write("a/y.dib", bytes);
  const std::string later = dir.Write("y.png", bytes);
  const RunResult r = Dibtool(
      {"topng", "-q", "-o", dir.path().string(), disguised, first, later});
  EXPECT_EQ(r.exitCode, 1);
  const std::string refusal =
      " is an input of this run; not replaced (give another folder with -o)";
  EXPECT_EQ(Lines(r.err),
            (std::vector<std::string>{
                "dibtool: " + disguised + ": " + disguised + refusal,
                "dibtool: " + first + ": " + later + refusal,
                "dibtool: " + later + ": " + later + refusal}));
  EXPECT_EQ(ReadBytes(disguised), bytes);
  EXPECT_EQ(ReadBytes(later), bytes);
}

// Pixels no compressor can shrink: a PNG of them is as large as they are.
std::uint32_t Noise(std::int64_t x, std::int64_t row) {
  std::uint64_t z =
      static_cast<std::uint64_t>(x * 1000003 + row) + 0x9E3779B97F4A7C15ull;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return static_cast<std::uint32_t>(z ^ (z >> 31));
}

// A 64 x 64 RLE8 file of a few runs: some 1,100 bytes that the tool
// decodes into a private copy of 5,160.
std::vector<std::uint8_t> SmallRle() {
  std::vector<std::uint8_t> file =
      test::DibBuilder(64, 64, 8).Compression(1).RowsInFile(0).Bytes();
  for (int row = 0; row < 64; ++row)
    file.insert(file.end(), {64, static_cast<std::uint8_t>(row), 0, 0});
  file.insert(file.end(), {0, 1});
  return file;
}

// A write that fails on a full disk leaves the old file of that name as it
// was and no temporary file behind. A small tmpfs is a real full disk, but
// mounting one needs root (CI runs as root); everywhere, a file size limit
// makes the write fail the same way, for a picture whose PNG is larger
// than its file (1 x 1 pixels: 44 bytes of DIB, some 70 of PNG). The child
// keeps the default action of SIGXFSZ, as a shell leaves it, so a tool
// that does not ignore the signal is killed here. The limit binds the
// private copies in memory too: those fail in words of their own.
TEST(ToPng, FullDiskKeepsTheOldFile) {
  test::TempDir dir;
  struct Disk {
    std::string name;
    std::filesystem::path folder;
    std::vector<std::uint8_t> file;
    rlim_t fileSizeLimit;
    std::string why;  // behind "dibtool: IN: "
  };
  // What topng says when it cannot write the output, picture.png in folder.
  auto cannotWrite = [](const std::filesystem::path& folder,
                        const std::string& why) {
    return "cannot write " + (folder / "picture.png").string() + ": " + why;
  };
  std::vector<Disk> disks;
  disks.push_back({"a file size limit", dir.path() / "limited",
                   test::DibBuilder(1, 1, 24).Bytes(), 60,
                   cannotWrite(dir.path() / "limited", "File too large")});
  disks.push_back({"a limit below the input's size", dir.path() / "input",
                   test::DibBuilder(8, 8, 24).Bytes(), 100,
                   "cannot make the private copy: File too large"});
  disks.push_back({"a limit below the decoded copy's size",
                   dir.path() / "decoded", SmallRle(), 2000,
                   "cannot make the converted copy: File too large"});
  const auto small = dir.path() / "small";
  std::filesystem::create_directories(small);
  const std::string mount = "mount -t tmpfs -o size=64k dibtool-test '" +
                            small.string() + "' 2>/dev/null";
  struct Unmount {
    std::string at;
    ~Unmount() {
      if (!at.empty())
        std::system(("umount '" + at + "'").c_str());
    }
  } unmount;
  if (std::system(mount.c_str()) == 0) {
    unmount.at = small.string();
    disks.push_back({"a full tmpfs", small,
                     test::DibBuilder(256, 256, 24).Pixels(Noise).Bytes(), 0,
                     cannotWrite(small, "No space left on device")});
  } else {
    std::printf(
        "[ note ] no small tmpfs here (not root): a full disk is "
        "tried through a file size limit only\n");
  }
  for (const Disk& d : disks) {
    SCOPED_TRACE(d.name);
    std::filesystem::create_directories(d.folder);
    const std::string in = dir.Write("picture.dib", d.file);
    const std::string out = (d.folder / "picture.png").string();
    std::vector<std::uint8_t> old(20, 'o');
    std::copy_n(kPngSignature, 8, old.begin());  // an old PNG
    std::ofstream(out, std::ios::binary)
        .write(reinterpret_cast<const char*>(old.data()),
               static_cast<std::streamsize>(old.size()));
    RunOptions options;
    options.fileSizeLimit = d.fileSizeLimit;
    const RunResult r = Dibtool({"topng", in, out}, options);
    EXPECT_EQ(r.signal, 0) << strsignal(r.signal);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "dibtool: " + in + ": " + d.why + "\n");
    EXPECT_EQ(ReadBytes(out), old);
    EXPECT_EQ(Leftovers(d.folder), std::vector<std::string>{});
  }
}

// The PNG is synced to the disk before it takes its name, so that a crash
// leaves the old file or the whole new one there, never an empty one; and
// it is made, synced and named relative to the folder's descriptor. Where
// the file system allows it is an unnamed file (O_TMPFILE) until it is
// linked under its name, or, replacing a file, linked under a hidden name
// and renamed over it at once. What the tool asks of the kernel is seen
// through strace, where it is installed and may trace.
TEST(ToPng, OutputIsOnTheDiskBeforeItTakesItsName) {
  if (std::system("strace -V >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "strace is not installed (apt-get install strace)";
  test::TempDir dir;
  const std::string in = CopySample(dir, samples::AllSamples()[4]);
  const std::string out = (dir.path() / "out.png").string();
  const bool unnamedHere = MakesUnnamedFiles(dir.path());
  if (!unnamedHere)
    std::printf("[ note ] no O_TMPFILE here: the named way only\n");
  struct Case {
    const char* name;
    bool named;     // DIBTOOL_TEST_NAMED_TEMPORARY set
    bool replaces;  // an old PNG stands under the name
  };
  const Case cases[] = {{"unnamed, new", false, false},
                        {"unnamed, replacing", false, true},
                        {"named, new", true, false},
                        {"named, replacing", true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.named && !unnamedHere)
      continue;
    std::filesystem::remove(out);
    if (c.replaces)
      dir.Write("out.png",
                std::vector<std::uint8_t>(kPngSignature, kPngSignature + 8));
    const std::string log = (dir.path() / "trace").string();
    // LeakSanitizer cannot run under ptrace: off for the traced tool.
    RunOptions options;
    const char* asan = std::getenv("ASAN_OPTIONS");
    options.env = {"ASAN_OPTIONS=" +
                   (asan != nullptr ? std::string(asan) + ":" : std::string()) +
                   "detect_leaks=0"};
    if (c.named)
      options.env.push_back("DIBTOOL_TEST_NAMED_TEMPORARY=1");
    const RunResult r = RunProgram(
        {"/usr/bin/env", "strace", "-f", "-qq", "-o", log, "-e",
         "trace=openat,open,fsync,fdatasync,rename,renameat,renameat2,linkat",
         kDibtool, "topng", in, out},
        options);
    const std::vector<std::string> lines = Lines(ReadText(log));
    // The output's open (and its descriptor), then the sync of that
    // descriptor and the call that gives it its name, by line from 1.
    std::string fd;
    std::size_t opened = 0, synced = 0, named = 0;
    bool unnamed = false;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      const std::string& line = lines[i];
      const bool call = line.find("openat(") != std::string::npos;
      if (fd.empty()) {
        if (call && (line.find("O_TMPFILE") != std::string::npos ||
                     line.find("\".out.png.dibtool-") != std::string::npos)) {
          fd = line.substr(line.rfind("= ") + 2);
          unnamed = line.find("O_TMPFILE") != std::string::npos;
          // Relative to the folder's descriptor, not by its path.
          EXPECT_EQ(line.find("AT_FDCWD"), std::string::npos) << line;
          opened = i + 1;
        }
      } else if (synced == 0 &&
                 line.find("sync(" + fd + ")") != std::string::npos) {
        synced = i + 1;
      } else if (named == 0 &&
                 (line.find("rename") != std::string::npos ||
                  line.find("linkat") != std::string::npos) &&
                 line.find(", \"out.png\"") != std::string::npos) {
        named = i + 1;
        EXPECT_EQ(line.find("AT_FDCWD, \"/"), std::string::npos) << line;
      }
    }
    if (r.exitCode != 0 && opened == 0)
      GTEST_SKIP() << "strace cannot trace here: " << r.err;
    EXPECT_EQ(r.exitCode, 0) << r.err;
    ASSERT_NE(opened, 0u) << ReadText(log);
    EXPECT_EQ(unnamed, !c.named) << ReadText(log);
    EXPECT_GT(synced, opened) << ReadText(log);
    EXPECT_GT(named, synced) << ReadText(log);
    EXPECT_EQ(Leftovers(dir.path()), std::vector<std::string>{});
  }
}

// Runs dibtool through the shell, for redirections RunProgram does not
// make: "'TOOL' ARGS 2> 'ERR'". Returns the exit status, -1 when the tool
// did not exit.
int RunShell(const std::string& args, const std::string& errPath) {
  const std::string command =
      "'" + kDibtool + "' " + args + " 2> '" + errPath + "'";
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::vector<std::uint8_t> Converted(const std::string& in) {
  test::TempDir dir;
  const std::string out = (dir.path() / "out.png").string();
  EXPECT_EQ(Dibtool({"topng", in, out}).exitCode, 0);
  return ReadBytes(out);
}

TEST(ToPng, StandardInputAndOutput) {
  test::TempDir dir;
  const std::string in = CopySample(dir, samples::AllSamples()[4]);
  const std::vector<std::uint8_t> want = Converted(in);
  ASSERT_FALSE(want.empty());
  const std::string out = (dir.path() / "out.png").string();

  RunOptions fromStdin;
  fromStdin.stdinPath = in;
  const RunResult a = Dibtool({"topng", "-", out}, fromStdin);
  EXPECT_EQ(a.exitCode, 0) << a.err;
  EXPECT_EQ(ReadBytes(out), want);

  RunOptions toStdout;
  toStdout.stdoutPath = out;
  const RunResult b = Dibtool({"topng", in, "-"}, toStdout);
  EXPECT_EQ(b.exitCode, 0) << b.err;
  EXPECT_EQ(ReadBytes(out), want);

  // Through a pipe, as `cat x.dib | dibtool topng - out.png` runs it.
  const std::string piped = (dir.path() / "piped.png").string();
  const std::string command =
      "cat '" + in + "' | '" + kDibtool + "' topng - '" + piped + "'";
  EXPECT_EQ(std::system(command.c_str()), 0);
  EXPECT_EQ(ReadBytes(piped), want);

  // Standard output on the input, appended to it or opened over it: the
  // input stays as it was.
  const std::string err = (dir.path() / "err").string();
  const std::string onInput =
      ": standard output is the input file; nothing written (redirect it to "
      "another file)\n";
  const std::pair<std::string, std::string> onInputs[] = {
      {"topng '" + in + "' - >> '" + in + "'", "dibtool: " + in + onInput},
      {"topng - - < '" + in + "' 1<> '" + in + "'",
       "dibtool: standard input" + onInput},
  };
  for (const auto& [args, message] : onInputs) {
    SCOPED_TRACE(args);
    const std::vector<std::uint8_t> before = ReadBytes(in);
    EXPECT_EQ(RunShell(args, err), 1);
    EXPECT_EQ(ReadText(err), message);
    EXPECT_EQ(ReadBytes(in), before);
  }

  RunOptions full;
  full.stdoutPath = "/dev/full";
  const RunResult c = Dibtool({"topng", in, "-"}, full);
  EXPECT_EQ(c.exitCode, 1);
  EXPECT_EQ(c.err, "dibtool: " + in +
                       ": cannot write standard output: No space left on "
                       "device\n");
}

// Standard streams closed by the caller (>&-, <&-): nothing to write on a
// closed stdout is no failure, something to write is one, and a closed
// stdin is said to be closed.
TEST(ToPng, ClosedStandardStreams) {
  test::TempDir dir;
  const std::string in = CopySample(dir, samples::AllSamples()[1]);
  const std::string outDir = (dir.path() / "out").string();
  const std::string err = (dir.path() / "err").string();
  const std::string badDescriptor =
      "dibtool: cannot write standard output: Bad file descriptor\n";
  struct Case {
    std::string args;  // for the shell, behind the tool
    int exitCode;
    std::string err;
    bool makesPng = false;  // in outDir
  };
  const Case cases[] = {
      {"topng -q -o '" + outDir + "' '" + in + "' >&-", 0, "", true},
      // The PNG is made; the summary cannot be said.
      {"topng -o '" + outDir + "' '" + in + "' >&-", 1, badDescriptor, true},
      {"info '" + in + "' >&-", 1, badDescriptor},
      {"topng '" + in + "' - >&-", 1,
       "dibtool: " + in +
           ": cannot write standard output: Bad file descriptor\n"},
      {"info - <&-", 1,
       "dibtool: standard input: not open for reading; pipe a file in or "
       "name one\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    std::filesystem::remove_all(outDir);
    EXPECT_EQ(RunShell(c.args, err), c.exitCode);
    EXPECT_EQ(ReadText(err), c.err);
    EXPECT_EQ(std::filesystem::exists(PngFor(outDir, in)), c.makesPng);
  }
}

// Runs dibtool with a terminal as its stdout and stderr, `columns` wide
// (0: the terminal says no width); returns all it printed and its exit
// status.
std::string RunInTerminal(const std::vector<std::string>& args,
                          int* exitCode,
                          unsigned short columns = 0) {
  std::vector<std::string> strings = args;
  strings.insert(strings.begin(), kDibtool);
  std::vector<char*> argv;
  argv.reserve(strings.size() + 1);
  for (std::string& s : strings)
    argv.push_back(s.data());
  argv.push_back(nullptr);
  int master = -1;
  struct winsize size {};
  size.ws_col = columns;
  size.ws_row = 24;
  const pid_t pid = forkpty(&master, nullptr, nullptr, &size);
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

std::size_t Count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos;
       at = text.find(what, at + 1))
    ++n;
  return n;
}

// A terminal is never read as a picture nor written one: it would wait
// for typing, or fill the screen with binary.
TEST(ToPng, TerminalsAreNotPictures) {
  test::TempDir dir;
  const std::string in = CopySample(dir, samples::AllSamples()[0]);
  int exitCode = -1;
  const std::string toTerminal = RunInTerminal({"topng", in, "-"}, &exitCode);
  EXPECT_EQ(exitCode, 1);
  EXPECT_EQ(toTerminal, "dibtool: " + in +
                            ": standard output is a terminal; redirect it to "
                            "a file or a pipe\r\n");
  const std::string fromTerminal = RunInTerminal({"info", "-"}, &exitCode);
  EXPECT_EQ(exitCode, 1);
  EXPECT_EQ(fromTerminal,
            "dibtool: standard input: a terminal; pipe a file in or name "
            "one\r\n");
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
  EXPECT_NE(shown.find("[##############################] 2/2"),
            std::string::npos)
      << shown;
  EXPECT_NE(shown.find("converted 2 of 2 files"), std::string::npos) << shown;

  const RunResult plain = Dibtool(args);
  EXPECT_EQ(plain.exitCode, 0);
  EXPECT_EQ(plain.err, "");

  // -q: neither the bar nor the summary, on a terminal too.
  std::vector<std::string> quiet = args;
  quiet.insert(quiet.begin() + 1, "-q");
  const std::string silent = RunInTerminal(quiet, &exitCode);
  EXPECT_EQ(exitCode, 0);
  EXPECT_EQ(silent, "");
  const RunResult q = Dibtool(quiet);
  EXPECT_EQ(q.out, "");
  EXPECT_EQ(q.err, "");
}

// Each drawing of the bar fits in one column less than the terminal has
// (so the cursor stays on its line), with the file's name cut from the
// front and quoted as in messages; a terminal that gives no width counts
// as 80 columns.
TEST(ToPng, ProgressBarFitsTheTerminal) {
  test::TempDir dir;
  const std::vector<std::uint8_t> bytes =
      ReadBytes(SamplePath(samples::AllSamples()[1]));
  const std::string outDir = (dir.path() / "out").string();
  const std::string second = dir.Write("second.dib", bytes);
  struct First {
    std::string name;
    std::string end;  // how the end of its name shows in the bar
  };
  // The bar is drawn at the first file, with its name, and at the end.
  const First firsts[] = {
      {std::string(150, 'l') + ".dib", "llll.dib"},
      {"line\nend.dib", "'$'\\n''end.dib'"},
      {std::string(40, 'e') + "\xC3\xA9\xC3\xA9.dib", "\xC3\xA9\xC3\xA9.dib"},
  };
  for (const First& first : firsts) {
    const std::vector<std::string> args = {
        "topng", "-o", outDir, dir.Write(first.name, bytes), second};
    for (const int columns : {0, 80, 40, 12}) {
      SCOPED_TRACE(first.name + ", " + std::to_string(columns) + " columns");
      std::filesystem::remove_all(outDir);
      int exitCode = -1;
      const std::string shown =
          RunInTerminal(args, &exitCode, static_cast<unsigned short>(columns));
      EXPECT_EQ(exitCode, 0) << shown;
      const auto limit =
          static_cast<std::size_t>((columns == 0 ? 80 : columns) - 1);
      std::vector<std::string> drawings;
      const std::string clear = "\r\033[K";
      for (std::size_t at = shown.find(clear); at != std::string::npos;) {
        const std::size_t start = at + clear.size();
        at = shown.find(clear, start);
        const std::string drawn =
            shown.substr(start, std::min(at, shown.find('\r', start)) - start);
        if (!drawn.empty() && drawn[0] == '[')
          drawings.push_back(drawn);
      }
      ASSERT_GE(drawings.size(), 2u) << shown;
      for (const std::string& drawn : drawings) {
        EXPECT_LE(drawn.size(), limit) << drawn;
        EXPECT_EQ(drawn.find_first_of("\n\033"), std::string::npos) << drawn;
      }
      // The first shows what it can of the name: its end, and no part of
      // a character.
      if (columns != 12) {
        EXPECT_TRUE(drawings.front().ends_with(first.end)) << drawings.front();
        EXPECT_EQ(drawings.front().find("...\xA9"), std::string::npos);
      }
    }
  }
}

// Many quick files: the bar is redrawn about ten times a second at most,
// not once a file.
TEST(ToPng, ProgressBarIsThrottled) {
  test::TempDir dir;
  const std::vector<std::uint8_t> bytes =
      ReadBytes(SamplePath(samples::AllSamples()[1]));
  std::vector<std::string> args = {"topng", "-o",
                                   (dir.path() / "out").string()};
  constexpr int kFiles = 400;
  for (int i = 0; i < kFiles; ++i)
    args.push_back(dir.Write("f" + std::to_string(i) + ".dib", bytes));
  int exitCode = -1;
  const auto began = std::chrono::steady_clock::now();
  const std::string shown = RunInTerminal(args, &exitCode);
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - began);
  EXPECT_EQ(exitCode, 0);
  const std::size_t redraws = Count(shown, "\r\033[K[");
  // The first and the last drawing, and one per tenth of a second between.
  EXPECT_LE(redraws, static_cast<std::size_t>(took.count() / 100 + 2))
      << redraws << " redraws in " << took.count() << " ms";
  EXPECT_GE(redraws, 2u);
}

}  // namespace
}  // namespace dib::e2e
