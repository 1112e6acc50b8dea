// dib_builder.h: makes packed DIB files for tests from header fields, a
// palette and a pixel model. The model is the oracle: PixelAt tells what any
// pixel of the file holds, so a test can check every byte a reader writes
// or leaves alone.
//
// Rows are counted in file order: row 0 is the first row in the file, the
// bottom row of a bottom-up image. Padding bytes get a pattern of their own
// (0xA0 + column of the padding byte) so that a copy that keeps them, or
// drops them, shows.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#include "format/header.h"
#include "format/le.h"
#include "format/write.h"

namespace dib::test {

// The header's fields: the one header type of the host side. A default
// header is 40 bytes, one plane, 8 bits, 72 dots per inch.
using HeaderFields = format::InfoHeader;
using format::AppendLe;
using format::RowBytes;

// Little-endian, appended: the test's own file headers.
inline void PutLE(std::vector<std::uint8_t>& out,
                  std::uint64_t value,
                  int bytes) {
  AppendLe(out, value, bytes);
}

// The fields in the 40-byte layout, whatever h.size claims.
inline std::vector<std::uint8_t> HeaderBytes(const HeaderFields& h) {
  return format::InfoHeaderBytes(h, format::kInfoHeaderBytes);
}

class DibBuilder {
 public:
  // value(x, row): a palette index for 1, 4 and 8 bits (taken modulo the
  // depth's range), 0xRRGGBB for 24 bits.
  using PixelFn = std::function<std::uint32_t(std::int64_t, std::int64_t)>;

  DibBuilder(std::int32_t width, std::int32_t height, std::uint16_t bitCount) {
    fields_.width = width;
    fields_.height = height;
    fields_.bitCount = bitCount;
    pixel_ = [](std::int64_t x, std::int64_t row) {
      return static_cast<std::uint32_t>((x * 7 + row * 13 + (x ^ row)) *
                                        2654435761u);
    };
  }

  HeaderFields& fields() { return fields_; }
  const HeaderFields& fields() const { return fields_; }
  DibBuilder& ClrUsed(std::uint32_t n) {
    fields_.clrUsed = n;
    return *this;
  }
  DibBuilder& Compression(std::uint32_t c) {
    fields_.compression = c;
    return *this;
  }
  DibBuilder& Size(std::uint32_t s) {
    fields_.size = s;
    return *this;
  }
  DibBuilder& Pixels(PixelFn fn) {
    pixel_ = std::move(fn);
    return *this;
  }
  // How many rows the file really holds (default: |height|).
  DibBuilder& RowsInFile(std::int64_t rows) {
    rowsInFile_ = rows;
    return *this;
  }
  // The number of colour-table bytes written (default: what the header says).
  DibBuilder& TableBytes(std::int64_t bytes) {
    tableBytes_ = bytes;
    return *this;
  }

  // The colour-table size the header implies: 2^bits entries for 1, 4 and
  // 8 bits with clrUsed 0, clrUsed entries otherwise, none for 24 bits.
  std::int64_t DeclaredTableBytes() const {
    const auto bits = fields_.bitCount;
    if (bits == 24)
      return 0;
    if (fields_.clrUsed != 0)
      return 4 * std::int64_t{fields_.clrUsed};
    if (bits == 1 || bits == 4 || bits == 8)
      return 4ll << bits;
    return 0;
  }
  std::int64_t tableBytes() const {
    return tableBytes_ >= 0 ? tableBytes_ : DeclaredTableBytes();
  }
  std::int64_t PixelOffset() const { return 40 + tableBytes(); }
  std::int64_t rowBytes() const {
    return RowBytes(fields_.bitCount, fields_.width);
  }
  std::int64_t rowsInFile() const {
    if (rowsInFile_ >= 0)
      return rowsInFile_;
    return fields_.height < 0 ? -std::int64_t{fields_.height} : fields_.height;
  }

  // Colour-table entry i: blue, green, red, reserved, all made from i.
  static std::uint8_t TableByte(std::int64_t offset) {
    return static_cast<std::uint8_t>(offset * 37 + 11);
  }

  // The value the model puts at pixel x of file row `row`, reduced to the
  // depth: an index below 2^bits, or 0xRRGGBB for 24 bits.
  std::uint32_t PixelAt(std::int64_t x, std::int64_t row) const {
    const std::uint32_t v = pixel_(x, row);
    switch (fields_.bitCount) {
      case 1:
        return v & 1u;
      case 4:
        return v & 15u;
      case 8:
        return v & 255u;
      default:
        return v & 0xFFFFFFu;
    }
  }

  // Byte `index` of file row `row` as the file holds it.
  std::uint8_t RowByte(std::int64_t row, std::int64_t index) const {
    const auto bits = fields_.bitCount;
    const std::int64_t width = fields_.width;
    const std::int64_t used = (std::int64_t{bits} * width + 7) / 8;
    if (index >= used)
      return static_cast<std::uint8_t>(0xA0 + index % 32);
    switch (bits) {
      case 1: {
        std::uint8_t b = 0;
        for (int k = 0; k < 8; ++k) {
          const std::int64_t x = index * 8 + k;
          if (x < width && PixelAt(x, row))
            b = static_cast<std::uint8_t>(b | (0x80 >> k));
        }
        return b;
      }
      case 4: {
        const std::int64_t x = index * 2;
        const auto hi = PixelAt(x, row);
        const auto lo = x + 1 < width ? PixelAt(x + 1, row) : 0u;
        return static_cast<std::uint8_t>(hi << 4 | lo);
      }
      case 8:
        return static_cast<std::uint8_t>(PixelAt(index, row));
      case 24: {
        const auto v = PixelAt(index / 3, row);
        const int channel = static_cast<int>(index % 3);  // blue, green, red
        return static_cast<std::uint8_t>(v >> (8 * channel));
      }
      default:
        return static_cast<std::uint8_t>(pixel_(index, row));
    }
  }

  std::vector<std::uint8_t> Bytes() const {
    std::vector<std::uint8_t> out = HeaderBytes(fields_);
    for (std::int64_t i = 0; i < tableBytes(); ++i)
      out.push_back(TableByte(i));
    const std::int64_t rb = rowBytes();
    for (std::int64_t row = 0; row < rowsInFile(); ++row)
      for (std::int64_t i = 0; i < rb; ++i)
        out.push_back(RowByte(row, i));
    return out;
  }

 private:
  HeaderFields fields_;
  PixelFn pixel_;
  std::int64_t rowsInFile_ = -1;
  std::int64_t tableBytes_ = -1;
};

}  // namespace dib::test
