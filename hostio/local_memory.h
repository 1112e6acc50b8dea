// local_memory.h: the guard of the kernel's local memory, beside the seam
// that declares LocalAlloc and LocalFree. The module takes local memory only
// for the bit pattern of a 1-bit fill, fixed, and releases it before the
// call returns.
#pragma once

#include <cstddef>
#include <cstdint>

#include "hostio/kernel.h"

namespace dib::hostio {

// Owns fixed local memory and releases it on every path out of the scope.
// The release's result is not consulted.
class ScopedLocal {
 public:
  explicit ScopedLocal(std::size_t bytes)
      : block_(LocalAlloc(LMEM_FIXED, bytes)) {}
  ScopedLocal(const ScopedLocal&) = delete;
  ScopedLocal& operator=(const ScopedLocal&) = delete;
  ~ScopedLocal() {
    if (block_ != nullptr)
      static_cast<void>(LocalFree(block_));
  }

  // Fixed local memory: the handle is the data pointer; null when refused.
  std::uint8_t* data() const { return static_cast<std::uint8_t*>(block_); }

 private:
  HLOCAL block_;
};

}  // namespace dib::hostio
