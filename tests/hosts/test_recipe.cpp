// test_recipe.cpp: the host's recipe for an import that a changing file
// cannot turn into an overrun, tried against the module's exports (the
// shared library, as hosts load it) while the file is renamed over,
// rewritten in place and truncated.
//
// READBITMAP reads the header again and writes the rows that header
// describes, so a host whose file changes after GETBITMAPINFO is overrun.
// The recipe: the host holds the file for the whole import in its own
// exclusive handle in the FileRecord (DibFileRecordHold). On Windows the
// kernel then refuses writers and renames of every process. On Linux the
// stand-in's share modes bind only its own users, so the host first copies
// the file into a sealed memfd that nobody can change, and holds that.
//
// Host buffers are sized from the host's own GETBITMAPINFO answer and
// followed by guard bytes; a byte written past them is an overrun (ASan
// sees one past the guards). The first cases show, deterministically, that
// a host without the recipe is overrun, so the race below can fail.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "dib.h"
#include "tests/support/dib_builder.h"
#include "tests/support/temp_dir.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace {

using dib::test::HeaderBytes;
using dib::test::HeaderFields;
using dib::test::RowBytes;
using dib::test::TempDir;

// An 8-bit DIB 4 pixels wide with two colours, every pixel index 1.
std::vector<std::uint8_t> Dib(std::int32_t height) {
  HeaderFields h;
  h.width = 4;
  h.height = height;
  h.clrUsed = 2;
  auto bytes = HeaderBytes(h);
  bytes.insert(bytes.end(), {0, 0, 0, 0, 255, 255, 255, 0});
  bytes.resize(bytes.size() + 4 * static_cast<std::size_t>(height), 1);
  return bytes;
}
const std::vector<std::uint8_t> kSmall = Dib(4);     // 16 pixel bytes
const std::vector<std::uint8_t> kLarge = Dib(1000);  // 4,000 pixel bytes

void Save(const std::string& path, const std::vector<std::uint8_t>& b) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(b.data()),
            static_cast<std::streamsize>(b.size()));
}

// --------------------------------------------------- what others do to it

// Renames a complete file with the given bytes over path.
bool RenameOver(const std::string& path, const std::vector<std::uint8_t>& b) {
  const std::string next = path + ".next";
  Save(next, b);
#ifdef _WIN32
  if (MoveFileExA(next.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING))
    return true;
  DeleteFileA(next.c_str());
  return false;
#else
  return std::rename(next.c_str(), path.c_str()) == 0;
#endif
}

