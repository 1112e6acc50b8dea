// bench_png.cpp: the PNG encoder (dib_png) per level against libpng at its
// defaults (zlib level 6, every filter tried on every row, one thread), in
// the same run, on four pictures made here: a photograph (smooth light with
// sensor noise, 24-bit), a diagram (flat fills, lines and text-like marks,
// 24-bit), an 8-bit palette picture and a 1-bit dithered one. Each case
// reports MB/s of raw pixels and the file's size in percent of them
// (size%). For scale, libdeflate (one call, one thread, on the rows as
// dib_png filtered them, so without the filtering's time) shows what its
// whole-buffer compressor would give; it cannot be split into strips that
// join into one stream (each buffer ends with a final block), so dib_png
// deflates with zlib.
//
// The table printed at the end lists, per picture, time and size as ratios
// to libpng's. Arguments go to Google Benchmark.
#include <benchmark/benchmark.h>
#include <libdeflate.h>
#include <png.h>
#include <zlib.h>

#include <cmath>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "png/png_writer.h"

namespace {

namespace png = dib::png;

struct Picture {
  std::string name;
  png::Image image;
  std::vector<std::uint8_t> pixels;
  std::size_t raw = 0;
};

std::uint32_t Hash(std::uint32_t x, std::uint32_t y, std::uint32_t c) {
  std::uint32_t h = x * 73856093u ^ y * 19349663u ^ c * 83492791u;
  h ^= h >> 13;
  h *= 0x5bd1e995u;
  h ^= h >> 15;
  return h;
}

// A picture of the given shape with its pixels zeroed, for a maker to fill.
Picture Start(const char* name,
              std::uint32_t w,
              std::uint32_t h,
              png::Colour colour,
              int bitDepth = 8) {
  Picture p;
  p.name = name;
  p.image.width = w;
  p.image.height = h;
  p.image.colour = colour;
  p.image.bitDepth = bitDepth;
  p.pixels.resize(p.image.RowBytes() * h);
  return p;
}

void Finish(Picture* p) {
  p->image.top = p->pixels.data();
  p->image.stride = static_cast<std::ptrdiff_t>(p->image.RowBytes());
  p->raw = p->image.RowBytes() * p->image.height;
}

// Light that varies slowly over the frame, objects of soft edges, and a
// few levels of noise in every sample, as a camera gives.
std::uint8_t PhotoSample(std::uint32_t x, std::uint32_t y, std::uint32_t c) {
  const double fx = x / 2048.0, fy = y / 2048.0;
  double v = 110 + 60 * std::sin(fx * 5.1 + c) * std::cos(fy * 3.7 - c) +
             30 * std::sin((fx + fy) * 17.0 + c * 2.0) +
             20 * std::cos(std::hypot(fx - 0.6, fy - 0.4) * 40.0);
  v += static_cast<double>(Hash(x, y, c) % 9) - 4.0;
  return static_cast<std::uint8_t>(std::clamp(v, 0.0, 255.0));
}

Picture Photo(std::uint32_t w, std::uint32_t h) {
  Picture p = Start("photo 24-bit", w, h, png::Colour::kRgb);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x)
      for (std::uint32_t c = 0; c < 3; ++c)
        p.pixels[(std::size_t{y} * w + x) * 3 + c] = PhotoSample(x, y, c);
  Finish(&p);
  return p;
}

// Boxes of flat colour with borders, a grid, and rows of small marks.
Picture Diagram(std::uint32_t w, std::uint32_t h) {
  Picture p = Start("diagram 24-bit", w, h, png::Colour::kRgb);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint32_t rgb = 0xFFFFFF;
      const std::uint32_t bx = x / 300, by = y / 200;
      const std::uint32_t ix = x % 300, iy = y % 200;
      if (x % 50 == 0 || y % 50 == 0)
        rgb = 0xE0E0E0;  // the grid
      if (ix > 20 && ix < 280 && iy > 20 && iy < 180) {
        rgb = (Hash(bx, by, 0) & 0x7F7F7F) | 0x808080;  // a box
        if (ix == 21 || ix == 279 || iy == 21 || iy == 179)
          rgb = 0x202020;
        // Text: marks of a 5 x 7 cell where a hash says so.
        if (iy > 40 && iy < 160 && (iy - 40) % 12 < 7 && ix > 30 && ix < 270 &&
            (Hash(x / 2, y / 2, bx * 977 + by) & 3) == 0)
          rgb = 0x000000;
      }
      std::uint8_t* px = &p.pixels[(std::size_t{y} * w + x) * 3];
      px[0] = static_cast<std::uint8_t>(rgb >> 16);
      px[1] = static_cast<std::uint8_t>(rgb >> 8);
      px[2] = static_cast<std::uint8_t>(rgb);
    }
  }
  Finish(&p);
  return p;
}

