// dibtool info, the command line and module loading: one line per file in
// words, rows for scripts, the module's own view, and GNU-style usage.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "e2e.h"
#include "tests/support/dib_builder.h"

namespace dib::e2e {
namespace {

// What info says of a sample in words.
std::string WordsFor(const samples::Sample& s) {
  // The samples' headers give 2835 pixels a metre.
  if (s.bits == 24)
    return "24-bit, " + std::to_string(s.width) + " x " +
           std::to_string(s.height) + ", uncompressed, bottom-up, 72 dpi";
  const int colours = samples::TableEntries(s);
  return std::to_string(s.bits) + "-bit palette, " + std::to_string(s.width) +
         " x " + std::to_string(s.height) + ", " + std::to_string(colours) +
         " colours, uncompressed, bottom-up" +
         (s.bits == 4 ? ", delivered as 8-bit" : "") + ", 72 dpi";
}

TEST(Info, DescribesEverySampleInWords) {
  test::TempDir dir;
  const std::vector<std::string> paths = CopySamples(dir);
  std::vector<std::string> args = {"info"};
  std::vector<std::string> want;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    args.push_back(paths[i]);
    want.push_back(paths[i] + ": " + WordsFor(samples::AllSamples()[i]));
  }
  const RunResult r = Dibtool(args);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(Lines(r.out), want);
}

// Files that are no picture at all, or none the tool converts: a line of
// their own, in words, never the module's raw numbers.
TEST(Info, RefusedFilesGetALineInWords) {
  test::TempDir dir;
  const std::string text = "This is a text file, not a picture at all.\n";
  const std::vector<std::uint8_t> png = {0x89, 'P',  'N', 'G', '\r', '\n',
                                         0x1A, '\n', 0,   0,   0,    13,
                                         'I',  'H',  'D', 'R'};
  const std::string paths[] = {
      dir.Write("notes.txt", {text.begin(), text.end()}),
      dir.Write("empty.dib", {}),
      dir.Write("picture.png", png),
  };
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    const RunResult r = Dibtool({"info", path});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "");
    const std::vector<std::string> lines = Lines(r.out);
    ASSERT_EQ(lines.size(), 1u) << r.out;
    const std::string head = path + ": not converted: ";
    EXPECT_EQ(lines[0].rfind(head, 0), 0u) << lines[0];
    EXPECT_GT(lines[0].size(), head.size());
    // Words, not a header field taken for a depth.
    EXPECT_EQ(lines[0].find("depth"), std::string::npos) << lines[0];
    EXPECT_EQ(lines[0].find("bits ("), std::string::npos) << lines[0];
  }
}

TEST(Info, TsvRowsParseBack) {
  const std::string kNoSuchFile = "cannot open: No such file or directory";
  test::TempDir dir;
  std::vector<std::string> paths = CopySamples(dir);
  // A tab in a name is written \t, so that the row keeps its fields.
  const std::string tabbed = (dir.path() / "tab\there.dib").string();
  std::filesystem::rename(paths[0], tabbed);
  paths[0] = tabbed;
  const std::string missing = (dir.path() / "missing.dib").string();
  std::vector<std::string> args = {"info", "--format=tsv"};
  args.insert(args.end(), paths.begin(), paths.end());
  args.push_back(missing);
  const RunResult r = Dibtool(args);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "dibtool: " + missing +
                       ": cannot open: No such file or directory\n");
  const std::vector<std::string> lines = Lines(r.out);
  ASSERT_EQ(lines.size(), paths.size() + 2);
  EXPECT_EQ(Fields(lines[0]),
            (std::vector<std::string>{"path", "converts", "width", "height",
                                      "bits_stored", "bits_delivered",
                                      "colours", "compression", "status"}));
  for (std::size_t i = 0; i < paths.size(); ++i) {
    const samples::Sample& s = samples::AllSamples()[i];
    SCOPED_TRACE(s.name);
    const std::vector<std::string> f = Fields(lines[i + 1]);
    ASSERT_EQ(f.size(), 9u);
    EXPECT_EQ(f[0],
              i == 0 ? (dir.path() / "tab\\there.dib").string() : paths[i]);
    EXPECT_EQ(f[1], "1");
    EXPECT_EQ(std::stoi(f[2]), s.width);
    EXPECT_EQ(std::stoi(f[3]), s.height);
    EXPECT_EQ(std::stoi(f[4]), s.bits);
    EXPECT_EQ(std::stoi(f[5]), s.bits == 4 ? 8 : s.bits);
    EXPECT_EQ(std::stoi(f[6]), samples::TableEntries(s));
    EXPECT_EQ(f[7], "uncompressed");
    EXPECT_EQ(f[8], "ok");
  }
  EXPECT_EQ(Fields(lines.back()),
            (std::vector<std::string>{missing, "0", "", "", "", "", "", "",
                                      kNoSuchFile}));
}

