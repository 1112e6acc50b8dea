// dibtool topng as users drive it: the slip that names a DIB as the
// output, notes and per-file lines (-q, -v), the summary's words, names
// from a list (--files-from, -0), reruns (-n), folder trees (-r), and a
// folder swapped under a batch run by root.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "e2e.h"
#include "format/write.h"
#include "oracle.h"
#include "tests/support/dib_builder.h"

namespace dib::e2e {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes Dib(std::int32_t width = 5, std::int32_t height = 3) {
  return test::DibBuilder(width, height, 8)
      .Pixels([](std::int64_t x, std::int64_t row) {
        return static_cast<std::uint32_t>((x * 7 + row * 3) & 0xFF);
      })
      .Bytes();
}

// A BMP file: the 14-byte file header in front of a packed DIB, which
// converts with a note.
Bytes Bmp() {
  const test::DibBuilder dib(4, 2, 24);
  const Bytes inner = dib.Bytes();
  Bytes out = format::FileHeaderBytes(
      static_cast<std::uint32_t>(14 + inner.size()),
      static_cast<std::uint32_t>(14 + dib.PixelOffset()));
  out.insert(out.end(), inner.begin(), inner.end());
  return out;
}

bool IsPng(const std::string& path) {
  const Bytes b = ReadBytes(path);
  return b.size() > 8 &&
         std::equal(kPngSignature, kPngSignature + 8, b.begin());
}

// topng IN OUT where OUT already holds something: only a PNG (or an empty
// file) is replaced without --force; a name not ending in .png is a usage
// error without it. A DIB under the name is never silently lost.
TEST(Batch, AnOutputThatIsNoPngIsKept) {
  test::TempDir dir;
  const std::string a = dir.Write("a.dib", Dib());
  const Bytes other = Dib(2, 2);
  const Bytes oldPng = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 'x'};
  struct Case {
    const char* name;
    std::string out;  // a name in dir
    Bytes before;     // empty: an empty file
    bool force;
    int exitCode;
    bool replaced;
  };
  const Case cases[] = {
      // topng *.dib in a folder of two DIBs.
      {"a DIB named .dib", "b.dib", other, false, 2, false},
      {"a DIB named .dib, --force", "b.dib", other, true, 0, true},
      {"a DIB named .png", "b.png", other, false, 1, false},
      {"a DIB named .png, --force", "b.png", other, true, 0, true},
      {"a PNG", "c.png", oldPng, false, 0, true},
      {"a PNG named .PNG", "c.PNG", oldPng, false, 0, true},
      {"an empty file", "e.png", {}, false, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string out = dir.Write(c.out, c.before);
    std::vector<std::string> args = {"topng", a, out};
    if (c.force)
      args.insert(args.begin() + 1, "--force");
    const RunResult r = Dibtool(args);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    if (c.replaced) {
      EXPECT_TRUE(IsPng(out));
      EXPECT_EQ(r.err, "");
    } else {
      EXPECT_EQ(ReadBytes(out), c.before);
      EXPECT_NE(r.err.find("use topng -o DIR FILE..."), std::string::npos)
          << r.err;
      EXPECT_NE(r.err.find("--force"), std::string::npos) << r.err;
    }
    EXPECT_EQ(Leftovers(dir.path()), std::vector<std::string>{});
  }
  dir.Write("b.png", other);
  EXPECT_EQ(Dibtool({"topng", a, (dir.path() / "b.png").string()}).err,
            "dibtool: " + a + ": " + (dir.path() / "b.png").string() +
                " exists and is not a PNG; not replaced (to convert several "
                "files, use topng -o DIR FILE...; to replace it, add "
                "--force)\n");
}

// Notes say what converting changed, marked as notes; -q silences them
// with the summary; -v adds a line per file on stdout. Failures are said
// in every mode, and the status stays 1 when any file failed.
TEST(Batch, NotesSummaryAndLoudness) {
  test::TempDir dir;
  const std::string bmp = dir.Write("photo.bmp", Bmp());
  const std::string dib = dir.Write("plain.dib", Dib());
  const std::string missing = (dir.path() / "missing.dib").string();
  const std::string out = (dir.path() / "out").string();
  const std::string note =
      "dibtool: note: " + bmp + ": a BMP file header in front, removed\n";
  const std::string failure =
      "dibtool: " + missing + ": cannot open: No such file or directory\n";
  const std::string summary =
      "dibtool: converted 2 of 3 files into " + out + ", 1 failed\n";
  struct Case {
    const char* name;
    std::vector<std::string> options;
    std::string err;
    std::string out;
  };
  const Case cases[] = {
      {"default", {}, note + failure, summary},
      {"-q", {"-q"}, failure, ""},
      {"--quiet", {"--quiet"}, failure, ""},
      {"-v",
       {"-v"},
       note + failure,
       "converted " + bmp + " to " + out + "/photo.png\nconverted " + dib +
           " to " + out + "/plain.png\n" + summary},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(out);
    std::vector<std::string> args = {"topng", "-o", out};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.insert(args.end(), {bmp, dib, missing});
    const RunResult r = Dibtool(args);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, c.out);
    EXPECT_TRUE(IsPng(out + "/photo.png"));
    EXPECT_TRUE(IsPng(out + "/plain.png"));
  }
  // One file: the singular, and -q silences the note of topng IN OUT too.
  const RunResult one = Dibtool({"topng", "-o", out, dib});
  EXPECT_EQ(one.exitCode, 0);
  EXPECT_EQ(one.out, "dibtool: converted 1 of 1 file into " + out + "\n");
  const std::string png = (dir.path() / "photo.png").string();
  EXPECT_EQ(Dibtool({"topng", bmp, png}).err, note);
  EXPECT_EQ(Dibtool({"-q", "topng", bmp, png}).err, "");
  EXPECT_EQ(Dibtool({"topng", "-v", bmp, png}).out,
            "converted " + bmp + " to " + png + "\n");
}

