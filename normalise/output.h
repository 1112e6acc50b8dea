// output.h: the private packed DIB the decoders write (format/packed.h
// gives its layout), and the notes that every indexed decoder shares.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "format/packed.h"
#include "normalise/plan.h"

namespace dibtool::normalise {

// The plan's packed DIB, zero-filled, with its header written and, for
// indexed pictures, the file's colour table copied into it: in out.dib,
// or in the plan's store when it has one. Throws std::bad_alloc when the
// store has no buffer, as the vector does.
std::uint8_t* NewDib(const Plan& plan,
                     const dib::format::PackedLayout& layout,
                     Normalised& out);

// Pixels that index past the table show its padding entries (black); the
// note for `past` of them, none for 0.
void NoteIndicesPast(const Plan& plan,
                     std::uint64_t past,
                     std::vector<std::string>& notes);

}  // namespace dibtool::normalise