// A name with control characters is shown quoted as a shell reads it back,
// so that it cannot break the one line a file gets nor send an escape
// sequence to the terminal; a plain name, UTF-8 included, shows as it is.
// In tab-separated rows every control character is escaped (\t, \n, \r,
// else \xHH), and in JSON as RFC 8259 says, with DEL and C1 too, a byte
// that is no UTF-8 as \udcXX.
TEST(Info, NamesWithControlCharactersAreQuoted) {
  test::TempDir dir;
  const auto& sample = samples::AllSamples()[0];
  const std::vector<std::uint8_t> bytes = ReadBytes(SamplePath(sample));
  struct Case {
    const char* name;
    std::string file;
    std::string shown;  // "@" stands for the folder and its slash
    std::string tsv;    // the name in a TSV row, behind the folder
    std::string json;   // the name in JSON, behind the folder, unquoted
  };
  const Case cases[] = {
      {"plain UTF-8", "caf\xC3\xA9.dib", "@caf\xC3\xA9.dib", "caf\xC3\xA9.dib",
       "caf\xC3\xA9.dib"},
      {"a line end", "a\nb.dib", "'@a'$'\\n''b.dib'", "a\\nb.dib", "a\\nb.dib"},
      {"an escape sequence", "x\x1B[2J.dib", "'@x'$'\\033''[2J.dib'",
       "x\\x1b[2J.dib", "x\\u001b[2J.dib"},
      {"a quote and a tab", "it's\t.dib", "'@it'\\''s'$'\\t''.dib'",
       "it's\\t.dib", "it's\\t.dib"},
      {"a C1 control in UTF-8",
       "\xC2\x9B"
       "2J.dib",
       "'@'$'\\302\\233''2J.dib'", "\\xc2\\x9b2J.dib", "\\u009b2J.dib"},
      {"a C1 control as a lone byte",
       "\x9B"
       "2J.dib",
       "'@'$'\\233''2J.dib'", "\\x9b2J.dib", "\\udc9b2J.dib"},
      {"a bell", "b\a.dib", "'@b'$'\\007''.dib'", "b\\x07.dib", "b\\u0007.dib"},
      {"DEL", "d\x7F.dib", "'@d'$'\\177''.dib'", "d\\x7f.dib", "d\\u007f.dib"},
      {"a carriage return", "r\r.dib", "'@r'$'\\r''.dib'", "r\\r.dib",
       "r\\r.dib"},
      {"a backslash and a double quote", "a\\\"b.dib", "@a\\\"b.dib",
       "a\\\\\"b.dib", "a\\\\\\\"b.dib"},
      {"a byte that is no UTF-8", "\xFF.dib", "@\xFF.dib", "\xFF.dib",
       "\\udcff.dib"},
  };
  const std::string folder = dir.path().string() + "/";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string shown = c.shown;
    shown.replace(shown.find('@'), 1, folder);
    const std::string path = dir.Write(c.file, bytes);
    const std::string missing = folder + "missing-" + c.file;

    const RunResult r = Dibtool({"info", path, missing});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, shown + ": " + WordsFor(sample) + "\n");
    std::string shownMissing = shown;
    shownMissing.insert(shownMissing.find(folder) + folder.size(), "missing-");
    EXPECT_EQ(r.err, "dibtool: " + shownMissing +
                         ": cannot open: No such file or directory\n");

    const RunResult tsv = Dibtool({"info", "--format=tsv", path});
    EXPECT_EQ(tsv.exitCode, 0);
    const std::vector<std::string> rows = Lines(tsv.out);
    ASSERT_EQ(rows.size(), 2u) << tsv.out;
    EXPECT_EQ(Fields(rows[1]).size(), 9u);
    EXPECT_EQ(Fields(rows[1])[0], folder + c.tsv);

    const RunResult json = Dibtool({"info", "--format=json", path});
    EXPECT_EQ(json.exitCode, 0);
    const std::string head = "{\"path\": \"" + folder + c.json + "\", ";
    EXPECT_EQ(json.out.substr(0, head.size()), head) << json.out;
    for (const char ch : tsv.out + json.out) {
      const auto u = static_cast<unsigned char>(ch);
      EXPECT_FALSE((u < 0x20 && ch != '\t' && ch != '\n') || u == 0x7F ||
                   (u >= 0x80 && u <= 0x9F))
          << "a raw control byte " << static_cast<unsigned>(u);
    }
  }
}

