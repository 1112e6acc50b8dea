// normalise.h: turns whatever file a user hands dibtool into a private
// packed DIB the module reads as the same picture (40-byte header, BI_RGB,
// bottom-up rows, 1, 4, 8 or 24 bits), or refuses it with a reason in
// words. The pixels still come from the module: this only rearranges and
// decodes the file's own bytes into the one shape the module reads.
#pragma once

#include <cstddef>
#include <cstdint>

#include "normalise/facts.h"

namespace dibtool {

// clang-format off
// Bounded: never allocates from a header's claim before the data shows it is plausible.
Normalised Normalise(const std::uint8_t* data, std::size_t size);
// clang-format on

// As Normalise, but a BMP file whose DIB behind the file header is already
// the packed DIB the module reads is handed over unchanged too, from
// dibOffset on, with the note of the file header's removal: a caller that
// can give the module the input from an offset needs no copy of it.
Normalised NormaliseInPlace(const std::uint8_t* data, std::size_t size);

// As NormaliseInPlace, but a copy goes into store's buffer and dib stays
// empty; where it is ok, neither unchanged nor refused, the store holds
// the packed DIB.
Normalised NormaliseInPlace(const std::uint8_t* data,
                            std::size_t size,
                            DibStore& store);

}  // namespace dibtool
