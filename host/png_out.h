// png_out.h: a Picture as a PNG, written with dib_png (png/png_writer.h)
// straight from the module's pixel buffer: a palette PNG of the picture's
// own depth for indexed pictures, 8-bit RGB for 24 bits, RGBA when there is
// an alpha channel.
#pragma once

#include <string>

#include "picture.h"
#include "writer.h"

namespace dibtool {

// How every PNG of the run is encoded, as the command line chose.
struct PngEncoding {
  int level = 6;         // 0 (stored) .. 9
  unsigned threads = 0;  // 0: the cores this process may use
};
void ChoosePngEncoding(const PngEncoding& encoding);

// True when every byte reached out; otherwise *error says why.
bool EncodePng(const Picture& picture, FdWriter* out, std::string* error);

}  // namespace dibtool
