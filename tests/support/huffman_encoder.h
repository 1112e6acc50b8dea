// huffman_encoder.h: a small encoder of the fax code (ITU-T T.4, one
// dimension) over codecs/huffman1d.h's tables, for round trips and fuzz
// seeds: rows of 1-bit pixels (1 black, the first pixel in the high bit)
// to a stream, each row after an end-of-line code when asked, with a
// return to control (six end-of-line codes) at the end when asked.
#pragma once

#include <cstdint>
#include <vector>

#include "codecs/huffman1d.h"

namespace dib::test {

class FaxBitWriter {
 public:
  void Put(std::uint32_t bits, int length) {
    for (int i = length - 1; i >= 0; --i) {
      if (used_ % 8 == 0)
        bytes_.push_back(0);
      if ((bits >> i) & 1u)
        bytes_.back() =
            static_cast<std::uint8_t>(bytes_.back() | (0x80 >> (used_ % 8)));
      ++used_;
    }
  }
  void Eol() { Put(1, codecs::kEolLength); }
  std::vector<std::uint8_t> bytes() const { return bytes_; }

 private:
  std::vector<std::uint8_t> bytes_;
  std::uint64_t used_ = 0;
};

// The codes of one run: make-up codes of 2560 while more is left, one
// make-up code for the multiple of 64, then the terminating code.
inline void PutRun(FaxBitWriter& out, bool black, std::int64_t run) {
  const auto codes = black ? codecs::BlackCodes() : codecs::WhiteCodes();
  auto put = [&](std::int64_t value) {
    for (const codecs::FaxCode& c : codes)
      if (c.run == value) {
        out.Put(c.bits, c.length);
        return;
      }
  };
  while (run > 2560 + 63) {
    put(2560);
    run -= 2560;
  }
  if (run >= 64) {
    put(run / 64 * 64);
    run %= 64;
  }
  put(run);
}

struct FaxOptions {
  bool eolBeforeRows = true;
  bool rtc = true;
};

// rows: `height` rows of `rowBytes` bytes, 1-bit pixels.
inline std::vector<std::uint8_t> EncodeFax(const std::uint8_t* rows,
                                           std::size_t rowBytes,
                                           std::int64_t width,
                                           std::int64_t height,
                                           FaxOptions options = {}) {
  FaxBitWriter out;
  for (std::int64_t y = 0; y < height; ++y) {
    if (options.eolBeforeRows)
      out.Eol();
    const std::uint8_t* row = rows + static_cast<std::size_t>(y) * rowBytes;
    auto pixel = [&](std::int64_t x) {
      return ((row[x / 8] >> (7 - x % 8)) & 1) != 0;
    };
    bool black = false;
    for (std::int64_t x = 0; x < width;) {
      std::int64_t run = 0;
      while (x + run < width && pixel(x + run) == black)
        ++run;
      PutRun(out, black, run);
      x += run;
      black = !black;
    }
  }
  if (options.rtc)
    for (int i = 0; i < 6; ++i)
      out.Eol();
  return out.bytes();
}

}  // namespace dib::test