// The photograph's light in 256 palette entries.
Picture Indexed8(std::uint32_t w, std::uint32_t h) {
  Picture p = Start("palette 8-bit", w, h, png::Colour::kIndexed);
  for (int i = 0; i < 256; ++i)
    p.image.palette.push_back({static_cast<std::uint8_t>(i),
                               static_cast<std::uint8_t>(255 - i),
                               static_cast<std::uint8_t>(i / 2), 255});
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x)
      p.pixels[std::size_t{y} * w + x] = PhotoSample(x, y, 1);
  Finish(&p);
  return p;
}

// The photograph's light, ordered-dithered to black and white.
Picture Dithered1(std::uint32_t w, std::uint32_t h) {
  static const int kBayer[4][4] = {
      {0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
  Picture p = Start("dithered 1-bit", w, h, png::Colour::kIndexed, 1);
  p.image.palette = {{0, 0, 0, 255}, {255, 255, 255, 255}};
  const std::size_t rowBytes = p.image.RowBytes();
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x)
      if (PhotoSample(x, y, 1) > kBayer[y % 4][x % 4] * 16 + 8)
        p.pixels[std::size_t{y} * rowBytes + x / 8] |=
            static_cast<std::uint8_t>(0x80u >> (x % 8));
  Finish(&p);
  return p;
}

const std::vector<Picture>& Pictures() {
  static const std::vector<Picture> pictures = [] {
    std::vector<Picture> v;
    v.push_back(Photo(2048, 2048));
    v.push_back(Diagram(2048, 2048));
    v.push_back(Indexed8(4096, 4096));
    v.push_back(Dithered1(8192, 8192));
    return v;
  }();
  return pictures;
}

// Medians are not available to a custom reporter easily; each case keeps
// its last mean time per iteration and size here for the table at the end.
struct Result {
  double seconds = 0;
  std::size_t bytes = 0;
};
std::map<std::string, std::map<std::string, Result>>& Results() {
  static std::map<std::string, std::map<std::string, Result>> results;
  return results;
}

void Report(benchmark::State& state,
            const Picture& p,
            const std::string& encoder,
            std::size_t bytes,
            double seconds) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(p.raw));
  state.counters["size%"] =
      100.0 * static_cast<double>(bytes) / static_cast<double>(p.raw);
  Results()[p.name][encoder] = {
      seconds / static_cast<double>(state.iterations()), bytes};
}

double Now() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

void DibPng(benchmark::State& state,
            std::size_t picture,
            int level,
            unsigned threads) {
  const Picture& p = Pictures()[picture];
  std::vector<std::uint8_t> out;
  out.reserve(p.raw + p.raw / 8 + 4096);
  const png::Sink sink = [&](const std::uint8_t* b, std::size_t n,
                             std::string*) {
    out.insert(out.end(), b, b + n);
    return true;
  };
  double seconds = 0;
  for (auto _ : state) {
    out.clear();
    std::string error;
    const double t0 = Now();
    if (!png::Write(p.image, png::Options{level, threads, 0}, sink, &error))
      state.SkipWithError(error.c_str());
    seconds += Now() - t0;
    benchmark::DoNotOptimize(out.data());
  }
  Report(
      state, p,
      "dib_png " + std::to_string(level) + (threads == 1 ? ", 1 thread" : ""),
      out.size(), seconds);
}

struct LibpngOut {
  std::vector<std::uint8_t>* out;
  std::jmp_buf jump;
};

void OnLibpngError(png_structp png, png_const_charp) {
  std::longjmp(static_cast<LibpngOut*>(png_get_error_ptr(png))->jump, 1);
}

void OnLibpngWrite(png_structp png, png_bytep data, png_size_t n) {
  auto* o = static_cast<LibpngOut*>(png_get_io_ptr(png));
  o->out->insert(o->out->end(), data, data + n);
}

// libpng as a program that sets nothing but the picture calls it.
bool LibpngEncode(const Picture& p, LibpngOut* o) {
  png_structp png =
      png_create_write_struct(PNG_LIBPNG_VER_STRING, o, OnLibpngError, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(o->jump) != 0) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, o, OnLibpngWrite, nullptr);
  const png::Image& im = p.image;
  const bool indexed = im.colour == png::Colour::kIndexed;
  png_set_IHDR(png, info, im.width, im.height, im.bitDepth,
               indexed ? PNG_COLOR_TYPE_PALETTE : PNG_COLOR_TYPE_RGB,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_color palette[256];
  if (indexed) {
    for (std::size_t i = 0; i < im.palette.size(); ++i)
      palette[i] = {im.palette[i].red, im.palette[i].green, im.palette[i].blue};
    png_set_PLTE(png, info, palette, static_cast<int>(im.palette.size()));
  }
  png_write_info(png, info);
  for (std::uint32_t y = 0; y < im.height; ++y)
    png_write_row(png, im.top + static_cast<std::ptrdiff_t>(y) * im.stride);
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return true;
}

