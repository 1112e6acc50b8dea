// head.h: what the first bytes of an input tell before it is copied: how
// many bytes from its start the import can use (the headers, the colour
// table, the rows or the RLE data as far as a picture of that size can
// need), and the picture's size, so that a copy holds the picture and not
// the rest of a file, and a picture over the pixel limit is refused before
// anything is decoded. Only an upper bound: the normaliser decides what the
// bytes are.
#pragma once

#include <cstddef>
#include <cstdint>

namespace dibload {

// The largest input read: a BMP file's own sizes and offsets are 32-bit.
inline constexpr std::uint64_t kMaxInputBytes = 0xFFFFFFFFu;

// How much of an input is read first, to learn the rest.
inline constexpr std::size_t kHeadBytes = 64 * 1024;

struct Head {
  bool sized = false;  // width and height were read
  std::int64_t width = 0;
  std::int64_t height = 0;   // as stored: negative for top-down rows
  std::uint64_t needed = 0;  // bytes from the start, at most `available`
  // What the file is and how it converts follows from the headers and the
  // size alone, not from the pixels' values: uncompressed 24-bit rows.
  bool headersTellAll = false;
};

// The first `size` bytes of an input of `available` bytes (UINT64_MAX
// when unknown, as for a pipe).
Head ReadHead(const std::uint8_t* data,
              std::size_t size,
              std::uint64_t available);

}  // namespace dibload
