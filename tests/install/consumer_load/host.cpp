// A C++ host of dibload: each file to a PPM (a PAM with alpha), as
// examples/dibload_host.c prints it, into OUT.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>

#include "dibload.h"

// Loads the input before it opens the output, so a failed load leaves OUT untouched, then writes a
// text header and the pixels row by row; it exits with 2 on wrong usage and 1 on a failure it
// detects.
int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: load_host IN OUT\n");
    return 2;
  }
  dib_picture p{};
  dib_error e{};
  if (dib_load_path(argv[1], nullptr, &p, &e) != DIB_LOAD_OK) {
    std::fprintf(stderr, "load_host: %s: %s\n", argv[1], e.message);
    return 1;
  }
  // Frees the contents of p, itself on the stack, on every return below.
  const std::unique_ptr<dib_picture, void (*)(dib_picture*)> owned(
      &p, dib_picture_free);
  std::FILE* out = std::fopen(argv[2], "wb");
  if (out == nullptr)
    return 1;
  const int n = p.kind == DIB_RGBA ? 4 : 3;
  if (n == 4)
    std::fprintf(out,
                 "P7\nWIDTH %ld\nHEIGHT %ld\nDEPTH 4\nMAXVAL 255\n"
                 "TUPLTYPE RGB_ALPHA\nENDHDR\n",
                 static_cast<long>(p.width), static_cast<long>(p.height));
  else
    std::fprintf(out, "P6\n%ld %ld\n255\n", static_cast<long>(p.width),
                 static_cast<long>(p.height));
  for (std::int32_t y = 0; y < p.height; ++y) {
    const std::uint8_t* row = p.pixels + static_cast<std::size_t>(y) * p.stride;
    // An indexed pixel becomes its palette entry's first three bytes; otherwise pixel 2 of an RGBA
    // row starts at byte 8.
    for (std::int32_t x = 0; x < p.width; ++x)
      std::fwrite(p.kind == DIB_INDEXED ? p.palette[row[x]] : row + x * n, 1,
                  static_cast<std::size_t>(n), out);
  }
  // Buffered bytes may reach the file only here, so the close decides the exit status.
  return std::fclose(out) == 0 ? 0 : 1;
}
