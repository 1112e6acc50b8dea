// bench_transfer.cpp: how close the module comes to what the machine itself
// does with the same bytes. Each module case runs through the exports, as a
// host calls them, and has a limit measured in the same process:
//
//   READBITMAP         GETBITMAPINFO, buffers sized from its report (made
//                      once), READBITMAP; limit: open(), one read() of the
//                      whole file into a page-aligned buffer, close()
//   zeroimage          one rectangle; limit: memset of the same bytes, row
//                      by row
//   probe              GETBITMAPVALID and GETBITMAPINFO on a closed record;
//                      limit: twice open(), read() of 40 bytes, close()
//   small end to end   the probe, buffers from malloc, READBITMAP, free, on
//                      a record closed on entry (each call opens the file)
//                      and on one the host holds open across the three
//                      calls; limit: open(), read() of the whole file,
//                      close()
//
// A 4-bit picture has a second limit, the floor of its work: the read()
// above plus writing its pixels, whichever is cheaper of widening the rows
// from a buffer that stays in cache (a plain loop) and memset of the
// host's pixel bytes.
//
// memcpy and memset of each file's bytes run beside them for scale. The
// inputs are made on first use in a temporary folder (removed at exit) with
// deterministic pixels; writing them leaves the page cache warm. Every case
// writes into the same page-aligned memory, so a module case and its limit
// meet the same caches and pages. Runs alternate (random interleaving of
// repetitions), and the table printed at the end divides medians.
//
// `bench_transfer --once=NAME [--times=N]` runs one benchmark's operation
// once (or N times) and exits, for callgrind and strace.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "dib.h"
#include "format/header.h"

namespace {

constexpr std::size_t kPage = 4096;

// ---------------------------------------------------------------- memory

struct FreeDeleter {
  void operator()(std::uint8_t* p) const { std::free(p); }
};
using Buffer = std::unique_ptr<std::uint8_t[], FreeDeleter>;

// Page-aligned and touched, so no page fault lands inside a measurement.
Buffer PageBuffer(std::size_t bytes) {
  const std::size_t rounded =
      (std::max<std::size_t>(bytes, 1) + kPage - 1) / kPage * kPage;
  auto* p = static_cast<std::uint8_t*>(std::aligned_alloc(kPage, rounded));
  if (p == nullptr) {
    std::fprintf(stderr, "bench_transfer: out of memory\n");
    std::exit(1);
  }
  std::memset(p, 0x11, rounded);
  return Buffer(p);
}

// Two buffers that every measurement shares, large enough for the largest
// image: a module case and its limit write into the same pages, so neither
// gains from where the system placed its memory.
constexpr std::size_t kScratchBytes = std::size_t{64} << 20;
std::uint8_t* Scratch(int slot) {
  static Buffer buffers[2];
  Buffer& b = buffers[slot];
  if (!b)
    b = PageBuffer(kScratchBytes);
  return b.get();
}

// ---------------------------------------------------------------- inputs

using dib::format::RowBytes;

struct Input {
  const char* name;
  std::int32_t width;
  std::int32_t height;
  std::uint16_t bits;
  std::string path;
  std::int64_t fileBytes = 0;
  std::int64_t rowsAt = 0;
};

class Workspace {
 public:
  ~Workspace() {
    if (!dir_.empty()) {
      std::error_code ignored;
      std::filesystem::remove_all(dir_, ignored);
    }
  }

  // The named input, made on first use.
  const Input& Get(const std::string& name) {
    auto it = inputs_.find(name);
    if (it == inputs_.end())
      it = inputs_.emplace(name, Make(name)).first;
    return it->second;
  }

