// narrow.h: the narrowing helpers. The module's geometry is mostly 16-bit,
// and every narrowing goes through one of these so that it is visible. Part
// of the module's common types: includes nothing of the module.
#pragma once

#include <cstdint>

namespace dib {

// The low 16 bits of v.
constexpr std::uint16_t Low16(std::int64_t v) {
  return static_cast<std::uint16_t>(static_cast<std::uint64_t>(v) & 0xFFFFu);
}

// The low 16 bits of v, read as signed.
constexpr std::int16_t SignExtend16(std::int64_t v) {
  return static_cast<std::int16_t>(Low16(v));
}

}  // namespace dib
