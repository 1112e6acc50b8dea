// png_out.h: a picture as a PNG, written with libpng straight from the
// library's pixel buffer: a palette PNG of the depth the module read for
// indexed pictures, 8-bit RGB for 24 bits, RGBA when there is an alpha
// channel.
#pragma once

#include <string>

#include "load.h"
#include "writer.h"

namespace dibtool {

// True when every byte reached out; otherwise *error says why.
bool EncodePng(const dibload::Image& picture,
               FdWriter* out,
               std::string* error);

}  // namespace dibtool