 private:
  Input Make(const std::string& name) {
    static const Input kShapes[] = {
        {"rgb24", 4096, 4096, 24, {}},     {"pal8", 4096, 4096, 8, {}},
        {"pal4", 4096, 4096, 4, {}},       {"mono1", 4096, 4096, 1, {}},
        {"mono1wide", 16384, 4096, 1, {}}, {"narrow8", 16, 32767, 8, {}},
        {"small8", 64, 48, 8, {}},
    };
    for (const Input& shape : kShapes) {
      if (name == shape.name)
        return Write(shape);
    }
    std::fprintf(stderr, "bench_transfer: no input named %s\n", name.c_str());
    std::exit(1);
  }

  const std::filesystem::path& Dir() {
    if (dir_.empty()) {
      std::string pattern =
          (std::filesystem::temp_directory_path() / "dib-bench-XXXXXX")
              .string();
      if (mkdtemp(pattern.data()) == nullptr) {
        std::perror("bench_transfer: mkdtemp");
        std::exit(1);
      }
      dir_ = pattern;
    }
    return dir_;
  }

  // A packed DIB: header, a full colour table for 1, 4 and 8 bits, rows of
  // xorshift bytes (padding included; the module copies rows whole).
  Input Write(Input in) {
    const std::int64_t table = in.bits == 24 ? 0 : std::int64_t{4} << in.bits;
    const std::int64_t rows = RowBytes(in.bits, in.width) * in.height;
    in.rowsAt = 40 + table;
    in.fileBytes = in.rowsAt + rows;
    in.path = (Dir() / (std::string(in.name) + ".dib")).string();

    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(in.fileBytes));
    BITMAPINFOHEADER h{};
    h.biSize = 40;
    h.biWidth = in.width;
    h.biHeight = in.height;
    h.biPlanes = 1;
    h.biBitCount = in.bits;
    h.biCompression = BI_RGB;
    h.biSizeImage = static_cast<std::uint32_t>(rows);
    std::memcpy(bytes.data(), &h, sizeof h);  // little-endian machine
    std::uint64_t state =
        0x9E3779B97F4A7C15ull ^ in.bits ^ (std::uint64_t(in.width) << 20);
    for (std::size_t i = 40; i < bytes.size(); ++i) {
      state ^= state << 13;
      state ^= state >> 7;
      state ^= state << 17;
      bytes[i] = static_cast<std::uint8_t>(state >> 24);
    }
    std::FILE* f = std::fopen(in.path.c_str(), "wb");
    if (f == nullptr ||
        std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() ||
        std::fclose(f) != 0) {
      std::perror("bench_transfer: writing an input");
      std::exit(1);
    }
    return in;
  }

  std::filesystem::path dir_;
  std::map<std::string, Input> inputs_;
};

Workspace& Inputs() {
  static Workspace workspace;
  return workspace;
}

// open(), read() of `bytes` into buffer, close(): the machine's own way to
// take a file in. Returns the bytes read.
std::int64_t ReadWhole(const std::string& path,
                       std::uint8_t* buffer,
                       std::int64_t bytes) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return -1;
  std::int64_t done = 0;
  while (done < bytes) {
    const ssize_t got =
        read(fd, buffer + done, static_cast<std::size_t>(bytes - done));
    if (got <= 0)
      break;
    done += got;
  }
  close(fd);
  return done;
}

// ---------------------------------------------------------------- the host

// A FileRecord as a host makes it, with the kit of dib.h.
class Record {
 public:
  explicit Record(const std::string& path)
      : block_(DibFileRecordNew(path.c_str())) {}
  Record(const Record&) = delete;
  Record& operator=(const Record&) = delete;
  ~Record() { DibFileRecordFree(block_); }
  HGLOBAL handle() const { return block_; }

 private:
  HGLOBAL block_;
};

// What a host prepares from GETBITMAPINFO: stride the row size of the
// reported width and depth, the reported number of rows, a full table.
struct HostImage {
  InfoRecord info{};
  std::uint16_t stride = 0;
  std::int64_t pixelBytes = 0;
};

