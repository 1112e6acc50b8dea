// widen.h: 4-bit pixels widened to one byte each, the step that turns the
// rows of a 4-bit image into what the host's buffer holds. One plain form
// for every target, and on x86 vector forms chosen by what the processor
// runs, so that a build at -O2 widens as fast as one at -O3.
#pragma once

#include <cstdint>

namespace dib::read {

// Widens `count` 4-bit pixels of source (the left one of each byte in its
// high four bits) to one byte each in destination. Reads (count + 1) / 2
// bytes and writes count bytes, no more; either pointer may have any
// alignment.
void WidenFourBitPixels(const std::uint8_t* source,
                        std::uint8_t* destination,
                        std::int64_t count);

// The forms WidenFourBitPixels chooses from, the same bytes each.
enum class Widening {
  kPlain,  // a table of pixel pairs, two bytes a store: any target
  kSse2,   // 16 source bytes a step
  kAvx2,   // 32 source bytes a step
};

// The fastest form this processor runs: AVX2 where the processor and the
// system have it, SSE2 on every x86-64 and on x86 processors that have it
// (the 32-bit builds do not assume it), the plain form elsewhere.
Widening ChosenWidening();

// Whether this build and processor can run `form`.
bool CanWiden(Widening form);

// One form by name; `form` must be one CanWiden accepts.
void WidenFourBitPixelsWith(Widening form,
                            const std::uint8_t* source,
                            std::uint8_t* destination,
                            std::int64_t count);

}  // namespace dib::read
