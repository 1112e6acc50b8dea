// png_out.h: a Picture as a PNG, written with libpng straight from the
// module's pixel buffer: a palette PNG of the picture's own depth for
// indexed pictures, 8-bit RGB for 24 bits, RGBA when there is an alpha
// channel.
#pragma once

#include <string>

#include "picture.h"
#include "writer.h"

namespace dibtool {

// True when every byte reached out; otherwise *error says why.
bool EncodePng(const Picture& picture, FdWriter* out, std::string* error);

}  // namespace dibtool
