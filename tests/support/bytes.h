// bytes.h: byte buffers for the tests that compare one path's output with
// another's: random contents from a seed, and the first difference in words.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace dib::test {

using Bytes = std::vector<std::uint8_t>;

inline Bytes RandomBytes(std::size_t n, std::uint32_t seed) {
  std::mt19937 gen(seed);
  Bytes b(n);
  for (auto& x : b)
    x = static_cast<std::uint8_t>(gen());
  return b;
}

// "byte i: have h, want w" at the first difference.
inline std::string Describe(const Bytes& have, const Bytes& want) {
  if (have.size() != want.size())
    return "sizes differ";
  for (std::size_t i = 0; i < have.size(); ++i) {
    if (have[i] != want[i])
      return "byte " + std::to_string(i) + ": have " + std::to_string(have[i]) +
             ", want " + std::to_string(want[i]);
  }
  return "equal";
}

}  // namespace dib::test
