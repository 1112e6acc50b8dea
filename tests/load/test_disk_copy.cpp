// Private copies on disk. With the size from which copies go to disk
// lowered, a load whose copies are unnamed files in $TMPDIR gives the same
// picture as one through memory files; those files have no name, their
// mode lets nobody write them and no descriptor on them is writable; a
// $TMPDIR that takes no such file leaves the copies in memory. This
// program replaces operator new to see that the normaliser's packed copy
// is never a block of the heap.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "load/snapshot.h"
#include "load/source.h"
#include "load_test.h"
#include "tests/support/counting_new.h"
#include "tests/support/dib_shapes.h"
#include "tests/support/temp_dir.h"

namespace dib::test {
namespace {

using shapes::Bare;
using shapes::Join;

// $TMPDIR and the disk threshold for one test, put back after it.
class CopiesIn {
 public:
  CopiesIn(const std::string& folder, std::uint64_t threshold) {
    if (const char* old = std::getenv("TMPDIR")) {
      had_ = true;
      old_ = old;
    }
    setenv("TMPDIR", folder.c_str(), 1);
    threshold_ = dibload::SetDiskCopyBytes(threshold);
  }
  CopiesIn(const CopiesIn&) = delete;
  CopiesIn& operator=(const CopiesIn&) = delete;
  ~CopiesIn() {
    if (had_)
      setenv("TMPDIR", old_.c_str(), 1);
    else
      unsetenv("TMPDIR");
    dibload::SetDiskCopyBytes(threshold_);
  }

