// bench_load: the library dibload (dib_load_path, dib_load_memory,
// dib_probe_path) on a large 24-bit picture, packed and behind a BMP file
// header, and on a batch of small files, against a plain read() of the
// same file into fresh memory: the floor any loader of that file pays.
// Built only with DIB_BUILD_BENCH (the `bench` preset); never part of the
// tests. The files are written into a fresh folder under $TMPDIR.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "dibload.h"
#include "format/header.h"
#include "format/packed.h"
#include "format/write.h"

namespace {

namespace fs = std::filesystem;
namespace format = dib::format;

// A 24-bit picture of width x height, packed, or with a BM file header.
std::vector<std::uint8_t> Picture24(std::int64_t width,
                                    std::int64_t height,
                                    bool fileHeader) {
  format::PackedLayout layout;
  layout.width = width;
  layout.height = height;
  layout.bits = 24;
  std::vector<std::uint8_t> dib(layout.size());
  // The header goes in first and the fill below starts at pixelOffset(), so the pattern can't
  // overwrite it.
  format::WritePackedHeader(layout, 2835, 2835, dib.data());
  // Only the low byte is kept: i = 100 gives 700, stored as 188. The i * 7 term repeats every 256
  // bytes, and i / 4093 shifts it by one every 4093 bytes, so the pixels are the same on every run
  // without being one short repeated block.
  for (std::size_t i = layout.pixelOffset(); i < dib.size(); ++i)
    dib[i] = static_cast<std::uint8_t>(i * 7 + i / 4093);
  if (!fileHeader)
    return dib;
  // Both numbers count from the start of the file, so each adds the file header to a position
  // within the packed picture.
  std::vector<std::uint8_t> file = format::FileHeaderBytes(
      static_cast<std::uint32_t>(format::kFileHeaderBytes + dib.size()),
      static_cast<std::uint32_t>(format::kFileHeaderBytes +
                                 layout.pixelOffset()));
  file.insert(file.end(), dib.begin(), dib.end());
  return file;
}

// The inputs of all the cases: the paths for those that go through the file system, and the large
// pictures' bytes for the memory cases and for the sizes behind the throughput figures.
struct Files {
  fs::path folder;
  std::string packed, bmp;
  std::vector<std::string> small;
  std::vector<std::uint8_t> packedBytes, bmpBytes;

  Files() {
    const char* tmp = std::getenv("TMPDIR");
    // mkdtemp replaces the six X in place, so the template must be a writable string; afterwards
    // name holds the real folder.
    std::string name =
        std::string(tmp != nullptr ? tmp : "/tmp") + "/bench_load.XXXXXX";
    if (mkdtemp(name.data()) == nullptr) {
      std::perror("mkdtemp");
      std::exit(1);
    }
    // Write() builds its paths from folder, so this must be set before the first call.
    folder = name;
    packedBytes = Picture24(4096, 4096, false);
    bmpBytes = Picture24(4096, 4096, true);
    packed = Write("large.dib", packedBytes);
    bmp = Write("large.bmp", bmpBytes);
    // All hundred small files hold these same bytes: 64 * 3 = 192 bytes a row, 9216 for 48 rows,
    // plus the headers.
    const std::vector<std::uint8_t> tiny = Picture24(64, 48, true);
    for (int i = 0; i < 100; ++i)
      small.push_back(Write("small" + std::to_string(i) + ".bmp", tiny));
  }
  ~Files() { fs::remove_all(folder); }