// --format=json: JSON Lines, one object per file, the TSV's fields with
// numbers as numbers and null where the file did not show one; every line
// is read back by a JSON parser where python3 is installed.
TEST(Info, JsonLinesOneObjectPerFile) {
  const std::string kNoSuchFile = "cannot open: No such file or directory";
  test::TempDir dir;
  const auto& s = samples::AllSamples()[0];
  const std::string in = CopySample(dir, s);
  const std::string text = dir.Write("notes.txt", {'h', 'i', '\n'});
  const std::string missing = (dir.path() / "missing.dib").string();
  const RunResult r = Dibtool({"info", "--format=json", in, text, missing});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "dibtool: " + missing + ": " + kNoSuchFile + "\n");
  const std::vector<std::string> lines = Lines(r.out);
  ASSERT_EQ(lines.size(), 3u) << r.out;
  EXPECT_EQ(
      lines[0],
      "{\"path\": \"" + in + "\", \"converts\": true, " +
          "\"width\": " + std::to_string(s.width) +
          ", \"height\": " + std::to_string(s.height) +
          ", \"bits_stored\": " + std::to_string(s.bits) +
          ", \"bits_delivered\": " + std::to_string(s.bits == 4 ? 8 : s.bits) +
          ", \"colours\": " + std::to_string(samples::TableEntries(s)) +
          ", \"compression\": \"uncompressed\", "
          "\"status\": \"ok\"}");
  EXPECT_EQ(lines[1].find("\"converts\": false, \"width\": null"),
            lines[1].find("\"converts\""))
      << lines[1];
  EXPECT_EQ(lines[2], "{\"path\": \"" + missing +
                          "\", \"converts\": false, \"width\": null, "
                          "\"height\": null, \"bits_stored\": null, "
                          "\"bits_delivered\": null, \"colours\": null, "
                          "\"compression\": null, \"status\": \"" +
                          kNoSuchFile + "\"}");
  if (std::system("python3 -c '' 2>/dev/null") != 0) {
    std::printf("[ note ] no python3: the lines are not parsed back\n");
    return;
  }
  // Names with every kind of control character and a byte that is no
  // UTF-8, parsed back to the very bytes of the name.
  std::vector<std::string> args = {"info", "--format=json"};
  std::vector<std::string> names;
  for (const std::string name :
       {"a\nb\x1B\a\x7F.dib", "\xC2\x85\xFF\".dib", "tab\there\\.dib"}) {
    names.push_back(dir.Write(name, ReadBytes(SamplePath(s))));
    args.push_back(names.back());
  }
  RunOptions options;
  const std::string rows = (dir.path() / "rows.json").string();
  options.stdoutPath = rows;
  ASSERT_EQ(Dibtool(args, options).exitCode, 0);
  const std::string back = (dir.path() / "back").string();
  const std::string script =
      "import json,os,sys\n"
      "with open(sys.argv[1], 'rb') as f, open(sys.argv[2], 'wb') as out:\n"
      "  for line in f:\n"
      "    o = json.loads(line)\n"
      "    assert o['converts'] is True\n"
      "    out.write(os.fsencode(o['path']) + b'\\0')\n";
  ASSERT_EQ(RunProgram({"/usr/bin/env", "python3", "-c", script, rows, back})
                .exitCode,
            0);
  std::string want;
  for (const std::string& n : names)
    want += n + '\0';
  EXPECT_EQ(ReadText(back), want);
}