// Names from a list instead of the command line: a line each, or NUL-
// separated with -0 (a name may hold a line end), from a file or from
// standard input; with names given as well, those come first.
TEST(Batch, FilesFromAList) {
  test::TempDir dir;
  const std::string a = dir.Write("a b.dib", Dib());
  const std::string b = dir.Write("line\nend.dib", Dib(3, 3));
  const std::string c = dir.Write("c.dib", Dib(4, 1));
  const std::string lines = dir.Write("lines", {});
  std::ofstream(lines) << a << "\n\n" << c << "\n";
  const std::string nul = (dir.path() / "nul").string();
  {
    std::ofstream f(nul, std::ios::binary);
    f << a << '\0' << b << '\0' << c;  // no NUL after the last
  }
  const std::string out = (dir.path() / "out").string();
  struct Case {
    const char* name;
    std::vector<std::string> args;  // behind topng -q -o OUT
    std::string stdinPath;
    std::vector<std::string> made;
  };
  const Case cases[] = {
      {"lines", {"--files-from=" + lines}, "/dev/null", {"a b.png", "c.png"}},
      {"NUL-separated",
       {"-0", "--files-from", nul},
       "/dev/null",
       {"a b.png", "c.png", "line\nend.png"}},
      {"standard input",
       {"--files-from=-", "-0"},
       nul,
       {"a b.png", "c.png", "line\nend.png"}},
      {"with a name given",
       {"--files-from=" + lines, b},
       "/dev/null",
       {"a b.png", "c.png", "line\nend.png"}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    std::filesystem::remove_all(out);
    std::vector<std::string> args = {"topng", "-q", "-o", out};
    args.insert(args.end(), k.args.begin(), k.args.end());
    RunOptions options;
    options.stdinPath = k.stdinPath;
    const RunResult r = Dibtool(args, options);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    std::vector<std::string> made;
    for (const auto& e : std::filesystem::directory_iterator(out))
      made.push_back(e.path().filename().string());
    std::sort(made.begin(), made.end());
    EXPECT_EQ(made, k.made);
  }
  const RunResult absent =
      Dibtool({"topng", "-o", out, "--files-from=/nonexistent/list"});
  EXPECT_EQ(absent.exitCode, 2);
  EXPECT_EQ(absent.err,
            "dibtool: cannot read the list /nonexistent/list: No such file or "
            "directory\n");
}

// -n skips an output that exists, whatever it holds, and leaves it as it
// is: a rerun makes only what is missing.
TEST(Batch, NoClobberSkipsWhatExists) {
  test::TempDir dir;
  const std::string a = dir.Write("a.dib", Dib());
  const std::string b = dir.Write("b.dib", Dib(2, 7));
  const std::string out = (dir.path() / "out").string();
  ASSERT_EQ(Dibtool({"topng", "-q", "-o", out, a}).exitCode, 0);
  const Bytes marked = {0x89, 'P', 'N', 'G', 'm', 'a', 'r', 'k'};
  const std::string aPng = dir.Write("out/a.png", marked);
  const RunResult r = Dibtool({"topng", "-n", "-v", "-o", out, a, b});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "skipped " + a + ": " + aPng + " exists\nconverted " + b +
                       " to " + out + "/b.png\ndibtool: converted 1 of 2 " +
                       "files into " + out + ", 1 skipped (its PNG exists)\n");
  EXPECT_EQ(ReadBytes(aPng), marked);
  EXPECT_TRUE(IsPng(out + "/b.png"));
  const RunResult again = Dibtool({"topng", "--no-clobber", "-o", out, a, b});
  EXPECT_EQ(again.out, "dibtool: converted 0 of 2 files into " + out +
                           ", 2 skipped (their PNGs exist)\n");
  // One file: skipped with status 0, even where the name is no PNG.
  const std::string taken = dir.Write("taken.png", {'k'});
  EXPECT_EQ(Dibtool({"topng", "-n", a, taken}).exitCode, 0);
  EXPECT_EQ(ReadBytes(taken), Bytes{'k'});
}

