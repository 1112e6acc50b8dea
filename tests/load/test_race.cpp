// Loads while the file changes, and loads on several threads at once. A
// file renamed over, rewritten, cut short and grown while dib_load_path
// reads it gives the old picture, the new one, or a refusal, and never a
// write outside the library's buffers (the asan build runs this too).
// Threads that load different pictures at once each get their own.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "load_test.h"
#include "tests/support/dib_builder.h"
#include "tests/support/dib_shapes.h"
#include "tests/support/temp_dir.h"

namespace dib::test {
namespace {

void WriteAll(int fd, const Bytes& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t put = write(fd, bytes.data() + done, bytes.size() - done);
    if (put <= 0)
      return;
    done += static_cast<std::size_t>(put);
  }
}

// Changes path in every way a careless writer does, until stop is set.
void Racer(const std::string& path,
           const Bytes& small,
           const Bytes& large,
           const std::atomic<bool>* stop) {
  const std::string spare = path + ".new";
  for (unsigned i = 0; !stop->load(); ++i) {
    const Bytes& bytes = i % 2 == 0 ? large : small;
    switch (i / 2 % 3) {
      case 0: {
        const int fd = open(spare.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        WriteAll(fd, bytes);
        close(fd);
        rename(spare.c_str(), path.c_str());
        break;
      }
      case 1: {
        const int fd = open(path.c_str(), O_WRONLY | O_TRUNC);
        WriteAll(fd, bytes);
        close(fd);
        break;
      }
      default: {
        const int fd = open(path.c_str(), O_WRONLY);
        if (ftruncate(fd, 60) == 0)
          std::this_thread::yield();
        if (ftruncate(fd, 0) == 0)
          WriteAll(fd, bytes);
        close(fd);
        break;
      }
    }
  }
}

std::uint32_t LargePixel(std::int64_t x, std::int64_t row) {
  return static_cast<std::uint32_t>(0x102030 + x * 77 + row * 1031) & 0xFFFFFF;
}

TEST(LoadRace, AFileChangingDuringTheLoadGivesOnePictureOrARefusal) {
  // 4x4 and 4x1000: a header read before the change and rows after it
  // would overrun a buffer sized for 4x4 by far.
  const DibBuilder small(4, 4, 24);
  const DibBuilder large = DibBuilder(4, 1000, 24).Pixels(LargePixel);
  const TempDir dir;
  const std::string path = dir.Write("racing.dib", small.Bytes());
  std::atomic<bool> stop{false};
  std::thread racer(Racer, path, small.Bytes(), large.Bytes(), &stop);
  int loaded[2] = {0, 0};
  int refused = 0;
  for (int i = 0; i < 300; ++i) {
    Loaded l;
    LoadPath(path, &l);
    if (l.code != DIB_LOAD_OK) {
      ++refused;
      EXPECT_NE(l.message(), "");
      EXPECT_EQ(l.picture.pixels, nullptr);
      continue;
    }
    const dib_picture& p = l.picture;
    ASSERT_EQ(p.width, 4);
    ASSERT_TRUE(p.height == 4 || p.height == 1000) << p.height;
    const DibBuilder& b = p.height == 4 ? small : large;
    ++loaded[p.height == 4 ? 0 : 1];
    // Every pixel of the one picture it says it is: no mixture.
    EXPECT_TRUE(SamePicture(p, 4, p.height, [&](int x, int y) {
      return b.PixelAt(x, p.height - 1 - y) & 0xFFFFFF;
    }));
  }
  stop = true;
  racer.join();
  RecordProperty("small", loaded[0]);
  RecordProperty("large", loaded[1]);
  RecordProperty("refused", refused);
  EXPECT_GT(loaded[0] + loaded[1], 0) << "every load was refused";
}

// Each thread loads its own picture, again and again, from memory and from
// its file, all at once; each gets its own pixels every time.
TEST(LoadRace, ConcurrentLoadsEachGetTheirOwnPicture) {
  const auto& all = samples::AllSamples();
  const TempDir dir;
  std::vector<std::string> paths;
  std::vector<Bytes> files;
  for (const auto& s : all) {
    files.push_back(samples::EncodeDib(s));
    paths.push_back(dir.Write(s.name, files.back()));
  }
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (std::size_t k = 0; k < all.size(); ++k) {
    threads.emplace_back([&, k] {
      const auto& s = all[k];
      for (int i = 0; i < 20; ++i) {
        Loaded l;
        if (i % 2 == 0)
          LoadMemory(files[k], &l);
        else
          LoadPath(paths[k], &l);
        const bool same =
            l.code == DIB_LOAD_OK &&
            SamePicture(l.picture, s.width, s.height, [&](int x, int y) {
              const samples::Rgb c = samples::ColourAt(s, x, y);
              return static_cast<std::uint32_t>(c.r << 16 | c.g << 8 | c.b);
            });
        if (!same)
          ++wrong;
      }
    });
  }
  for (std::thread& t : threads)
    t.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace dib::test