bool AskInfo(HGLOBAL record, HostImage* out) {
  if (GETBITMAPINFO(record, &out->info) != DIB_OK)
    return false;
  const std::int64_t width = out->info.width;
  const std::int64_t height = out->info.height;
  out->stride = static_cast<std::uint16_t>(RowBytes(out->info.depth, width));
  out->pixelBytes = std::int64_t{out->stride} * height;
  return width > 0 && height > 0;
}

// The file's rows as the module must deliver them: copied, or for 4 bits
// one pixel per byte at the 8-bit row size.
bool Delivered(const Input& in,
               const std::uint8_t* pixels,
               std::uint16_t stride) {
  std::vector<std::uint8_t> file(static_cast<std::size_t>(in.fileBytes));
  if (ReadWhole(in.path, file.data(), in.fileBytes) != in.fileBytes)
    return false;
  const std::int64_t source = RowBytes(in.bits, in.width);
  for (std::int64_t r = 0; r < in.height; ++r) {
    const std::uint8_t* src = file.data() + in.rowsAt + r * source;
    const std::uint8_t* dst = pixels + r * stride;
    if (in.bits != 4) {
      if (std::memcmp(src, dst, static_cast<std::size_t>(source)) != 0)
        return false;
      continue;
    }
    for (std::int64_t j = 0; j < in.width; ++j) {
      const std::uint8_t pair = src[j / 2];
      const int want = j % 2 == 0 ? pair >> 4 : pair & 15;
      if (dst[j] != want)
        return false;
    }
  }
  return true;
}

// ---------------------------------------------------------------- cases

using Once = std::function<void()>;

// Every benchmark also registers its operation for --once.
std::map<std::string, std::function<Once()>>& OnceTable() {
  static std::map<std::string, std::function<Once()>> table;
  return table;
}

void LimitRead(benchmark::State& state, std::string name) {
  const Input& in = Inputs().Get(name);
  std::uint8_t* buffer = Scratch(0);
  for (auto _ : state) {
    const std::int64_t got = ReadWhole(in.path, buffer, in.fileBytes);
    benchmark::DoNotOptimize(got);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * in.fileBytes);
}

void Memcpy(benchmark::State& state, std::string name) {
  const Input& in = Inputs().Get(name);
  const auto bytes = static_cast<std::size_t>(in.fileBytes);
  std::uint8_t* from = Scratch(1);
  std::uint8_t* to = Scratch(0);
  for (auto _ : state) {
    std::memcpy(to, from, bytes);
    benchmark::DoNotOptimize(to);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * in.fileBytes);
}

void Memset(benchmark::State& state, std::string name) {
  const Input& in = Inputs().Get(name);
  const auto bytes = static_cast<std::size_t>(in.fileBytes);
  std::uint8_t* to = Scratch(0);
  int value = 0;
  for (auto _ : state) {
    std::memset(to, ++value & 0xFF, bytes);
    benchmark::DoNotOptimize(to);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * in.fileBytes);
}

// The floor of a 4-bit READBITMAP: the file's bytes must come in and the
// host's pixel bytes, twice as many, must be written. One operation does
// both: read() of the whole file into a buffer of its own, then the pixels
// written into the memory READBITMAP writes, either widened from a 64 KiB
// buffer of the file's rows that stays in cache (a plain loop, as a host
// would write it) or by memset, whichever measures lower. Doing both in
// one operation matters: each alone keeps its bytes in the shared cache,
// which the whole job cannot. Each part alone is measured too, for scale.
enum class FloorPart { kRead = 1, kWiden = 2, kMemset = 4 };
constexpr int operator|(FloorPart a, FloorPart b) {
  return static_cast<int>(a) | static_cast<int>(b);
}
bool Has(int parts, FloorPart p) {
  return (parts & static_cast<int>(p)) != 0;
}