// -r: a folder's tree of DIB and BMP files into the same tree of PNGs;
// other files are passed over, and symbolic links, to files or folders,
// are not followed.
TEST(Batch, RecursiveKeepsTheTree) {
  test::TempDir dir;
  const auto src = dir.path() / "src";
  std::filesystem::create_directories(src / "sub" / "deeper");
  std::filesystem::create_directories(dir.path() / "elsewhere");
  dir.Write("src/a.dib", Dib());
  dir.Write("src/sub/b.bmp", Bmp());
  dir.Write("src/sub/deeper/c.DIB", Dib(1, 1));
  dir.Write("src/notes.txt", {'h', 'i'});
  dir.Write("outside.dib", Dib());
  dir.Write("elsewhere/d.dib", Dib());
  std::filesystem::create_symlink("../outside.dib", src / "link.dib");
  std::filesystem::create_symlink("../elsewhere", src / "linked");
  const std::string single = dir.Write("single.dib", Dib());
  const auto out = dir.path() / "out";
  const RunResult r =
      Dibtool({"topng", "-q", "-r", "-o", out.string(), src.string(), single});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "");
  std::vector<std::string> made;
  for (const auto& e : std::filesystem::recursive_directory_iterator(out))
    made.push_back(e.path().lexically_relative(out).string());
  std::sort(made.begin(), made.end());
  EXPECT_EQ(made,
            (std::vector<std::string>{"a.png", "single.png", "sub", "sub/b.png",
                                      "sub/deeper", "sub/deeper/c.png"}));
  for (const char* png : {"a.png", "sub/b.png", "sub/deeper/c.png"})
    EXPECT_TRUE(IsPng((out / png).string())) << png;
  // A folder of the tree that stands in the output as a link is not
  // entered.
  std::filesystem::remove_all(out / "sub");
  std::filesystem::create_symlink(dir.path() / "elsewhere", out / "sub");
  const RunResult linked =
      Dibtool({"topng", "-q", "-r", "-o", out.string(), src.string()});
  EXPECT_EQ(linked.exitCode, 1);
  EXPECT_NE(
      linked.err.find(
          (out / "sub").string() +
          " is not a folder (a symbolic link or a file); nothing written"),
      std::string::npos)
      << linked.err;
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "elsewhere" / "b.png"));
}

