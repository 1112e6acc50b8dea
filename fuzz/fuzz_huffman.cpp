// fuzz_huffman: the fax-code decoder (codecs/huffman1d.h) over arbitrary
// streams into rows guarded on both sides.
//
// Input: the stream, then 4 bytes of options: the width (16 bits, taken
// modulo 4096, plus 1), the height (8 bits, modulo 32, plus 1), and flags
// (bit 0: bits from each byte's least significant).
//
// Invariants: nothing lands outside the rows; a decode is Ok exactly when
// every row was decoded and then without words; no more rows are counted
// than there are, nor more bits than the stream holds; the padding bits
// behind each row stay 0; and rows decoded Ok, encoded again, decode to
// themselves.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "codecs/huffman1d.h"
#include "fuzz/harness.h"
#include "tests/support/huffman_encoder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  using namespace dib;
  using namespace dib::fuzz;
  LastOutcome().Clear();
  if (size < 4)
    return 0;
  const std::size_t streamSize = size - 4;
  const std::int64_t width = Le(data, size, streamSize, 2) % 4096 + 1;
  const std::int64_t height = Le(data, size, streamSize + 2, 1) % 32 + 1;
  const bool lsb = (Le(data, size, streamSize + 3, 1) & 1) != 0;
  const auto stride = static_cast<std::size_t>((width + 31) / 32 * 4);
  GuardedBuffer rows(stride * static_cast<std::size_t>(height));
  std::memset(rows.data(), 0x5A, rows.size());
  codecs::HuffmanTarget t;
  t.rows = rows.data();
  t.rowBytes = stride;
  t.width = width;
  t.height = height;
  t.lsbFirst = lsb;
  const std::span<const std::uint8_t> stream(data, streamSize);
  const codecs::HuffmanResult r = codecs::DecodeHuffman1d(stream, t);
  rows.CheckGuards("rows");
  LastOutcome().Record("HUFFMAN", static_cast<std::int64_t>(r.status));
  LastOutcome().Record("ROWS", r.rows);
  const bool ok = r.status == codecs::HuffmanStatus::Ok;
  DIB_FUZZ_CHECK(ok == (r.rows == height), "status %d with %lld of %lld rows",
                 static_cast<int>(r.status), static_cast<long long>(r.rows),
                 static_cast<long long>(height));
  DIB_FUZZ_CHECK(ok == r.error.empty(), "status %d with words \"%s\"",
                 static_cast<int>(r.status), r.error.c_str());
  DIB_FUZZ_CHECK(r.rows >= 0 && r.rows <= height, "%lld rows",
                 static_cast<long long>(r.rows));
  DIB_FUZZ_CHECK(r.bitsRead <= 8 * std::uint64_t{streamSize},
                 "%llu bits read of %zu bytes",
                 static_cast<unsigned long long>(r.bitsRead), streamSize);
  for (std::int64_t y = 0; y < height; ++y) {
    const std::uint8_t* row =
        rows.data() + static_cast<std::size_t>(y) * stride;
    for (std::int64_t x = width; x < static_cast<std::int64_t>(8 * stride); ++x)
      DIB_FUZZ_CHECK((row[x / 8] & (0x80 >> (x % 8))) == 0,
                     "padding bit %lld of row %lld set",
                     static_cast<long long>(x), static_cast<long long>(y));
  }
  if (!ok)
    return 0;
  const std::vector<std::uint8_t> again =
      test::EncodeFax(rows.data(), stride, width, height);
  std::vector<std::uint8_t> second(rows.size());
  t.rows = second.data();
  t.lsbFirst = false;
  const codecs::HuffmanResult r2 = codecs::DecodeHuffman1d(again, t);
  DIB_FUZZ_CHECK(r2.status == codecs::HuffmanStatus::Ok,
                 "rows encoded again do not decode: %s", r2.error.c_str());
  ExpectSame("rows decoded again", second.data(), rows.data(), rows.size());
  return 0;
}