// Widens the rows from `hot`, which holds `hotRows` of the file's rows.
void WidenRows(const Input& in,
               const std::uint8_t* hot,
               std::int64_t hotRows,
               std::uint8_t* out) {
  const std::int64_t sourceRow = RowBytes(4, in.width);
  const std::int64_t outputRow = RowBytes(8, in.width);
  const std::int64_t pairs = in.width / 2;
  for (std::int64_t r = 0; r < in.height; ++r) {
    const std::uint8_t* src = hot + (r % hotRows) * sourceRow;
    std::uint8_t* dst = out + r * outputRow;
    for (std::int64_t k = 0; k < pairs; ++k) {
      dst[2 * k] = static_cast<std::uint8_t>(src[k] >> 4);
      dst[2 * k + 1] = static_cast<std::uint8_t>(src[k] & 0x0F);
    }
    if (in.width % 2 != 0)
      dst[in.width - 1] = static_cast<std::uint8_t>(src[pairs] >> 4);
  }
}

void FourBitFloor(benchmark::State& state, std::string name, int parts) {
  const Input& in = Inputs().Get(name);
  const std::int64_t sourceRow = RowBytes(4, in.width);
  const std::int64_t outputBytes = RowBytes(8, in.width) * in.height;
  const std::int64_t hotRows = std::clamp<std::int64_t>(
      std::int64_t{64} * 1024 / sourceRow, 1, in.height);
  Buffer hot = PageBuffer(static_cast<std::size_t>(hotRows * sourceRow));
  if (ReadWhole(in.path, Scratch(1), in.fileBytes) != in.fileBytes) {
    state.SkipWithError("could not read the input");
    return;
  }
  std::memcpy(hot.get(), Scratch(1) + in.rowsAt,
              static_cast<std::size_t>(hotRows * sourceRow));
  std::uint8_t* out = Scratch(0);
  int value = 0;
  for (auto _ : state) {
    if (Has(parts, FloorPart::kRead))
      benchmark::DoNotOptimize(ReadWhole(in.path, Scratch(1), in.fileBytes));
    if (Has(parts, FloorPart::kWiden))
      WidenRows(in, hot.get(), hotRows, out);
    if (Has(parts, FloorPart::kMemset))
      std::memset(out, ++value & 0x0F, static_cast<std::size_t>(outputBytes));
    benchmark::DoNotOptimize(out);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * outputBytes);
}

// The host's buffers for one READBITMAP input, filled once and checked.
struct Transfer {
  std::unique_ptr<Record> record;
  HostImage host;
  std::uint8_t* pixels = nullptr;
  Buffer colours;
  ImageRecord image{};
  CallbackRecord callbacks{};
};

std::unique_ptr<Transfer> PrepareTransfer(const Input& in) {
  auto t = std::make_unique<Transfer>();
  t->record = std::make_unique<Record>(in.path);
  if (!AskInfo(t->record->handle(), &t->host))
    return nullptr;
  if (t->host.pixelBytes > static_cast<std::int64_t>(kScratchBytes))
    return nullptr;
  t->pixels = Scratch(0);
  t->colours = PageBuffer(1024);
  t->image.pixels = t->pixels;
  t->image.stride = t->host.stride;
  t->image.colours = reinterpret_cast<RGBQUAD*>(t->colours.get());
  return t;
}

std::int32_t RunTransfer(Transfer& t) {
  HostImage again;
  if (!AskInfo(t.record->handle(), &again))
    return -1;
  return READBITMAP(t.record->handle(), &t.image, &t.callbacks);
}

void ReadBitmap(benchmark::State& state, std::string name) {
  const Input& in = Inputs().Get(name);
  auto t = PrepareTransfer(in);
  if (!t || RunTransfer(*t) != DIB_OK ||
      !Delivered(in, t->pixels, t->host.stride)) {
    state.SkipWithError("READBITMAP did not deliver the file's rows");
    return;
  }
  for (auto _ : state) {
    const std::int32_t result = RunTransfer(*t);
    benchmark::DoNotOptimize(result);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * in.fileBytes);
}

// A rectangle of a host image in memory.
struct Fill {
  const char* name;
  std::int32_t width;
  std::int32_t height;
  std::uint16_t bits;
  std::uint16_t left, right;  // columns; every row is filled
};

