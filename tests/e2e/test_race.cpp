// A file that changes while dibtool converts it: renamed over, rewritten in
// place, truncated and grown, in a loop, while topng runs again and again.
// Each run converts the old picture or the new one, or refuses with one
// line; it never writes outside its buffers (the asan build runs this too)
// and never calls a mixture a success.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "e2e.h"
#include "oracle.h"
#include "tests/support/dib_builder.h"

namespace dib::e2e {
namespace {

void WriteAll(int fd, const std::vector<std::uint8_t>& bytes) {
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
           const std::vector<std::uint8_t>& small,
           const std::vector<std::uint8_t>& large,
           const std::atomic<bool>* stop) {
  const std::string spare = path + ".new";
  for (unsigned i = 0; !stop->load(); ++i) {
    const auto& bytes = i % 2 == 0 ? large : small;
    switch (i / 2 % 3) {
      case 0: {  // a new file renamed over the name
        const int fd = open(spare.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        WriteAll(fd, bytes);
        close(fd);
        rename(spare.c_str(), path.c_str());
        break;
      }
      case 1: {  // the same file rewritten in place
        const int fd = open(path.c_str(), O_WRONLY | O_TRUNC);
        WriteAll(fd, bytes);
        close(fd);
        break;
      }
      default: {  // cut short, then grown back
        const int fd = open(path.c_str(), O_WRONLY);
        if (ftruncate(fd, 60) == 0)
          std::this_thread::yield();
        ftruncate(fd, 0);
        WriteAll(fd, bytes);
        close(fd);
        break;
      }
    }
  }
}

TEST(Race, ChangingInputGivesTheOldPictureTheNewOneOrARefusal) {
  // A 4x4 picture and a 4x1000 one: a header read before the change and
  // rows read after it would overrun a buffer sized for 4x4 by far.
  const test::DibBuilder small(4, 4, 24);
  const test::DibBuilder large =
      test::DibBuilder(4, 1000, 24)
          .Pixels([](std::int64_t x, std::int64_t row) {
            return static_cast<std::uint32_t>(0x102030 + x * 77 + row * 1031);
          });
  test::TempDir dir;
  const std::string in = dir.Write("racing.dib", small.Bytes());
  const std::string out = (dir.path() / "racing.png").string();

  std::atomic<bool> stop{false};
  std::thread racer(Racer, in, small.Bytes(), large.Bytes(), &stop);
  int converted[2] = {0, 0};
  int refused = 0;
  for (int run = 0; run < 200; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    std::filesystem::remove(out);
    RunOptions options;
    options.timeout = std::chrono::seconds(60);
    const RunResult r = Dibtool({"topng", in, out}, options);
    ASSERT_EQ(r.signal, 0) << r.err;
    ASSERT_EQ(r.err.find("Sanitizer"), std::string::npos) << r.err;
    if (r.exitCode == 1) {
      EXPECT_EQ(Lines(r.err).size(), 1u) << r.err;
      EXPECT_EQ(r.err.rfind("dibtool: " + in + ": ", 0), 0u) << r.err;
      EXPECT_FALSE(std::filesystem::exists(out));
      ++refused;
      continue;
    }
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::string whySmall;
    std::string whyLarge;
    const bool isSmall = ShowsBuilderPicture(small, out, &whySmall);
    const bool isLarge = !isSmall && ShowsBuilderPicture(large, out, &whyLarge);
    ASSERT_TRUE(isSmall || isLarge)
        << "neither picture: " << whySmall << "; " << whyLarge;
    ++converted[isSmall ? 0 : 1];
  }
  stop = true;
  racer.join();
  std::printf("[ race ] small %d, large %d, refused %d\n", converted[0],
              converted[1], refused);
}

}  // namespace
}  // namespace dib::e2e
