// huffman1d.h: the one-dimensional modified Huffman code of fax machines
// (ITU-T T.4), as 1-bit OS/2 bitmaps use it. Each row is runs of white and
// black pixels, alternating and starting with white (a row that starts
// black begins with a white run of 0); a run is make-up codes (multiples
// of 64) then one terminating code (0 to 63); an end-of-line code (eleven
// 0 bits and a 1, after any 0 bits of fill) may stand before each row.
// Bits are read from the most significant bit of each byte unless asked
// otherwise. Nothing is written outside the rows handed in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace dib::codecs {

// One code of the tables: `length` bits, most significant first.
struct FaxCode {
  std::uint16_t bits;
  std::uint8_t length;
  std::uint16_t run;
};

// The white and the black codes: terminating, make-up, and the extended
// make-up codes both colours share (1792 to 2560).
std::span<const FaxCode> WhiteCodes();
std::span<const FaxCode> BlackCodes();

inline constexpr int kEolLength = 12;  // 000000000001

enum class HuffmanStatus {
  Ok,
  Truncated,  // the data ended before the last row did
  Damaged,    // a bit pattern that is no code, or a run past a row's end
};

struct HuffmanResult {
  HuffmanStatus status = HuffmanStatus::Ok;
  std::int64_t rows = 0;       // rows decoded whole
  std::uint64_t bitsRead = 0;  // where decoding stopped
  std::string error;           // in words, when not Ok
};

struct HuffmanTarget {
  std::uint8_t* rows = nullptr;  // the first stored row (bottom-up order)
  std::size_t rowBytes = 0;      // distance between rows, >= (width + 7) / 8
  std::int64_t width = 0;        // > 0
  std::int64_t height = 0;       // rows, > 0
  bool lsbFirst = false;         // bits from each byte's least significant
  bool topDown = false;          // the stream's first row is the top one
};

// Decodes `height` rows of `width` pixels: white as 0 bits, black as 1,
// the first pixel in each row's first byte's most significant bit; stream
// row y goes to stored row y, or height - 1 - y when topDown. The rows
// are cleared first; those the data does not reach stay 0 (white). A
// target that is not as described above is refused before any write.
HuffmanResult DecodeHuffman1d(std::span<const std::uint8_t> data,
                              const HuffmanTarget& target);

}  // namespace dib::codecs
