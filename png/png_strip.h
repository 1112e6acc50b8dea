// png_strip.h: the plan of a picture's strips and the worker that makes one
// strip's IDAT chunk: it filters the strip's rows and those before it that
// fill deflate's window, primes a raw deflate stream with that window, and
// ends the strip with a sync flush or, for the last, the final block. The
// order the chunks are written in, and the threads, are the caller's.
#ifndef DIB_PNG_PNG_STRIP_H_
#define DIB_PNG_PNG_STRIP_H_

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "png/png_filter.h"
#include "png/png_image.h"

namespace dib::png::detail {

struct Plan {
  const Image* image;
  std::size_t rowBytes;
  std::size_t bpp;
  std::uint8_t spareMask;  // of a row's last byte: the bits that are pixels
  Filters filters;
  int level;
  int strategy;
  std::uint32_t rowsPerStrip;
  std::size_t strips;
};

struct Strip {
  std::vector<std::uint8_t> chunk;  // length, "IDAT", data, CRC
  uLong crc = 0;                    // of "IDAT" and the data, not finished
  uLong adler = 1;                  // of the strip's filtered bytes
  std::size_t bytes = 0;            // its filtered bytes
  bool done = false;
  std::string error;  // set when it failed
};

Plan MakePlan(const Image& image, const Options& options);

class Worker {
 public:
  explicit Worker(const Plan& plan) : plan_(plan) {}
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;
  ~Worker();

  // Fills *strip with strip s's chunk; strip->error on failure.
  void Run(std::size_t s, Strip* strip);

 private:
  void RawRow(std::uint32_t y, std::uint8_t* row) const;
  // Row into out: its filter type, then the filtered bytes.
  void Filter(const std::uint8_t* cur,
              const std::uint8_t* prev,
              std::uint8_t* out);
  bool Start(std::string* error);
  void Compress(std::size_t s, Strip* strip);

  const Plan& plan_;
  z_stream z_{};
  bool started_ = false;
  std::vector<std::uint8_t> cur_, prev_, filtered_;
  std::vector<std::uint8_t> scratch_[4];
};

}  // namespace dib::png::detail

#endif  // DIB_PNG_PNG_STRIP_H_