void Libpng(benchmark::State& state, std::size_t picture) {
  const Picture& p = Pictures()[picture];
  std::vector<std::uint8_t> out;
  out.reserve(p.raw + p.raw / 8 + 4096);
  LibpngOut o{&out, {}};
  double seconds = 0;
  for (auto _ : state) {
    out.clear();
    const double t0 = Now();
    if (!LibpngEncode(p, &o))
      state.SkipWithError("libpng failed");
    seconds += Now() - t0;
    benchmark::DoNotOptimize(out.data());
  }
  Report(state, p, "libpng default", out.size(), seconds);
}

// The filtered rows of dib_png's level-6 file: its IDAT data inflated.
std::vector<std::uint8_t> FilteredRows(const Picture& p) {
  std::vector<std::uint8_t> file;
  std::string error;
  png::Write(
      p.image, png::Options{6, 0, 0},
      [&](const std::uint8_t* b, std::size_t n, std::string*) {
        file.insert(file.end(), b, b + n);
        return true;
      },
      &error);
  std::vector<std::uint8_t> idat;
  for (std::size_t at = 8; at + 12 <= file.size();) {
    const std::size_t n = std::size_t{file[at]} << 24 |
                          std::size_t{file[at + 1]} << 16 |
                          std::size_t{file[at + 2]} << 8 | file[at + 3];
    if (std::memcmp(&file[at + 4], "IDAT", 4) == 0)
      idat.insert(idat.end(),
                  file.begin() + static_cast<std::ptrdiff_t>(at + 8),
                  file.begin() + static_cast<std::ptrdiff_t>(at + 8 + n));
    at += 12 + n;
  }
  std::vector<std::uint8_t> rows((p.image.RowBytes() + 1) * p.image.height);
  uLongf size = rows.size();
  uncompress(rows.data(), &size, idat.data(), idat.size());
  rows.resize(size);
  return rows;
}

void Libdeflate(benchmark::State& state, std::size_t picture, int level) {
  const Picture& p = Pictures()[picture];
  const std::vector<std::uint8_t> rows = FilteredRows(p);
  libdeflate_compressor* c = libdeflate_alloc_compressor(level);
  std::vector<std::uint8_t> out(libdeflate_zlib_compress_bound(c, rows.size()));
  std::size_t size = 0;
  double seconds = 0;
  for (auto _ : state) {
    const double t0 = Now();
    size = libdeflate_zlib_compress(c, rows.data(), rows.size(), out.data(),
                                    out.size());
    seconds += Now() - t0;
    benchmark::DoNotOptimize(out.data());
  }
  libdeflate_free_compressor(c);
  Report(state, p, "libdeflate " + std::to_string(level) + ", 1 thread",
         size + 100, seconds);  // + the chunks around the stream
}

void Register() {
  for (std::size_t i = 0; i < Pictures().size(); ++i) {
    const std::string name = Pictures()[i].name;
    auto tune = [](benchmark::internal::Benchmark* b) {
      b->Unit(benchmark::kMillisecond)->MinTime(0.3)->UseRealTime();
    };
    tune(benchmark::RegisterBenchmark(("libpng default/" + name).c_str(),
                                      Libpng, i));
    for (int level = 0; level <= 9; ++level)
      tune(benchmark::RegisterBenchmark(
          ("dib_png " + std::to_string(level) + "/" + name).c_str(), DibPng, i,
          level, 0u));
    tune(benchmark::RegisterBenchmark(("dib_png 6, 1 thread/" + name).c_str(),
                                      DibPng, i, 6, 1u));
    for (const int level : {1, 6})
      tune(benchmark::RegisterBenchmark(
          ("libdeflate " + std::to_string(level) + ", 1 thread/" + name)
              .c_str(),
          Libdeflate, i, level));
  }
}

void PrintTable() {
  std::printf(
      "\n%u cores usable. Ratios to libpng's default on the same "
      "picture (time: lower is faster).\n\n",
      png::UsableCores());
  std::printf(
      "| picture | encoder | MB/s | size %% of raw | time vs libpng "
      "| size vs libpng |\n|---|---|---:|---:|---:|---:|\n");
  for (const Picture& p : Pictures()) {
    const auto& results = Results()[p.name];
    const auto base = results.find("libpng default");
    if (base == results.end())
      continue;
    for (const auto& [encoder, r] : results) {
      std::printf(
          "| %s | %s | %.1f | %.1f | %.3f | %.3f |\n", p.name.c_str(),
          encoder.c_str(), static_cast<double>(p.raw) / r.seconds / 1e6,
          100.0 * static_cast<double>(r.bytes) / static_cast<double>(p.raw),
          r.seconds / base->second.seconds,
          static_cast<double>(r.bytes) /
              static_cast<double>(base->second.bytes));
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv))
    return 1;
  Register();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  PrintTable();
  return 0;
}