// --format=module: the module's answers for the file as it stands, as a
// host author debugging a host wants them.
TEST(Info, ModuleViewKeepsTheModulesOwnAnswers) {
  test::TempDir dir;
  auto header = [](std::int32_t w, std::int32_t h, std::uint16_t bits,
                   std::uint32_t compression) {
    test::DibBuilder b(w, h, bits);
    b.Compression(compression);
    return b.Bytes();
  };
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    std::string want;  // the line behind "PATH: "
    int exitCode;
  };
  const Case cases[] = {
      {"gradient-4.dib", ReadBytes(SamplePath(samples::AllSamples()[3])),
       "valid, width 61, height 45, depth 8, GETBITMAPINFO: success", 0},
      {"rgb16.dib", header(5, 3, 16, 0),
       "not valid (GETBITMAPVALID: not a DIB the module reads (-1)), width "
       "5, height 3, depth 16, GETBITMAPINFO: success",
       1},
      {"rle8-on-4.dib", header(6, 2, 4, 1),
       "valid, width 6, height 2, depth 8, GETBITMAPINFO: RLE8 compression "
       "on a 4-bit image (-528)",
       1},
      {"top-down.dib", header(6, -100, 1, 0),
       "valid, width 6, height -100, depth 1, GETBITMAPINFO: success", 0},
  };
  ASSERT_EQ(std::string(samples::AllSamples()[3].name), "gradient-4.dib");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.Write(c.name, c.bytes);
    const RunResult r = Dibtool({"info", "--format=module", path});
    EXPECT_EQ(r.exitCode, c.exitCode);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(Lines(r.out), std::vector<std::string>{path + ": " + c.want});
  }
}

// Each file that cannot be read gets its message, at once, and the others
// their lines. A FIFO is never opened, so nothing waits for a writer.
TEST(Info, UnreadableFilesGetAMessageAndTheOthersTheirLines) {
  test::TempDir dir;
  const std::string missing = (dir.path() / "missing.dib").string();
  const std::string folder = (dir.path() / "folder.dib").string();
  const std::string fifo = (dir.path() / "pipe").string();
  std::filesystem::create_directory(folder);
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const auto& first = samples::AllSamples().front();
  const auto& last = samples::AllSamples().back();
  const std::string firstPath = CopySample(dir, first);
  const std::string lastPath = CopySample(dir, last);
  for (const char* format : {"--format=words", "--format=module"}) {
    SCOPED_TRACE(format);
    RunOptions options;
    options.timeout = std::chrono::seconds(20);
    const RunResult r = Dibtool(
        {"info", format, firstPath, missing, folder, fifo, lastPath}, options);
    ASSERT_FALSE(r.timedOut) << "info waited on the FIFO";
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(
        Lines(r.err),
        (std::vector<std::string>{
            "dibtool: " + missing + ": cannot open: No such file or directory",
            "dibtool: " + folder +
                ": not a regular file (a directory); nothing read",
            "dibtool: " + fifo +
                ": not a regular file (a FIFO); nothing read (give - "
                "to read a pipe on standard input)"}));
    EXPECT_EQ(Lines(r.out).size(), 2u) << r.out;
  }
  // A file of the system that makes its content as it is read: its size
  // (0) is not what it holds, and it is refused as soon as that shows.
  const RunResult proc = Dibtool({"info", "/proc/version"});
  EXPECT_EQ(proc.exitCode, 1);
  EXPECT_EQ(proc.err.rfind("dibtool: /proc/version: holds ", 0), 0u)
      << proc.err;
  EXPECT_NE(proc.err.find(" bytes though its size says 0; not a file dibtool "
                          "reads\n"),
            std::string::npos)
      << proc.err;
}

// Standard input is read when it is a file or a pipe; a device on it is
// refused at once, as a named one is, never read to its end.
TEST(Info, ReadsStandardInput) {
  const samples::Sample& s = samples::AllSamples()[3];
  RunOptions options;
  options.stdinPath = SamplePath(s);
  const RunResult fromFile = Dibtool({"info", "-"}, options);
  EXPECT_EQ(fromFile.exitCode, 0) << fromFile.err;
  EXPECT_EQ(fromFile.out, "standard input: " + WordsFor(s) + "\n");

  const std::string device =
      ": not a regular file (a character device); nothing read\n";
  RunOptions zeros;
  zeros.stdinPath = "/dev/zero";
  zeros.timeout = std::chrono::seconds(20);
  const std::pair<std::string, std::string> cases[] = {
      {"-", "dibtool: standard input" + device},
      {"/dev/zero", "dibtool: /dev/zero" + device},
  };
  for (const auto& [name, err] : cases) {
    SCOPED_TRACE(name);
    const RunResult r = Dibtool({"info", name}, zeros);
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, err);
  }
}

