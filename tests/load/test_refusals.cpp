// What the library refuses, with which code and in which words: other
// formats, damaged headers, shapes it does not read, pictures over the
// module's sizes or the pixel limit, inputs that are no regular file, a
// module that is not there, and arguments a host got wrong. A refusal
// leaves the picture cleared.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "load_test.h"
#include "tests/support/dib_shapes.h"
#include "tests/support/temp_dir.h"

namespace dib::test {
namespace {

using shapes::Bare;
using shapes::File;
using shapes::Join;
using shapes::Text;

struct RefusalCase {
  const char* name;
  Bytes file;
  int code;
  const char* words;  // a part of the message
};

std::vector<RefusalCase> Cases() {
  return {
      {"empty", {}, DIB_LOAD_NOT_DIB, "an empty file (0 bytes)"},
      {"text", Text("hello, this is no picture at all"), DIB_LOAD_NOT_DIB,
       "unknown data, not a DIB"},
      {"PNG",
       {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13},
       DIB_LOAD_NOT_DIB,
       "a PNG file, not a DIB"},
      {"header of 66 bytes", File(Bare(4, 2, 8, 0, 66)), DIB_LOAD_NOT_DIB,
       "a size no DIB version has"},
      {"BMP file header alone", Text("BM\x0a\0\0\0\0\0"), DIB_LOAD_DAMAGED,
       "ends inside its headers"},
      {"V5 header cut short",
       [] {
         Bytes b = shapes::InfoHeader(Bare(4, 2, 8, 0, 124));
         b.resize(60);
         return b;
       }(),
       DIB_LOAD_DAMAGED, "the file ends inside its V5 header"},
      {"bit count 0", File(Bare(4, 2, 0)), DIB_LOAD_DAMAGED,
       "a bit count of 0, which no DIB has"},
      {"width 0", File(Bare(0, 2, 8)), DIB_LOAD_DAMAGED, "width 0: no pixels"},
      {"a mask that is not one run",
       shapes::FieldsFile(16, {0x0F0F, 0xF0, 0x0F, 0}), DIB_LOAD_DAMAGED,
       "is not one run of bits"},
      {"rows missing", File(Bare(16, 16, 8), 1024 + 100), DIB_LOAD_DAMAGED,
       "rows missing: 16 rows of 16 bytes"},
      {"RLE8 of 4 bytes for a 10000 x 10000 picture",
       Join({shapes::InfoHeader(Bare(10000, 10000, 8, 1)),
             Bytes(1024, 0),
             {0, 0, 0, 1}}),
       DIB_LOAD_DAMAGED, "too little data"},
      {"RLE8 of 4 bytes for a 32767 x 32767 picture, over the pixel limit",
       Join({shapes::InfoHeader(Bare(32767, 32767, 8, 1)),
             Bytes(1024, 0),
             {0, 0, 0, 1}}),
       DIB_LOAD_TOO_LARGE,
       "a 32767 x 32767 picture (1073676289 pixels), more than the limit"},
      {"64-bit in an OS/2 header", File(Bare(4, 2, 64, 0, 64)),
       DIB_LOAD_DAMAGED, "an OS/2 2.x header with 64 bits a pixel"},
      {"JPEG inside",
       Join({shapes::InfoHeader(Bare(4, 2, 0, 4, 124)),
             {0xFF, 0xD8, 0xFF, 0xD9}}),
       DIB_LOAD_REFUSED,
       "the pixels are a JPEG image of 4 bytes at offset 124 inside the DIB, "
       "which this reader does not decode"},
      {"JPEG inside without its start-of-image marker",
       File(Bare(4, 2, 0, 4, 124)), DIB_LOAD_DAMAGED,
       "do not start with JPEG's start-of-image marker"},
      {"CMYK", File(Bare(4, 2, 32, 11)), DIB_LOAD_REFUSED, "CMYK pixels"},
      {"40000 pixels wide", File(Bare(40000, 10, 8)), DIB_LOAD_TOO_LARGE,
       "larger than the 32767 x 32767 pixels"},
      {"height INT32_MIN", File(Bare(4, INT_MIN, 8)), DIB_LOAD_TOO_LARGE,
       "a 4 x 2147483648 picture"},
      {"24-bit rows beyond 65535 bytes", File(Bare(21845, 1, 24)),
       DIB_LOAD_TOO_LARGE, "longer than the 65535 bytes"},
  };
}

TEST(LoadRefusals, EachHasItsCodeAndWordsAndClearsThePicture) {
  for (const RefusalCase& t : Cases()) {
    SCOPED_TRACE(t.name);
    Loaded l;
    l.picture.width = 99;  // cleared by the refusal
    LoadMemory(t.file, &l);
    EXPECT_EQ(l.code, t.code) << l.message();
    EXPECT_EQ(l.error.code, t.code);
    EXPECT_NE(l.message().find(t.words), std::string::npos)
        << "have \"" << l.message() << "\", want it to hold \"" << t.words
        << "\"";
    EXPECT_EQ(l.picture.width, 0);
    EXPECT_EQ(l.picture.pixels, nullptr);
    EXPECT_EQ(l.picture.internal_, nullptr);

    // The probe reads the file and says why it does not convert.
    dib_facts f{};
    f.struct_size = sizeof f;
    dib_error e{};
    ASSERT_EQ(dib_probe_memory(t.file.data(), t.file.size(), nullptr, &f, &e),
              DIB_LOAD_OK)
        << e.message;
    EXPECT_FALSE(f.converts);
    EXPECT_EQ(f.kind, 0);
    EXPECT_EQ(f.refusal.code, t.code);
    EXPECT_STREQ(f.refusal.message, l.error.message);
  }
}

const shapes::Sample& Gradient8() {
  return shapes::Find("gradient-8.dib");  // 128 x 96
}

TEST(LoadRefusals, ThePixelLimitRefusesInWordsAndCanBeRaised) {
  const Bytes file = samples::EncodeDib(Gradient8());
  dib_load_options o;
  dib_load_options_init(&o);
  EXPECT_EQ(o.struct_size, sizeof o);
  EXPECT_EQ(o.max_pixels, 0u);
  o.max_pixels = std::uint64_t{128} * 96 - 1;
  Loaded refused;
  LoadMemory(file, &refused, &o);
  EXPECT_EQ(refused.code, DIB_LOAD_TOO_LARGE);
  EXPECT_EQ(refused.message(),
            "a 128 x 96 picture (12288 pixels), more than the limit of 12287 "
            "pixels; raise the limit (max_pixels) to read it");
  o.max_pixels = std::uint64_t{128} * 96;
  Loaded taken;
  LoadMemory(file, &taken, &o);
  EXPECT_EQ(taken.code, DIB_LOAD_OK) << taken.message();
  // The default limit takes the largest picture the module delivers only
  // when raised: 32767 x 32767 is over it.
  EXPECT_LT(DIB_LOAD_DEFAULT_MAX_PIXELS, std::uint64_t{32767} * 32767);
}

TEST(LoadRefusals, InputsThatAreNoRegularFile) {
  const TempDir dir;
  const std::string fifo = (dir.path() / "fifo").string();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string missing = (dir.path() / "missing.dib").string();
  const struct {
    const char* name;
    std::string path;
    int code;
    const char* words;
  } cases[] = {
      {"missing", missing, DIB_LOAD_UNREADABLE,
       "cannot open: No such file or directory"},
      {"a directory", dir.path().string(), DIB_LOAD_UNREADABLE,
       "not a regular file (a directory); nothing read"},
      {"a FIFO, which is never opened", fifo, DIB_LOAD_UNREADABLE,
       "not a regular file (a FIFO); nothing read"},
      {"a file that makes its content as it is read", "/proc/self/status",
       DIB_LOAD_UNREADABLE, "though its size says 0"},
      {"one that would make gigabytes, refused after a few kilobytes",
       "/proc/self/pagemap", DIB_LOAD_UNREADABLE,
       "holds more than 131072 bytes though its size says 0"},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.name);
    Loaded l;
    LoadPath(t.path, &l);
    EXPECT_EQ(l.code, t.code) << l.message();
    EXPECT_NE(l.message().find(t.words), std::string::npos) << l.message();
  }
}

TEST(LoadRefusals, AModuleThatIsNotThere) {
  dib_load_options o;
  dib_load_options_init(&o);
  o.module_path = "/nonexistent/libdib.so";
  Loaded l;
  LoadMemory(samples::EncodeDib(Gradient8()), &l, &o);
  EXPECT_EQ(l.code, DIB_LOAD_MODULE);
  EXPECT_EQ(l.message(),
            "cannot load the module /nonexistent/libdib.so: No such file or "
            "directory; give the module's path in module_path, or set "
            "DIB_MODULE");
  o.module_path = "/dev/null";
  Loaded device;
  LoadMemory(samples::EncodeDib(Gradient8()), &device, &o);
  EXPECT_EQ(device.code, DIB_LOAD_MODULE);
  EXPECT_NE(device.message().find("not a regular file (a character device)"),
            std::string::npos)
      << device.message();
}

TEST(LoadRefusals, TheModuleNamedIsTheOneLoaded) {
  dib_load_options o;
  dib_load_options_init(&o);
  o.module_path = DIB_MODULE_PATH;
  Loaded l;
  LoadMemory(samples::EncodeDib(Gradient8()), &l, &o);
  EXPECT_EQ(l.code, DIB_LOAD_OK) << l.message();
}

TEST(LoadRefusals, ArgumentsAHostGotWrong) {
  const Bytes file = samples::EncodeDib(Gradient8());
  dib_error e{};
  dib_picture p{};
  EXPECT_EQ(dib_load_path(nullptr, nullptr, &p, &e), DIB_LOAD_ARGUMENT);
  EXPECT_STREQ(e.message, "no path (a null pointer)");
  EXPECT_EQ(dib_load_memory(nullptr, 10, nullptr, &p, &e), DIB_LOAD_ARGUMENT);
  EXPECT_EQ(dib_load_memory(file.data(), file.size(), nullptr, nullptr, &e),
            DIB_LOAD_ARGUMENT);
  // No error record is no fault: the code says it all.
  EXPECT_EQ(dib_load_memory(nullptr, 0, nullptr, &p, nullptr),
            DIB_LOAD_NOT_DIB);
  dib_load_options o;
  dib_load_options_init(&o);
  o.struct_size = 8;
  EXPECT_EQ(dib_load_memory(file.data(), file.size(), &o, &p, &e),
            DIB_LOAD_ARGUMENT);
  EXPECT_NE(std::string(e.message).find("dib_load_options_init"),
            std::string::npos);
  dib_facts f{};
  f.struct_size = 4;
  EXPECT_EQ(dib_probe_memory(file.data(), file.size(), nullptr, &f, &e),
            DIB_LOAD_ARGUMENT);
  EXPECT_EQ(dib_probe_memory(file.data(), file.size(), nullptr, nullptr, &e),
            DIB_LOAD_ARGUMENT);
  // Freeing a cleared picture, or none, is no error.
  dib_picture_free(&p);
  dib_picture_free(nullptr);
  EXPECT_STREQ(dib_code_name(DIB_LOAD_TOO_LARGE),
               "over the input or pixel limit");
  EXPECT_STREQ(dib_code_name(1000), "unknown code");
}

// The bytes of a picture's rows, for comparing two loads.
Bytes PixelsOf(const dib_picture& p) {
  const std::size_t row =
      static_cast<std::size_t>(p.width) * (p.kind == DIB_INDEXED ? 1
                                           : p.kind == DIB_RGB   ? 3
                                                                 : 4);
  Bytes out;
  for (std::int32_t y = 0; y < p.height; ++y) {
    const std::uint8_t* r = p.pixels + static_cast<std::size_t>(y) * p.stride;
    out.insert(out.end(), r, r + row);
  }
  return out;
}

// A load from a descriptor of a regular file that holds bytes behind 7
// others, set at them; whether the load left it open, in *leftOpen.
void LoadAtOffset(const Bytes& bytes, Loaded* l, bool* leftOpen = nullptr) {
  const TempDir dir;
  const std::string path = dir.Write("offset.bin", Join({Bytes(7, 0), bytes}));
  const int fd = open(path.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(lseek(fd, 7, SEEK_SET), 7);
  l->code = dib_load_fd(fd, nullptr, &l->picture, &l->error);
  if (leftOpen != nullptr)
    *leftOpen = fcntl(fd, F_GETFD) != -1;
  close(fd);
}

// A load from the read end of a pipe that another thread writes bytes
// into and then closes.
void LoadPiped(const Bytes& bytes, Loaded* l) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  std::thread writer([&] {
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = write(fds[1], bytes.data() + done, bytes.size() - done);
      if (n <= 0)
        break;
      done += static_cast<std::size_t>(n);
    }
    close(fds[1]);
  });
  l->code = dib_load_fd(fds[0], nullptr, &l->picture, &l->error);
  writer.join();
  close(fds[0]);
}

