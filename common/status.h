// status.h: the one table of status codes that every part of the module
// returns. A Status is a signed 16-bit value; exports that return 32 bits
// sign-extend it with ToHost. The values are the host's, fixed by dib.h.
// Part of the module's common types: includes nothing of the module but
// dib.h.
#pragma once

#include <cstdint>

#include "dib.h"

namespace dib {

// clang-format 14 misreads an attributed enum and would indent its body.
// clang-format off
enum class [[nodiscard]] Status : std::int16_t {
  Ok = DIB_OK,
  NotReadable = DIB_NOT_READABLE,
  EndOfFile = DIB_END_OF_FILE,
  OpenFailed = DIB_OPEN_FAILED,
  IoFailed = DIB_IO_FAILED,
  BadImage = DIB_BAD_IMAGE,
  ProbeOpenFailed = DIB_PROBE_OPEN_FAILED,
  FillOutOfRange = DIB_FILL_OUT_OF_RANGE,
  Compressed = DIB_COMPRESSED,
  NoMemory = DIB_NO_MEMORY,
  BadDepth = DIB_BAD_DEPTH,
  Mismatch8 = DIB_MISMATCH_8,
  Mismatch4 = DIB_MISMATCH_4,
  MismatchOther = DIB_MISMATCH_OTHER,
};
// clang-format on

// Sign-extends a status to the 32 bits an export returns.
constexpr std::int32_t ToHost(Status s) {
  return static_cast<std::int16_t>(s);
}

}  // namespace dib
