// callback.h: the module-wide progress state and its forwarding function.
// READBITMAP and WRITEBITMAP put the forwarding function into the host's
// CallbackRecord; a call through the record reaches the host function last
// supplied. The function and user value are saved and read as one pair, so
// calls from several threads never mix two pairs.
#pragma once

#include <cstdint>

#include "dib.h"

namespace dib {

// Saves the record's function and user value and writes the forwarding
// function into the record. A null record is no substitution: the saved
// pair stays as it was.
void SubstituteCallback(CallbackRecord* callbacks);

// Calls the saved host function with (saved user value, the low 16 bits of
// progress sign-extended); 0 when there is none. first is ignored.
std::int32_t ForwardProgress(std::int32_t first, std::int32_t progress);

}  // namespace dib