// Writes the bytes over the file where it stands, from offset 0, and cuts
// it to their length: the same inode, new contents.
bool Rewrite(const std::string& path, const std::vector<std::uint8_t>& b) {
#ifdef _WIN32
  const HANDLE file =
      CreateFileA(path.c_str(), GENERIC_WRITE,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    return false;
  DWORD wrote = 0;
  const bool ok = WriteFile(file, b.data(), static_cast<DWORD>(b.size()),
                            &wrote, nullptr) &&
                  wrote == b.size() && SetEndOfFile(file);
  CloseHandle(file);
  return ok;
#else
  const int file = open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (file < 0)
    return false;
  const bool ok =
      pwrite(file, b.data(), b.size(), 0) == static_cast<ssize_t>(b.size()) &&
      ftruncate(file, static_cast<off_t>(b.size())) == 0;
  close(file);
  return ok;
#endif
}

// Cuts the file to its header.
bool Truncate(const std::string& path) {
  return Rewrite(path, {kLarge.begin(), kLarge.begin() + 40});
}

// --------------------------------------------------------------- the host

// Buffers sized from the host's own GETBITMAPINFO answer as the guide
// says, each followed by guard bytes.
constexpr std::size_t kGuard = 8192;
constexpr std::uint8_t kGuardByte = 0xE5;

struct Buffers {
  explicit Buffers(const InfoRecord& info)
      : stride(static_cast<std::size_t>(
            RowBytes(static_cast<std::uint16_t>(info.depth), info.width))),
        pixelBytes(stride * static_cast<std::size_t>(info.height)),
        colourBytes(info.depth <= 8 ? std::size_t{4} << info.depth : 4),
        pixels(pixelBytes + kGuard, kGuardByte),
        colours(colourBytes + kGuard, kGuardByte) {}

  bool GuardsIntact() const {
    for (std::size_t i = pixelBytes; i < pixels.size(); ++i) {
      if (pixels[i] != kGuardByte)
        return false;
    }
    for (std::size_t i = colourBytes; i < colours.size(); ++i) {
      if (colours[i] != kGuardByte)
        return false;
    }
    return true;
  }

  std::size_t stride, pixelBytes, colourBytes;
  std::vector<std::uint8_t> pixels, colours;
};

enum class Outcome { kRefused, kRead, kOverrun };

// The three calls on a record as it stands, with `between` run after the
// buffers are sized and before READBITMAP.
Outcome Import(HGLOBAL record, const std::function<void()>& between = {}) {
  InfoRecord info{};
  if (GETBITMAPVALID(record) != DIB_OK ||
      GETBITMAPINFO(record, &info) != DIB_OK || info.width <= 0 ||
      info.height <= 0 ||
      (info.depth != 1 && info.depth != 8 && info.depth != 24))
    return Outcome::kRefused;
  Buffers buffers(info);
  if (between)
    between();
  ImageRecord image{};
  image.pixels = buffers.pixels.data();
  image.stride = static_cast<std::uint16_t>(buffers.stride);
  image.colours = reinterpret_cast<RGBQUAD*>(buffers.colours.data());
  CallbackRecord callbacks{};
  const std::int32_t status = READBITMAP(record, &image, &callbacks);
  if (!buffers.GuardsIntact())
    return Outcome::kOverrun;
  return status == DIB_OK ? Outcome::kRead : Outcome::kRefused;
}

#ifndef _WIN32
// The file read once through the stand-in into a sealed memfd: -1 when
// that fails.
int PrivateCopy(const std::string& path) {
  const std::int32_t from = _lopen(path.c_str(), OF_READ | OF_SHARE_DENY_WRITE);
  if (from == -1)
    return -1;
  int copy = memfd_create("recipe", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  std::vector<unsigned char> chunk(65536);
  std::uint32_t got;
  while (copy >= 0 &&
         (got = _lread(from, chunk.data(),
                       static_cast<std::uint32_t>(chunk.size()))) != 0) {
    if (got == 0xFFFFFFFFu ||
        write(copy, chunk.data(), got) != static_cast<ssize_t>(got)) {
      close(copy);
      copy = -1;
    }
  }
  _lclose(from);
  if (copy >= 0 &&
      fcntl(copy, F_ADD_SEALS,
            F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0) {
    close(copy);
    copy = -1;
  }
  return copy;
}
#endif

// How the host holds the file during the import.
enum class Hold {
  kNothing,  // a closed record: the module opens the file for each call
  kHandle,   // the host's exclusive handle in the record
  kRecipe,   // the guide's recipe: the handle, of a private copy on Linux
};

// One import of path, held as asked; `between` as for Import.
Outcome ImportHeld(const std::string& path,
                   Hold hold,
                   const std::function<void()>& between = {}) {
  std::string source = path;
#ifndef _WIN32
  int copy = -1;
  if (hold == Hold::kRecipe) {
    copy = PrivateCopy(path);
    if (copy < 0)
      return Outcome::kRefused;
    source = "/proc/self/fd/" + std::to_string(copy);
  }
#endif
  HGLOBAL record = DibFileRecordNew(source.c_str());
  Outcome outcome = Outcome::kRefused;
  if (hold == Hold::kNothing || DibFileRecordHold(record) == DIB_OK)
    outcome = Import(record, between);
  DibFileRecordFree(record);
#ifndef _WIN32
  if (copy >= 0)
    close(copy);
#endif
  return outcome;
}

const char* Name(Outcome o) {
  return o == Outcome::kRead      ? "read"
         : o == Outcome::kOverrun ? "overrun"
                                  : "refused";
}

// --------------------------------------------------------------- the cases

struct Change {
  const char* name;
  Hold hold;
  std::function<bool(const std::string&)> change;
  bool changes;  // whether the change succeeds while the file is held
  std::optional<Outcome> want;  // none: it depends on the stand-in's caching
};

// One change between GETBITMAPINFO and READBITMAP, for each way to hold.
TEST(Recipe, ChangeBetweenInfoAndRead) {
  const auto rename = [](const std::string& p) {
    return RenameOver(p, kLarge);
  };
  const auto rewrite = [](const std::string& p) { return Rewrite(p, kLarge); };
  const auto truncate = [](const std::string& p) { return Truncate(p); };
  const Change cases[] = {
      // Without a hold, either change reaches READBITMAP.
      {"nothing held, renamed over", Hold::kNothing, rename, true,
       Outcome::kOverrun},
      {"nothing held, rewritten in place", Hold::kNothing, rewrite, true,
       Outcome::kOverrun},
#ifdef _WIN32
      // The kernel refuses writers and renames of a file held exclusively.
      {"held, renamed over", Hold::kRecipe, rename, false, Outcome::kRead},
      {"held, rewritten in place", Hold::kRecipe, rewrite, false,
       Outcome::kRead},
      {"held, truncated", Hold::kRecipe, truncate, false, Outcome::kRead},
#else
      // A held handle keeps the old file through a rename, but the stand-in
      // cannot stop a writer that does not use it.
      {"handle held, renamed over", Hold::kHandle, rename, true,
       Outcome::kRead},
      {"handle held, rewritten in place", Hold::kHandle, rewrite, true,
       std::nullopt},
      // A sealed private copy is out of everyone's reach.
      {"private copy held, renamed over", Hold::kRecipe, rename, true,
       Outcome::kRead},
      {"private copy held, rewritten in place", Hold::kRecipe, rewrite, true,
       Outcome::kRead},
      {"private copy held, truncated", Hold::kRecipe, truncate, true,
       Outcome::kRead},
#endif
  };
  for (const Change& c : cases) {
    SCOPED_TRACE(c.name);
    const TempDir dir;
    const std::string path = (dir.path() / "import.dib").string();
    Save(path, kSmall);
    bool changed = false;
    const Outcome outcome =
        ImportHeld(path, c.hold, [&] { changed = c.change(path); });
    EXPECT_EQ(changed, c.changes);
    EXPECT_NE(outcome, Outcome::kRefused);
    if (c.want) {
      EXPECT_EQ(outcome, *c.want)
          << "have " << Name(outcome) << ", want " << Name(*c.want);
    }
  }
}

// Many imports by the recipe while another thread renames files over the
// path, rewrites it in place and truncates it, as fast as it can.
TEST(Recipe, NeverOverrunWhileTheFileChanges) {
#ifdef _WIN32
  constexpr int kImports = 300;  // each call is a round trip to wineserver
#else
  constexpr int kImports = 2000;
#endif
  const TempDir dir;
  const std::string path = (dir.path() / "import.dib").string();
  Save(path, kSmall);
  std::atomic<bool> stop{false};
  std::atomic<int> changes{0};
  std::thread racer([&] {
    for (unsigned i = 0; !stop.load(); ++i) {
      const auto& bytes = i % 2 == 0 ? kLarge : kSmall;
      bool done = false;
      switch (i / 2 % 3) {
        case 0:
          done = RenameOver(path, bytes);
          break;
        case 1:
          done = Rewrite(path, bytes);
          break;
        default:
          done = Truncate(path);
          break;
      }
      if (done)
        changes.fetch_add(1);
    }
  });
  int read = 0;
  int overruns = 0;
  for (int i = 0; i < kImports; ++i) {
    const Outcome outcome = ImportHeld(path, Hold::kRecipe);
    read += outcome == Outcome::kRead;
    overruns += outcome == Outcome::kOverrun;
  }
  stop = true;
  racer.join();
  EXPECT_EQ(overruns, 0) << "of " << kImports << " imports";
  // The race was real: the file changed, and imports went through.
  EXPECT_GT(changes.load(), 0);
  EXPECT_GT(read, 0);
}

}  // namespace
