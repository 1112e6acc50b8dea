// status.h: the one table of status codes that every part of the module
// returns. A Status is a signed 16-bit value, and every worker returns one.
// It becomes a number only where the host reads it: in the exports' results
// (ToHost sign-extends it to the 32 bits most of them return, ToHost16 gives
// zeroimage its 16) and in the FileRecord's status field and FileRead's
// 16-bit result, both written by hostio/file_record.cpp. The values are the
// host's, fixed by dib.h.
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

// A status as the host receives it: sign-extended to the 32 bits an export
// returns, or as the 16 bits of zeroimage's result.
constexpr std::int16_t ToHost16(Status s) {
  return static_cast<std::int16_t>(s);
}
constexpr std::int32_t ToHost(Status s) {
  return ToHost16(s);
}

}  // namespace dib