// As root, over a user's files in the user's folder: the user swaps the
// output folder for a link to a folder of root's mid-batch. The batch
// keeps writing into the folder it opened; root's files stay as they are.
TEST(Batch, OutputFolderSwappedMidBatchIsNotFollowed) {
  // CI runs the suites as root, so it runs there.
  if (geteuid() != 0)
    GTEST_SKIP() << "needs root (to run the batch as root against a user)";
  const passwd* nobody = getpwnam("nobody");
  ASSERT_NE(nobody, nullptr) << "no user nobody to play the other user";
  const uid_t uid = nobody->pw_uid;
  const gid_t gid = nobody->pw_gid;
  test::TempDir dir;
  chmod(dir.path().c_str(), 0755);
  const auto home = dir.path() / "home";
  const auto victim = dir.path() / "victim";
  std::filesystem::create_directories(home / "out");
  std::filesystem::create_directories(victim);
  ASSERT_EQ(chown(home.c_str(), uid, gid), 0);
  ASSERT_EQ(chown((home / "out").c_str(), uid, gid), 0);
  const Bytes big = test::DibBuilder(300, 200, 24)
                        .Pixels([](std::int64_t x, std::int64_t row) {
                          return static_cast<std::uint32_t>((x * 2654435761u) ^
                                                            (row * 40503u));
                        })
                        .Bytes();
  // More than a batch syncs and names at once (64), so that the first
  // names appear while files are still to come.
  constexpr int kFiles = 100;
  const Bytes roots = {'r', 'o', 'o', 't'};
  std::vector<std::string> args = {kDibtool, "topng", "-q", "-o",
                                   (home / "out").string()};
  for (int i = 0; i < kFiles; ++i) {
    const std::string name = "p" + std::to_string(i);
    args.push_back(dir.Write("home/" + name + ".dib", big));
    ASSERT_EQ(chown(args.back().c_str(), uid, gid), 0);
    dir.Write("victim/" + name + ".png", roots);
  }
  const std::string outPath = (dir.path() / "stdout").string();
  const std::string errPath = (dir.path() / "stderr").string();
  const pid_t tool = StartProgram(args, {}, outPath, errPath);
  ASSERT_GT(tool, 0);
  const auto first = home / "out" / "p0.png";
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!std::filesystem::exists(first) &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // The user's move: out aside, a link to victim in its place.
  const pid_t user = fork();
  if (user == 0) {
    if (setgid(gid) != 0 || setuid(uid) != 0)
      _exit(3);
    const std::string h = home.string();
    if (rename((h + "/out").c_str(), (h + "/out.old").c_str()) != 0 ||
        symlink("../victim", (h + "/out").c_str()) != 0)
      _exit(4);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(user, &status, 0), user);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << "the user's swap failed";
  const bool midBatch = waitpid(tool, &status, WNOHANG) == 0;
  RunResult r;
  if (midBatch)
    WaitFor(tool, std::chrono::seconds(120), &r);
  EXPECT_TRUE(midBatch) << "the batch ended before the swap";
  EXPECT_EQ(r.exitCode, 0) << ReadText(errPath);
  for (int i = 0; i < kFiles; ++i) {
    const std::string name = "p" + std::to_string(i) + ".png";
    SCOPED_TRACE(name);
    EXPECT_EQ(ReadBytes(victim / name), roots);
    EXPECT_TRUE(IsPng((home / "out.old" / name).string()));
  }
  EXPECT_EQ(Leftovers(dir.path()), std::vector<std::string>{});
  std::size_t inVictim = 0;
  for ([[maybe_unused]] const auto& e :
       std::filesystem::directory_iterator(victim))
    ++inVictim;
  EXPECT_EQ(inVictim, static_cast<std::size_t>(kFiles));
}

}  // namespace
}  // namespace dib::e2e