 private:
  bool had_ = false;
  std::string old_;
  std::uint64_t threshold_ = 0;
};

// Bytes that change along a row and from row to row, so that a row or a
// pixel out of place shows.
Bytes Rows(std::size_t bytes) {
  Bytes rows(bytes);
  for (std::size_t i = 0; i < bytes; ++i)
    rows[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
  return rows;
}

constexpr int kWidth = 300;
constexpr int kHeight = 200;
constexpr std::size_t kRows24 = std::size_t{900} * kHeight;  // 300 * 3 = 900

Bytes Plain24() {
  return Join({shapes::InfoHeader(Bare(kWidth, kHeight, 24)), Rows(kRows24)});
}
Bytes TopDown24() {
  return Join({shapes::InfoHeader(Bare(kWidth, -kHeight, 24)), Rows(kRows24)});
}
Bytes Bmp24() {
  return shapes::WithFileHeader(Plain24(), 54);
}
Bytes Alpha32() {
  shapes::Header h = Bare(kWidth, kHeight, 32, 3, 124);
  h.masks = {0x00FF0000u, 0x0000FF00u, 0x000000FFu, 0xFF000000u};
  return Join({shapes::InfoHeader(h), Rows(std::size_t{4} * kWidth * kHeight)});
}

struct Shape {
  const char* name;
  Bytes (*file)();
  bool converted;  // the normaliser makes a packed copy of its own
};
const Shape kShapes[] = {
    {"plain 24-bit", Plain24, false},
    {"24-bit behind a BMP file header", Bmp24, false},
    {"top-down 24-bit", TopDown24, true},
    {"32-bit with alpha (V5 bit fields)", Alpha32, true},
};

// Whether folder takes an unnamed file (O_TMPFILE).
bool TakesUnnamedFiles(const std::string& folder) {
  const int fd = open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0)
    return false;
  close(fd);
  return true;
}

// The descriptors this process holds, each with what it links to.
struct Open {
  int fd;
  std::string link;
};
std::vector<Open> OpenFiles() {
  std::vector<Open> all;
  DIR* d = opendir("/proc/self/fd");
  if (d == nullptr)
    return all;
  const int own = dirfd(d);
  while (const dirent* e = readdir(d)) {
    if (e->d_name[0] == '.')
      continue;
    const int fd = std::atoi(e->d_name);
    if (fd == own)
      continue;
    char link[4096];
    const ssize_t n = readlinkat(own, e->d_name, link, sizeof link - 1);
    if (n >= 0)
      all.push_back({fd, std::string(link, static_cast<std::size_t>(n))});
  }
  closedir(d);
  return all;
}

// The descriptor a sealed copy's path names (/proc/self/fd/N).
int FdOf(const dibload::SealedFile& file) {
  return std::atoi(file.path().c_str() + std::strlen("/proc/self/fd/"));
}

// What a copy on disk must be: no name (unlinked, in folder), mode 0400,
// and every descriptor on it in this process read-only.
void ExpectPrivateOnDisk(const dibload::SealedFile& file,
                         const std::string& folder) {
  const int fd = FdOf(file);
  char link[4096];
  const ssize_t n = readlink(file.path().c_str(), link, sizeof link - 1);
  ASSERT_GT(n, 0);
  const std::string name(link, static_cast<std::size_t>(n));
  EXPECT_EQ(name.rfind(folder + "/", 0), 0u) << "have " << name;
  EXPECT_NE(name.find(" (deleted)"), std::string::npos) << "have " << name;
  struct stat st {};
  ASSERT_EQ(fstat(fd, &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_nlink, 0u);
  EXPECT_EQ(st.st_mode & 07777, static_cast<mode_t>(S_IRUSR));
  int onIt = 0;
  for (const Open& o : OpenFiles()) {
    struct stat other {};
    if (fstat(o.fd, &other) != 0 || other.st_dev != st.st_dev ||
        other.st_ino != st.st_ino)
      continue;
    ++onIt;
    EXPECT_EQ(fcntl(o.fd, F_GETFL) & O_ACCMODE, O_RDONLY)
        << "descriptor " << o.fd << " on the copy is writable";
  }
  EXPECT_EQ(onIt, 1) << "have " << onIt << " descriptors on the copy";
  // Root opens anything; anyone else is refused a writable open.
  if (geteuid() != 0) {
    const int w = open(file.path().c_str(), O_RDWR | O_CLOEXEC);
    EXPECT_LT(w, 0) << "the copy opened for writing";
    if (w >= 0)
      close(w);
  }
}

// How many unnamed files of folder this process holds open.
int UnnamedIn(const std::string& folder) {
  int n = 0;
  for (const Open& o : OpenFiles())
    n += o.link.rfind(folder + "/", 0) == 0 &&
         o.link.find(" (deleted)") != std::string::npos;
  return n;
}

// A thread that writes bytes into the pipe's end `in`, then closes it.
std::thread Feed(const Bytes& bytes, int in) {
  return std::thread([&bytes, in] {
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t put = write(in, bytes.data() + done, bytes.size() - done);
      if (put <= 0)
        break;
      done += static_cast<std::size_t>(put);
    }
    close(in);
  });
}

// The snapshot of bytes read from a pipe, as standard input is read.
dibload::Snapshot SnapshotOfPipe(const Bytes& bytes) {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0)
    return {};
  std::thread writer = Feed(bytes, ends[1]);
  dibload::Snapshot s = dibload::SnapshotOfDescriptor(ends[0]);
  writer.join();
  close(ends[0]);
  return s;
}

dib_load_options Options() {
  dib_load_options o;
  dib_load_options_init(&o);
  o.module_path = DIB_MODULE_PATH;
  o.max_pixels = 0;
  return o;
}

// The two pictures byte for byte.
::testing::AssertionResult Same(const dib_picture& a, const dib_picture& b) {
  if (a.width != b.width || a.height != b.height || a.kind != b.kind ||
      a.stride != b.stride || a.palette_size != b.palette_size)
    return ::testing::AssertionFailure() << "the geometry or kind differ";
  for (int y = 0; y < a.height; ++y) {
    const std::size_t at = static_cast<std::size_t>(y) * a.stride;
    if (std::memcmp(a.pixels + at, b.pixels + at, a.stride) != 0)
      return ::testing::AssertionFailure() << "row " << y << " differs";
  }
  if (std::memcmp(a.palette, b.palette, sizeof a.palette) != 0)
    return ::testing::AssertionFailure() << "the palettes differ";
  return ::testing::AssertionSuccess();
}

class DiskCopy : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = (dir_.path() / "copies").string();
    std::filesystem::create_directory(folder_);
    if (!TakesUnnamedFiles(folder_))
      GTEST_SKIP() << "no O_TMPFILE in " << folder_ << " (its file system)";
  }
  TempDir dir_;
  std::string folder_;
};

TEST_F(DiskCopy, GivesThePicturesOfMemoryCopies) {
  const dib_load_options o = Options();
  for (const Shape& s : kShapes) {
    SCOPED_TRACE(s.name);
    const std::string path = dir_.Write("in.dib", s.file());
    Loaded memory;
    {
      const CopiesIn copies(folder_, UINT64_MAX);
      LoadPath(path, &memory, &o);
    }
    ASSERT_EQ(memory.code, DIB_LOAD_OK) << memory.message();
    Loaded disk;
    {
      const CopiesIn copies(folder_, 1);
      LoadPath(path, &disk, &o);
    }
    ASSERT_EQ(disk.code, DIB_LOAD_OK) << disk.message();
    EXPECT_TRUE(Same(memory.picture, disk.picture));
    // From a caller's bytes too.
    const Bytes file = s.file();
    Loaded bytes;
    {
      const CopiesIn copies(folder_, 1);
      LoadMemory(file, &bytes, &o);
    }
    ASSERT_EQ(bytes.code, DIB_LOAD_OK) << bytes.message();
    EXPECT_TRUE(Same(memory.picture, bytes.picture));
    // And through a pipe, whose copy is opened once its head is read.
    Loaded piped;
    {
      const CopiesIn copies(folder_, 1);
      int ends[2];
      ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
      std::thread writer = Feed(file, ends[1]);
      piped.code = dib_load_fd(ends[0], &o, &piped.picture, &piped.error);
      writer.join();
      close(ends[0]);
    }
    ASSERT_EQ(piped.code, DIB_LOAD_OK) << piped.message();
    EXPECT_TRUE(Same(memory.picture, piped.picture));
    EXPECT_EQ(UnnamedIn(folder_), 0) << "a copy outlived its load";
  }
}

