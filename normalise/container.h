// container.h: what a file is, from its first bytes: a BMP file header, an
// info header at offset 0 (a packed DIB), or another picture format's
// signature, which people hand a DIB reader by mistake. Nothing here
// allocates beyond the words of a refusal, or looks past the headers.
#pragma once

#include <cstdint>

#include "format/bytes.h"
#include "format/result.h"

namespace dibtool::normalise {

// Where the DIB lies in the file.
struct DibPlace {
  std::uint64_t dibOffset = 0;  // where the info header starts
  // The BMP file header's offset to the pixels, from the file's start;
  // 0 when there is no file header or it gives 0.
  std::uint32_t bitsOffset = 0;
};

struct Container {
  const char* name = "";  // DibFacts::container
  // The DIB's place, or why the file holds none, in words.
  dib::format::Result<DibPlace> dib = DibPlace{};
};

Container RecogniseContainer(dib::format::Bytes file);

}  // namespace dibtool::normalise