constexpr Fill kFills[] = {
    {"fill8", 4096, 4096, 8, 0, 4047},
    {"fill24", 4096, 4096, 24, 0, 4047},
    {"fill1", 16384, 4096, 1, 3, 16380},
};

struct FillImage {
  BITMAPINFOHEADER header{};
  std::uint16_t stride = 0;
  std::uint8_t* pixels = nullptr;
  ImageRecord image{};
  std::int64_t firstByte = 0;
  std::int64_t rowBytes = 0;  // the bytes of a row the rectangle touches
};

std::unique_ptr<FillImage> PrepareFill(const Fill& f) {
  auto img = std::make_unique<FillImage>();
  img->header.biSize = 40;
  img->header.biWidth = f.width;
  img->header.biHeight = f.height;
  img->header.biPlanes = 1;
  img->header.biBitCount = f.bits;
  img->stride = static_cast<std::uint16_t>(RowBytes(f.bits, f.width));
  img->pixels = Scratch(0);  // at most 48 MiB
  img->image.pixels = img->pixels;
  img->image.left = f.left;
  img->image.top = 0;
  img->image.right = f.right;
  img->image.bottom = static_cast<std::uint16_t>(f.height - 1);
  img->image.stride = img->stride;
  img->image.header = &img->header;
  img->firstByte = std::int64_t{f.bits} * f.left / 8;
  const std::int64_t lastByte = (std::int64_t{f.bits} * (f.right + 1) - 1) / 8;
  img->rowBytes = lastByte - img->firstByte + 1;
  return img;
}

void ZeroImage(benchmark::State& state, Fill f) {
  auto img = PrepareFill(f);
  int value = 0;
  for (auto _ : state) {
    value = (value + 1) & 0xFF;
    const std::int16_t result = zeroimage(value, &img->image);
    benchmark::DoNotOptimize(result);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * img->rowBytes * f.height);
}

void MemsetRows(benchmark::State& state, Fill f) {
  auto img = PrepareFill(f);
  int value = 0;
  for (auto _ : state) {
    value = (value + 1) & 0xFF;
    // Top row first, as the fill goes: the image's top row is stored last.
    std::uint8_t* row = img->pixels + img->firstByte +
                        std::ptrdiff_t{img->stride} * (f.height - 1);
    for (std::int32_t y = 0; y < f.height; ++y, row -= img->stride)
      std::memset(row, value, static_cast<std::size_t>(img->rowBytes));
    benchmark::DoNotOptimize(img->pixels);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * img->rowBytes * f.height);
}

// The probe: the two questions a host asks before it reads.
std::int32_t Probe(HGLOBAL record) {
  InfoRecord info{};
  const std::int32_t valid = GETBITMAPVALID(record);
  return valid != DIB_OK ? valid : GETBITMAPINFO(record, &info);
}

void ModuleProbe(benchmark::State& state) {
  const Input& in = Inputs().Get("small8");
  Record record(in.path);
  for (auto _ : state)
    benchmark::DoNotOptimize(Probe(record.handle()));
}

void LimitProbe(benchmark::State& state) {
  const Input& in = Inputs().Get("small8");
  std::uint8_t header[40];
  for (auto _ : state) {
    benchmark::DoNotOptimize(ReadWhole(in.path, header, sizeof header));
    benchmark::DoNotOptimize(ReadWhole(in.path, header, sizeof header));
    benchmark::ClobberMemory();
  }
}

// A whole import of a small file, buffers made and freed as a host does.
std::int32_t SmallImport(HGLOBAL record) {
  HostImage host;
  if (GETBITMAPVALID(record) != DIB_OK || !AskInfo(record, &host))
    return -1;
  auto* pixels = static_cast<std::uint8_t*>(
      std::malloc(static_cast<std::size_t>(host.pixelBytes)));
  auto* colours = static_cast<RGBQUAD*>(std::malloc(1024));
  ImageRecord image{};
  image.pixels = pixels;
  image.stride = host.stride;
  image.colours = colours;
  CallbackRecord callbacks{};
  const std::int32_t result = READBITMAP(record, &image, &callbacks);
  benchmark::DoNotOptimize(pixels);
  std::free(colours);
  std::free(pixels);
  return result;
}