// The copy the module reads, as PrepareSource hands it over: on disk and
// private; where the normaliser made its own, the input's copy is closed.
TEST_F(DiskCopy, HasNoNameAndNoWritableDescriptor) {
  for (const Shape& s : kShapes) {
    SCOPED_TRACE(s.name);
    const std::string path = dir_.Write("in.dib", s.file());
    const CopiesIn copies(folder_, 1);
    dibload::Snapshot snapshot = dibload::TakeSnapshot(path);
    ASSERT_TRUE(snapshot.ok) << snapshot.reason;
    ExpectPrivateOnDisk(snapshot.file, folder_);
    const dibload::Source source = dibload::PrepareSource(std::move(snapshot));
    ASSERT_TRUE(source.ok) << source.reason;
    ExpectPrivateOnDisk(source.dib, folder_);
    EXPECT_EQ(UnnamedIn(folder_), 1) << "the input's copy is still open";
    const dibload::Snapshot piped = SnapshotOfPipe(s.file());
    ASSERT_TRUE(piped.ok) << piped.reason;
    ExpectPrivateOnDisk(piped.file, folder_);
  }
}

// A $TMPDIR that takes no unnamed file (missing, or a regular file): the
// copies go to memory files and the load goes on.
TEST_F(DiskCopy, FallsBackToMemoryWhereTheFolderRefuses) {
  const std::string notFolder = dir_.Write("not-a-folder", {1});
  const std::string folders[] = {(dir_.path() / "missing").string(), notFolder};
  const dib_load_options o = Options();
  for (const std::string& folder : folders) {
    for (const Shape& s : kShapes) {
      SCOPED_TRACE(folder + ", " + s.name);
      const std::string path = dir_.Write("in.dib", s.file());
      const CopiesIn copies(folder, 1);
      dibload::Snapshot snapshot = dibload::TakeSnapshot(path);
      ASSERT_TRUE(snapshot.ok) << snapshot.reason;
      const dibload::Source source =
          dibload::PrepareSource(std::move(snapshot));
      ASSERT_TRUE(source.ok) << source.reason;
      char link[4096];
      const ssize_t n =
          readlink(source.dib.path().c_str(), link, sizeof link - 1);
      ASSERT_GT(n, 0);
      EXPECT_EQ(
          std::string(link, static_cast<std::size_t>(n)).rfind("/memfd:", 0),
          0u);
      Loaded l;
      LoadPath(path, &l, &o);
      EXPECT_EQ(l.code, DIB_LOAD_OK) << l.message();
    }
  }
}

// The normaliser writes its packed copy straight into the private file,
// on disk or in memory: no block of the heap is near its size (the alpha
// plane, a quarter of the 32-bit rows, is the largest there is).
TEST_F(DiskCopy, TheConvertedCopyIsNoBlockOfTheHeap) {
  const dib_load_options o = Options();
  {
    Loaded warm;  // the module is loaded once, outside the count
    LoadMemory(Plain24(), &warm, &o);
    ASSERT_EQ(warm.code, DIB_LOAD_OK) << warm.message();
  }
  const std::size_t packed = 40 + kRows24;
  for (const std::uint64_t threshold : {std::uint64_t{1}, UINT64_MAX}) {
    for (const Shape& s : kShapes) {
      if (!s.converted)
        continue;
      SCOPED_TRACE(std::string(s.name) +
                   (threshold == 1 ? ", on disk" : ", in memory"));
      const std::string path = dir_.Write("in.dib", s.file());
      const CopiesIn copies(folder_, threshold);
      dib_picture p{};
      dib_error e{};
      int code = 0;
      const AllocationCounter a =
          Counting([&] { code = dib_load_path(path.c_str(), &o, &p, &e); });
      dib_picture_free(&p);
      ASSERT_EQ(code, DIB_LOAD_OK) << e.message;
      EXPECT_LT(a.largest, packed / 2) << "have a block of " << a.largest
                                       << " bytes for a copy of " << packed;
    }
  }
}

}  // namespace
}  // namespace dib::test
