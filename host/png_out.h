// png_out.h: writes a Picture as a PNG with libpng: a palette PNG of the
// picture's own depth for indexed pictures, 8-bit RGB otherwise.
#pragma once

#include <string>

#include "picture.h"

namespace dibtool {

// True on success; otherwise *error says why and no file is left behind.
bool WritePng(const std::string& path,
              const Picture& picture,
              std::string* error);

}  // namespace dibtool