// A write that fails on stdout is a failure, with a message: for the
// lines of info and for the help alike.
TEST(Info, FailsWhenStandardOutputCannotBeWritten) {
  test::TempDir dir;
  const std::string sample = CopySample(dir, samples::AllSamples()[0]);
  RunOptions full;
  full.stdoutPath = "/dev/full";
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"info", sample}, {"info", "--format=tsv", sample}, {"--help"}}) {
    SCOPED_TRACE(args.front());
    const RunResult r = Dibtool(args, full);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err,
              "dibtool: cannot write standard output: No space left on "
              "device\n");
  }
}

std::string Joined(const std::vector<std::string>& args) {
  std::string joined;
  for (const auto& a : args)
    joined += a + " ";
  return joined;
}

TEST(Usage, HelpAndVersion) {
  struct Case {
    std::vector<std::string> args;
    std::string outStart;
  };
  const Case cases[] = {
      {{"--help"}, "Usage: dibtool [OPTION]... COMMAND [ARG]...\n"},
      {{"-h"}, "Usage: dibtool [OPTION]... COMMAND [ARG]...\n"},
      {{"info", "--help"}, "Usage: dibtool info [--format=FORMAT] FILE...\n"},
      {{"topng", "-h"}, "Usage: dibtool topng [-q|-v] [-f] [-n] IN OUT.png\n"},
      // The module's path as the loader found it: the link beside dibtool.
      {{"--version"},
       "dibtool 0.1.0\nbuilt against dib.h 0.1.0\nmodule: " +
           (std::filesystem::path(kDibtool).parent_path() / "libdib.so")
               .string() +
           "\n"},
      {{"-V", "--module=" + kModule},
       "dibtool 0.1.0\nbuilt against dib.h 0.1.0\nmodule: " + kModule + "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Joined(c.args));
    const RunResult r = Dibtool(c.args);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out.substr(0, c.outStart.size()), c.outStart);
    EXPECT_EQ(r.err, "");
  }
  // The help says which shapes convert and how.
  const std::string help = Dibtool({"--help"}).out;
  for (const char* shape : {"RLE8 and RLE4", "top-down", "16- and 32-bit",
                            "alpha", "BMP file", "OS/2", "colour table"})
    EXPECT_NE(help.find(shape), std::string::npos) << shape;
}

// A mistake: one line saying what was wrong, one pointing at the help,
// status 2, nothing on stdout.
TEST(Usage, MistakesGetOneLineAndAPointerToTheHelp) {
  struct Case {
    std::vector<std::string> args;
    std::string what;
  };
  const Case cases[] = {
      {{}, "no command given"},
      {{"frobnicate"}, "unknown command 'frobnicate'"},
      {{"--frobnicate"}, "unknown option '--frobnicate'"},
      {{"info", "-x", "a.dib"}, "unknown option '-x'"},
      {{"info"}, "info needs a file"},
      {{"info", "--format=xml", "a.dib"},
       "unknown format 'xml' (words, tsv, json or module)"},
      {{"info", "-n", "a.dib"},
       "-f, -n, -r, -0 and --files-from are options of topng, not of info"},
      {{"-q", "-v", "topng", "-o", "dir", "a.dib"},
       "-q and -v ask for opposite things; give one"},
      // The name that says JPEG, and the glob that ends in a DIB.
      {{"topng", "x.dib", "y.jpg"},
       "the output y.jpg does not end in .png (to convert several files, "
       "use topng -o DIR FILE...; to write it anyway, add --force)"},
      {{"topng", "a.dib", "b.dib"},
       "the output b.dib does not end in .png (to convert several files, "
       "use topng -o DIR FILE...; to write it anyway, add --force)"},
      {{"topng", "-r", "tree", "out.png"}, "-r needs -o DIR to write into"},
      {{"topng", "--files-from=list", "a.dib", "b.png"},
       "--files-from needs -o DIR to write into"},
      {{"topng", "-0", "-o", "dir", "a.dib"}, "-0 goes with --files-from"},
      {{"topng", "-o", "dir", "--files-from="},
       "option '--files-from' needs a file, not an empty name"},
      {{"topng", "-o", "dir", "--files-from=/dev/null"},
       "topng -o DIR found no names to convert"},
      {{"info", "-o", "dir", "a.dib"}, "-o is an option of topng, not of info"},
      {{"topng", "only-one.dib"}, "topng takes IN OUT.png, or -o DIR FILE..."},
      {{"topng", "a.dib", "b.png", "c.png"},
       "topng takes IN OUT.png, or -o DIR FILE..."},
      {{"topng", "-o"}, "option '-o' needs an argument"},
      {{"topng", "-o", "dir"}, "topng -o DIR needs files"},
      {{"topng", "-o", "", "a.dib"},
       "option '-o' needs a folder, not an empty name"},
      {{"topng", "--output-dir=", "a.dib"},
       "option '-o' needs a folder, not an empty name"},
      {{"topng", "a.dib", ""}, "an empty name ('') names no file"},
      {{"topng", "-o", "dir", "a.dib", ""}, "an empty name ('') names no file"},
      {{"topng", "-o", "dir", "-"},
       "standard input has no name to make DIR/NAME.png of; use topng - "
       "OUT.png"},
      {{"topng", "--format=tsv", "a", "b"},
       "--format is an option of info, not of topng"},
      {{"--module"}, "option '--module' needs an argument"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Joined(c.args));
    const RunResult r = Dibtool(c.args);
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "dibtool: " + c.what + "\nTry 'dibtool --help'.\n");
  }
}