// The same import with the file held open by the host across the three
// calls, the way the host guide recommends: the host opens it exclusively
// through the kernel functions, stores the handle in the record, and
// closes it afterwards. Its open and close are part of the import.
std::int32_t HeldImport(HGLOBAL record, const std::string& path) {
  const HFILE file = _lopen(path.c_str(), OF_READ | OF_SHARE_EXCLUSIVE);
  if (file == HFILE_ERROR)
    return -1;
  auto* p = static_cast<std::uint8_t*>(GlobalLock(record));
  std::memcpy(p + DIB_FILE_RECORD_HANDLE_OFFSET, &file, 4);
  GlobalUnlock(record);
  const std::int32_t result = SmallImport(record);
  _lclose(file);
  const std::int32_t closed = -1;
  p = static_cast<std::uint8_t*>(GlobalLock(record));
  std::memcpy(p + DIB_FILE_RECORD_HANDLE_OFFSET, &closed, 4);
  GlobalUnlock(record);
  return result;
}

void ModuleSmallHeld(benchmark::State& state) {
  const Input& in = Inputs().Get("small8");
  Record record(in.path);
  for (auto _ : state)
    benchmark::DoNotOptimize(HeldImport(record.handle(), in.path));
  state.SetBytesProcessed(state.iterations() * in.fileBytes);
}

void ModuleSmall(benchmark::State& state) {
  const Input& in = Inputs().Get("small8");
  Record record(in.path);
  for (auto _ : state)
    benchmark::DoNotOptimize(SmallImport(record.handle()));
  state.SetBytesProcessed(state.iterations() * in.fileBytes);
}

void LimitSmall(benchmark::State& state) {
  const Input& in = Inputs().Get("small8");
  Buffer buffer = PageBuffer(static_cast<std::size_t>(in.fileBytes));
  for (auto _ : state) {
    benchmark::DoNotOptimize(ReadWhole(in.path, buffer.get(), in.fileBytes));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * in.fileBytes);
}

// ---------------------------------------------------------------- table

// A row of the table: the module's case against its limit, the lowest of
// the medians of `limits`.
struct Row {
  std::string label;
  std::string module;
  std::vector<std::string> limits;
  double goal;  // 0: none, only watched
};

std::vector<Row> Rows() {
  return {
      {"READBITMAP 24-bit 4096x4096", "READBITMAP/rgb24", {"read/rgb24"}, 1.05},
      {"READBITMAP 8-bit 4096x4096", "READBITMAP/pal8", {"read/pal8"}, 1.05},
      {"READBITMAP 1-bit 4096x4096", "READBITMAP/mono1", {"read/mono1"}, 1.3},
      {"READBITMAP 1-bit 16384x4096",
       "READBITMAP/mono1wide",
       {"read/mono1wide"},
       1.1},
      {"READBITMAP 8-bit 16x32767",
       "READBITMAP/narrow8",
       {"read/narrow8"},
       1.6},
      {"READBITMAP 4-bit 4096x4096", "READBITMAP/pal4", {"read/pal4"}, 0},
      {"READBITMAP 4-bit 4096x4096 to its floor",
       "READBITMAP/pal4",
       {"floor_widen/pal4", "floor_memset/pal4"},
       1.25},
      {"zeroimage 8-bit 4048x4096",
       "zeroimage/fill8",
       {"memset_rows/fill8"},
       1.1},
      {"zeroimage 24-bit 4048x4096",
       "zeroimage/fill24",
       {"memset_rows/fill24"},
       1.1},
      {"zeroimage 1-bit 16378x4096",
       "zeroimage/fill1",
       {"memset_rows/fill1"},
       1.25},
      {"probe (VALID + INFO) 64x48", "probe", {"probe_limit"}, 0},
      {"host sequence VALID + INFO + READBITMAP 64x48, record closed",
       "small",
       {"small_limit"},
       0},
      {"host sequence VALID + INFO + READBITMAP 64x48, file held",
       "small_held",
       {"small_limit"},
       3},
  };
}