// A BMP file from a descriptor at an offset and from a pipe: its file header
// dropped from the copy in both cases (in front of the copy of a regular
// file, by a copy of the rest for a pipe), the picture that of its DIB.
TEST(LoadRefusals, BmpFilesFromDescriptorsShowTheirDib) {
  const Bytes dib = samples::EncodeDib(Gradient8());
  const Bytes bmp = shapes::WithFileHeader(dib, 14 + 40 + 1024);
  Loaded want;
  LoadMemory(dib, &want);
  ASSERT_EQ(want.code, DIB_LOAD_OK) << want.message();
  Loaded regular;
  LoadAtOffset(bmp, &regular);
  ASSERT_EQ(regular.code, DIB_LOAD_OK) << regular.message();
  EXPECT_EQ(PixelsOf(regular.picture), PixelsOf(want.picture));
  EXPECT_EQ(Notes(regular.picture), "a BMP file header in front, removed");

  Loaded piped;
  LoadPiped(bmp, &piped);
  ASSERT_EQ(piped.code, DIB_LOAD_OK) << piped.message();
  EXPECT_EQ(PixelsOf(piped.picture), PixelsOf(want.picture));
  EXPECT_EQ(Notes(piped.picture), "a BMP file header in front, removed");
}

// A descriptor is read from where it stands, a pipe to its end.
TEST(LoadRefusals, DescriptorsReadFromTheirPosition) {
  const Bytes file = samples::EncodeDib(Gradient8());
  Loaded regular;
  bool leftOpen = false;
  LoadAtOffset(file, &regular, &leftOpen);
  EXPECT_EQ(regular.code, DIB_LOAD_OK) << regular.message();
  EXPECT_TRUE(leftOpen) << "the descriptor stays open";

  Loaded piped;
  LoadPiped(file, &piped);
  EXPECT_EQ(piped.code, DIB_LOAD_OK) << piped.message();
  EXPECT_EQ(piped.picture.width, 128);

  Loaded closed;
  closed.code = dib_load_fd(-1, nullptr, &closed.picture, &closed.error);
  EXPECT_EQ(closed.code, DIB_LOAD_UNREADABLE);
  EXPECT_EQ(closed.message(),
            "not open for reading; pipe a file in or name one");
}

}  // namespace
}  // namespace dib::test