// Every module that does not load says why and what to do. A FIFO or a
// folder given as the module is refused before dlopen, which would wait
// for ever on a FIFO.
TEST(Usage, ModuleIsFoundByOptionEnvironmentOrNextToTheTool) {
  test::TempDir dir;
  const std::string sample = CopySample(dir, samples::AllSamples().front());
  const std::string nowhere = "/nonexistent/libdib.so";
  const std::string fifo = (dir.path() / "fifo.so").string();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string advice =
      "; give --module=PATH of libdib.so, or set DIB_MODULE\n";
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> env;
    int exitCode;
    std::string err;  // the start of stderr; it ends with the advice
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
       "dibtool: cannot load the module " + nowhere +
           ": No such file or directory"},
      {"option names no module",
       {"--module", nowhere, "info", sample},
       {"DIB_MODULE=" + kModule},
       2,
       "dibtool: cannot load the module " + nowhere +
           ": No such file or directory"},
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
      {"a file that is no library",
       {"--module", sample, "info", sample},
       {},
       2,
       "dibtool: cannot load the module " + sample + ": "},
      {"a FIFO as the option",
       {"--module", fifo, "info", sample},
       {},
       2,
       "dibtool: cannot load the module " + fifo +
           ": not a regular file (a FIFO)"},
      {"a FIFO in the environment",
       {"info", sample},
       {"DIB_MODULE=" + fifo},
       2,
       "dibtool: cannot load the module " + fifo +
           ": not a regular file (a FIFO)"},
      {"a folder",
       {"--module", dir.path().string(), "info", sample},
       {},
       2,
       "dibtool: cannot load the module " + dir.path().string() +
           ": not a regular file (a directory)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunOptions options;
    options.env = c.env;
    options.timeout = std::chrono::seconds(20);
    const RunResult r = Dibtool(c.args, options);
    ASSERT_FALSE(r.timedOut) << "the tool waited on the module";
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    EXPECT_EQ(r.err.substr(0, c.err.size()), c.err);
    if (c.err.empty()) {
      EXPECT_EQ(r.err, "");
    } else {
      EXPECT_EQ(Lines(r.err).size(), 1u) << r.err;
      EXPECT_TRUE(r.err.ends_with(advice)) << r.err;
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

  const RunResult found = RunProgram(
      {tool.string(), "info", sample},
      std::vector<std::string>{"DIB_MODULE=", "LD_LIBRARY_PATH=" + moduleDir});
  EXPECT_EQ(found.exitCode, 0) << found.err;

  const RunResult missing =
      RunProgram({tool.string(), "info", sample},
                 std::vector<std::string>{"DIB_MODULE=", "LD_LIBRARY_PATH="});
  EXPECT_EQ(missing.exitCode, 2);
  EXPECT_EQ(missing.err.rfind("dibtool: cannot load the module libdib.so", 0),
            0u)
      << missing.err;
  EXPECT_TRUE(missing.err.ends_with(
      "; give --module=PATH of libdib.so, or set DIB_MODULE\n"))
      << missing.err;
}

}  // namespace
}  // namespace dib::e2e
