/* dibload_host.c: a DIB or BMP file to a binary PPM (a PAM with alpha) on
 * standard output, through dibload. */
#include <stdio.h>

#include "dibload.h"

/* Loads the one file named on the command line, then prints a text header and the pixels, top to
   bottom as stored; wrong usage exits 2, a failed load or write 1. */
int main(int argc, char** argv) {
  dib_picture p;
  dib_error e;
  int32_t x, y;
  size_t n;
  if (argc != 2) {
    fprintf(stderr, "usage: dibload_host FILE > OUT.ppm\n");
    return 2;
  }
  if (dib_load_path(argv[1], NULL, &p, &e) != DIB_LOAD_OK) {
    fprintf(stderr, "dibload_host: %s: %s\n", argv[1], e.message);
    return 1;
  }
  n = p.kind == DIB_RGBA ? 4 : 3;
  if (n == 4)
    printf(
        "P7\nWIDTH %ld\nHEIGHT %ld\nDEPTH 4\nMAXVAL 255\n"
        "TUPLTYPE RGB_ALPHA\nENDHDR\n",
        (long)p.width, (long)p.height);
  else
    printf("P6\n%ld %ld\n255\n", (long)p.width, (long)p.height);
  for (y = 0; y < p.height; ++y)
    for (x = 0; x < p.width; ++x) {
      const uint8_t* row = p.pixels + (size_t)y * p.stride;
      /* An indexed pixel is one byte choosing a palette entry, whose first three bytes go out. */
      fwrite(p.kind == DIB_INDEXED ? p.palette[row[x]] : row + (size_t)x * n, 1,
             n, stdout);
    }
  dib_picture_free(&p);
  /* Flushing first lets a late write failure reach the exit code. */
  return fflush(stdout) == 0 && !ferror(stdout) ? 0 : 1;
}