// Keeps the median of every benchmark's repetitions, in seconds.
class TableReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median" &&
          !run.error_occurred) {
        medians_[run.run_name.function_name] =
            run.GetAdjustedRealTime() /
            benchmark::GetTimeUnitMultiplier(run.time_unit);
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }

  void PrintTable() const {
    std::printf(
        "\n| case | module | limit | ratio | goal "
        "|\n|---|---:|---:|---:|---:|\n");
    for (const Row& row : Rows()) {
      const auto m = medians_.find(row.module);
      double limit = 0;
      for (const std::string& name : row.limits) {
        const auto l = medians_.find(name);
        if (l != medians_.end() && (limit == 0 || l->second < limit))
          limit = l->second;
      }
      if (m == medians_.end() || limit == 0)
        continue;
      const double ratio = m->second / limit;
      char goal[32] = "(watch)";
      if (row.goal > 0)
        std::snprintf(goal, sizeof goal, "%s %gx",
                      ratio <= row.goal ? "ok" : "MISSED", row.goal);
      std::printf("| %s | %s | %s | %.2fx | %s |\n", row.label.c_str(),
                  Time(m->second).c_str(), Time(limit).c_str(), ratio, goal);
    }
    std::printf("\nFor scale (medians): ");
    const char* names[] = {"rgb24", "pal8",      "pal4",
                           "mono1", "mono1wide", "narrow8"};
    for (const char* n : names) {
      const auto c = medians_.find(std::string("memcpy/") + n);
      const auto s = medians_.find(std::string("memset/") + n);
      if (c == medians_.end() || s == medians_.end())
        continue;
      std::printf("%s memcpy %s memset %s; ", n, Time(c->second).c_str(),
                  Time(s->second).c_str());
    }
    std::printf("\npal4 floor parts alone: read %s, widen %s, memset %s",
                Median("read/pal4").c_str(), Median("widen_hot/pal4").c_str(),
                Median("memset_out/pal4").c_str());
    std::printf("\n");
  }

 private:
  static std::string Time(double seconds) {
    char text[32];
    if (seconds >= 1e-3)
      std::snprintf(text, sizeof text, "%.3f ms", seconds * 1e3);
    else
      std::snprintf(text, sizeof text, "%.2f us", seconds * 1e6);
    return text;
  }

  std::string Median(const std::string& name) const {
    const auto it = medians_.find(name);
    return it == medians_.end() ? "-" : Time(it->second);
  }

  std::map<std::string, double> medians_;
};

