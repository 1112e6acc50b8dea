// png_out.h: a picture as a PNG, written with dib_png (png/png_writer.h)
// straight from the library's pixel buffer: a palette PNG of the depth the
// module read for indexed pictures, 8-bit RGB for 24 bits, RGBA when there
// is an alpha channel, and pHYs when the picture gives its resolution.
#pragma once

#include <cstdint>
#include <string>

#include "format/result.h"
#include "host/writer.h"
#include "load/load.h"

namespace dibtool {

// How every PNG of the run is encoded, as the command line chose.
struct PngEncoding {
  int level = 6;         // 0 (stored) .. 9
  unsigned threads = 0;  // 0: the cores this process may use
};
void ChoosePngEncoding(const PngEncoding& encoding);
// With workers files encoded at once, each gets its share of the cores,
// unless --threads chose; the files' bytes are the same either way.
void ShareCoresAmong(unsigned workers);

// Pixels a metre, as the file's header gives them; pHYs is written only
// when both are above 0.
struct Resolution {
  std::int32_t x = 0;
  std::int32_t y = 0;
};

// A PNG already made (one a DIB or an icon holds), written out as it
// stands and flushed; done, or why not.
dib::format::Result<dib::format::Done> WriteMadePng(const std::uint8_t* bytes,
                                                    std::size_t count,
                                                    FdWriter* out);

// Done when every byte reached out; otherwise why not.
dib::format::Result<dib::format::Done> EncodePng(const dibload::Image& picture,
                                                 FdWriter* out,
                                                 Resolution resolution = {});

}  // namespace dibtool
