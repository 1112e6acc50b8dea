// jpeg_dib.h: the JPEG image that a BMP may hold in place of its rows,
// decoded with libjpeg-turbo into the packed DIB the module reads (24-bit
// blue-green-red, bottom-up, rows padded to 4 bytes). This room is
// dibtool's alone, so that the library (dibload) needs no libjpeg; dibtool
// hands the packed copy to the library as any other DIB in memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace dibtool::jpeg {

struct JpegDib {
  bool ok = false;
  std::string reason;                // when !ok: why, in words
  std::vector<std::uint8_t> dib;     // when ok: the packed DIB
  std::vector<std::string> changes;  // what decoding did, in words
  bool truncated = false;            // the data ended early
};

// Decodes size bytes at data, which must be a width x rows picture (the
// BMP header's size); the packed header gets the resolution given.
// Greyscale and colour JPEGs decode; CMYK ones are refused.
JpegDib DecodeJpegToDib(const std::uint8_t* data,
                        std::size_t size,
                        std::int64_t width,
                        std::int64_t rows,
                        std::int32_t xPelsPerMeter,
                        std::int32_t yPelsPerMeter);

}  // namespace dibtool::jpeg