void Register() {
  const char* files[] = {"rgb24", "pal8",      "pal4",
                         "mono1", "mono1wide", "narrow8"};
  for (const char* f : files) {
    const std::string name = f;
    benchmark::RegisterBenchmark(("read/" + name).c_str(), LimitRead, name)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark(("READBITMAP/" + name).c_str(), ReadBitmap,
                                 name)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark(("memcpy/" + name).c_str(), Memcpy, name)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark(("memset/" + name).c_str(), Memset, name)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    OnceTable()["READBITMAP/" + name] = [name]() -> Once {
      auto t = std::shared_ptr<Transfer>(PrepareTransfer(Inputs().Get(name)));
      return [t] { static_cast<void>(RunTransfer(*t)); };
    };
  }
  for (const Fill& f : kFills) {
    benchmark::RegisterBenchmark((std::string("zeroimage/") + f.name).c_str(),
                                 ZeroImage, f)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark((std::string("memset_rows/") + f.name).c_str(),
                                 MemsetRows, f)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    OnceTable()[std::string("zeroimage/") + f.name] = [f]() -> Once {
      auto img = std::shared_ptr<FillImage>(PrepareFill(f));
      return [img] { static_cast<void>(zeroimage(1, &img->image)); };
    };
  }
  const struct {
    const char* name;
    int parts;
  } floors[] = {
      {"floor_widen/pal4", FloorPart::kRead | FloorPart::kWiden},
      {"floor_memset/pal4", FloorPart::kRead | FloorPart::kMemset},
      {"widen_hot/pal4", static_cast<int>(FloorPart::kWiden)},
      {"memset_out/pal4", static_cast<int>(FloorPart::kMemset)},
  };
  for (const auto& f : floors) {
    benchmark::RegisterBenchmark(f.name, FourBitFloor, "pal4", f.parts)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  }
  benchmark::RegisterBenchmark("probe", ModuleProbe)
      ->Unit(benchmark::kMicrosecond)
      ->UseRealTime();
  benchmark::RegisterBenchmark("probe_limit", LimitProbe)
      ->Unit(benchmark::kMicrosecond)
      ->UseRealTime();
  benchmark::RegisterBenchmark("small", ModuleSmall)
      ->Unit(benchmark::kMicrosecond)
      ->UseRealTime();
  benchmark::RegisterBenchmark("small_held", ModuleSmallHeld)
      ->Unit(benchmark::kMicrosecond)
      ->UseRealTime();
  benchmark::RegisterBenchmark("small_limit", LimitSmall)
      ->Unit(benchmark::kMicrosecond)
      ->UseRealTime();
  OnceTable()["probe"] = []() -> Once {
    auto record = std::make_shared<Record>(Inputs().Get("small8").path);
    return [record] { static_cast<void>(Probe(record->handle())); };
  };
  OnceTable()["small"] = []() -> Once {
    auto record = std::make_shared<Record>(Inputs().Get("small8").path);
    return [record] { static_cast<void>(SmallImport(record->handle())); };
  };
  OnceTable()["small_held"] = []() -> Once {
    const std::string path = Inputs().Get("small8").path;
    auto record = std::make_shared<Record>(path);
    return [record, path] {
      static_cast<void>(HeldImport(record->handle(), path));
    };
  };
}

}  // namespace

int main(int argc, char** argv) {
  Register();
  // --once=NAME: the operation alone, for callgrind (inputs are made and the
  // buffers prepared before it, outside what a toggle would collect);
  // --times=N repeats it, so that strace -c of N and of 0 runs differ by N
  // operations' system calls.
  std::string once;
  long times = 1;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind("--once=", 0) == 0)
      once = arg.substr(7);
    else if (arg.rfind("--times=", 0) == 0)
      times = std::strtol(arg.c_str() + 8, nullptr, 10);
  }
  if (!once.empty()) {
    const auto it = OnceTable().find(once);
    if (it == OnceTable().end()) {
      std::fprintf(stderr, "bench_transfer: --once knows:");
      for (const auto& [name, make] : OnceTable())
        std::fprintf(stderr, " %s", name.c_str());
      std::fprintf(stderr, "\n");
      return 2;
    }
    const Once run = it->second();
    for (long k = 0; k < times; ++k)
      run();
    return 0;
  }

  // Defaults: repetitions alternate between benchmarks, and only their
  // aggregates are shown. Flags given on the command line come later and
  // win.
  std::vector<char*> args(argv, argv + argc);
  std::string defaults[] = {"--benchmark_repetitions=7",
                            "--benchmark_enable_random_interleaving=true",
                            "--benchmark_report_aggregates_only=true",
                            "--benchmark_min_time=0.2"};
  args.insert(args.begin() + 1, {defaults[0].data(), defaults[1].data(),
                                 defaults[2].data(), defaults[3].data()});
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  if (benchmark::ReportUnrecognizedArguments(count, args.data()))
    return 1;
  TableReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintTable();
  benchmark::Shutdown();
  return 0;
}