  std::string Write(const std::string& leaf,
                    const std::vector<std::uint8_t>& bytes) const {
    const fs::path p = folder / leaf;
    // The stream is a temporary, destroyed at the end of this statement, so the file is flushed
    // and closed before its path is returned.
    std::ofstream(p, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    return p.string();
  }
};

// The first call makes the folder and writes every file; later calls return the same object. Being
// static, it is destroyed at normal exit, which removes the folder.
const Files& TheFiles() {
  static const Files files;
  return files;
}

void LoadPath(benchmark::State& state,
              const std::string& path,
              std::size_t bytes) {
  for (auto _ : state) {
    dib_picture picture;
    dib_error error;
    if (dib_load_path(path.c_str(), nullptr, &picture, &error) != 0) {
      // SkipWithError does not leave the loop by itself, hence the return.
      state.SkipWithError(error.message);
      return;
    }
    benchmark::DoNotOptimize(picture.pixels[0]);
    // Freed inside the timed loop, so each round pays for the release as well, and memory does not
    // grow with the number of iterations.
    dib_picture_free(&picture);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(
      static_cast<std::size_t>(state.iterations()) * bytes));
}

void BM_LoadPathPacked(benchmark::State& state) {
  LoadPath(state, TheFiles().packed, TheFiles().packedBytes.size());
}
void BM_LoadPathBmp(benchmark::State& state) {
  LoadPath(state, TheFiles().bmp, TheFiles().bmpBytes.size());
}

// The same round as LoadPath, but from bytes already in memory; comparing the two shows what going
// through the file adds.
void LoadMemory(benchmark::State& state,
                const std::vector<std::uint8_t>& bytes) {
  for (auto _ : state) {
    dib_picture picture;
    dib_error error;
    if (dib_load_memory(bytes.data(), bytes.size(), nullptr, &picture,
                        &error) != 0) {
      state.SkipWithError(error.message);
      return;
    }
    benchmark::DoNotOptimize(picture.pixels[0]);
    dib_picture_free(&picture);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(
      static_cast<std::size_t>(state.iterations()) * bytes.size()));
}

void BM_LoadMemoryPacked(benchmark::State& state) {
  LoadMemory(state, TheFiles().packedBytes);
}
void BM_LoadMemoryBmp(benchmark::State& state) {
  LoadMemory(state, TheFiles().bmpBytes);
}

void BM_ProbePathBmp(benchmark::State& state) {
  for (auto _ : state) {
    dib_facts facts{};
    // facts is new and zeroed each round, so its size has to be filled in again before the call.
    facts.struct_size = sizeof facts;
    dib_error error;
    // converts is looked at only once the probe has succeeded; a picture reported as not
    // convertible also ends the case.
    if (dib_probe_path(TheFiles().bmp.c_str(), nullptr, &facts, &error) != 0 ||
        facts.converts == 0) {
      state.SkipWithError("probe failed");
      return;
    }
  }
}

// The floor: the file read once into fresh memory, as a loader that
// trusts the file would.
void BM_ReadFile(benchmark::State& state) {
  const std::string& path = TheFiles().bmp;
  const std::size_t size = TheFiles().bmpBytes.size();
  for (auto _ : state) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    // Allocated and freed within the timed loop, so the floor includes the cost of getting memory
    // for about 50 MB.
    auto* p = static_cast<std::uint8_t*>(std::malloc(size));
    std::size_t got = 0;
    while (got < size) {
      // read() may return fewer bytes than asked for, so each pass continues at got; 0 (end of
      // file) or -1 (error) ends the loop.
      const ssize_t r = read(fd, p + got, size - got);
      if (r <= 0)
        break;
      got += static_cast<std::size_t>(r);
    }
    close(fd);
    benchmark::DoNotOptimize(p[size - 1]);
    std::free(p);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(
      static_cast<std::size_t>(state.iterations()) * size));
}

// 100 small BMP files (64 x 48, 24-bit) a round.
void BM_LoadPathBatch(benchmark::State& state) {
  const std::vector<std::string>& small = TheFiles().small;
  for (auto _ : state) {
    for (const std::string& path : small) {
      dib_picture picture;
      dib_error error;
      if (dib_load_path(path.c_str(), nullptr, &picture, &error) != 0) {
        state.SkipWithError(error.message);
        return;
      }
      dib_picture_free(&picture);
    }
  }
  // Items are files, not rounds: 10 iterations count as 1000.
  state.SetItemsProcessed(static_cast<std::int64_t>(
      static_cast<std::size_t>(state.iterations()) * small.size()));
}

// The floor for the batch. Unlike BM_ReadFile it reuses one 65536-byte buffer, which holds a whole
// small file, so a single read() is enough and no allocation is timed.
void BM_ReadBatch(benchmark::State& state) {
  const std::vector<std::string>& small = TheFiles().small;
  std::vector<std::uint8_t> buffer(1 << 16);
  for (auto _ : state) {
    for (const std::string& path : small) {
      const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
      benchmark::DoNotOptimize(read(fd, buffer.data(), buffer.size()));
      close(fd);
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(
      static_cast<std::size_t>(state.iterations()) * small.size()));
}

BENCHMARK(BM_ReadFile)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadPathPacked)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadPathBmp)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadMemoryPacked)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadMemoryBmp)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ProbePathBmp)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadBatch)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LoadPathBatch)->Unit(benchmark::kMicrosecond);

}  // namespace

// This defines main, so it must stand outside the unnamed namespace.
BENCHMARK_MAIN();
