// widen.cpp: the forms of the 4-bit widening and the choice between them.
//
// The vector forms are compiled for their instruction sets with per-function
// target attributes, whatever the build's own flags, and run only where the
// processor reports them: a plain loop is vectorised only at -O3, so the
// vector forms are written out, and the 32-bit builds assume no SSE2 at all.
// Each vector step widens its block of source bytes into the block of pixels
// and leaves what remains of the row to the next smaller form, the last bytes
// to the plain one, so no form reads or writes past the pixels asked for.
#include "dib/widen.h"

#include <array>
#include <cstddef>
#include <cstring>

#if defined(__i386__) || defined(__x86_64__)
#define DIB_WIDEN_X86 1
#include <immintrin.h>
#else
#define DIB_WIDEN_X86 0
#endif

namespace dib::read {
namespace {

// The two pixels of each source byte, left first.
using PixelPair = std::array<std::uint8_t, 2>;
constexpr std::array<PixelPair, 256> MakePixelPairs() {
  std::array<PixelPair, 256> pairs{};
  for (std::size_t b = 0; b < pairs.size(); ++b) {
    pairs[b] = {static_cast<std::uint8_t>(b >> 4),
                static_cast<std::uint8_t>(b & 0x0F)};
  }
  return pairs;
}
constexpr std::array<PixelPair, 256> kPixelPairs = MakePixelPairs();

// One load and one two-byte store per source byte: on a target without
// vector registers twice as fast as a loop storing a byte at a time.
void WidenPlain(const std::uint8_t* source,
                std::uint8_t* destination,
                std::int64_t count) {
  const auto pairs = static_cast<std::ptrdiff_t>(count / 2);
  for (std::ptrdiff_t k = 0; k < pairs; ++k)
    std::memcpy(destination + 2 * k, kPixelPairs[source[k]].data(), 2);
  if (count % 2 != 0)
    destination[count - 1] = static_cast<std::uint8_t>(source[pairs] >> 4);
}

#if DIB_WIDEN_X86

// 16 source bytes a step: the high and the low four bits of each byte
// apart, then interleaved, left pixel first, into 32 pixels.
__attribute__((target("sse2"))) void WidenSse2(const std::uint8_t* source,
                                               std::uint8_t* destination,
                                               std::int64_t count) {
  const __m128i low = _mm_set1_epi8(0x0F);
  const std::int64_t pairs = count / 2;
  std::int64_t k = 0;
  for (; k + 16 <= pairs; k += 16) {
    const __m128i bytes =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + k));
    const __m128i left = _mm_and_si128(_mm_srli_epi16(bytes, 4), low);
    const __m128i right = _mm_and_si128(bytes, low);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(destination + 2 * k),
                     _mm_unpacklo_epi8(left, right));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(destination + 2 * k + 16),
                     _mm_unpackhi_epi8(left, right));
  }
  WidenPlain(source + k, destination + 2 * k, count - 2 * k);
}

// 32 source bytes a step, as the SSE2 form does 16. The interleave works
// within each 16-byte half of a register, so the source's middle quarters
// swap places first and each half of the result is 32 pixels in order.
__attribute__((target("avx2"))) void WidenAvx2(const std::uint8_t* source,
                                               std::uint8_t* destination,
                                               std::int64_t count) {
  const __m256i low = _mm256_set1_epi8(0x0F);
  const std::int64_t pairs = count / 2;
  std::int64_t k = 0;
  for (; k + 32 <= pairs; k += 32) {
    const __m256i bytes = _mm256_permute4x64_epi64(
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(source + k)), 0xD8);
    const __m256i left = _mm256_and_si256(_mm256_srli_epi16(bytes, 4), low);
    const __m256i right = _mm256_and_si256(bytes, low);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(destination + 2 * k),
                        _mm256_unpacklo_epi8(left, right));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(destination + 2 * k + 32),
                        _mm256_unpackhi_epi8(left, right));
  }
  // Clear the upper halves of the 256-bit registers before SSE code runs
  // again (the SSE2 form below, and the host's code after the call), which
  // would otherwise run in the processor's slow mixed state.
  _mm256_zeroupper();
  WidenSse2(source + k, destination + 2 * k, count - 2 * k);
}

#endif

}  // namespace

#if DIB_WIDEN_X86

bool CanWiden(Widening form) {
  // Constructors may not have run it yet (a call from another one); it is
  // idempotent.
  __builtin_cpu_init();
  switch (form) {
    case Widening::kPlain:
      return true;
    case Widening::kSse2:
      return __builtin_cpu_supports("sse2") != 0;
    case Widening::kAvx2:
      // Also false where the system does not keep the AVX registers.
      return __builtin_cpu_supports("avx2") != 0;
  }
  return false;
}

#else

bool CanWiden(Widening form) {
  return form == Widening::kPlain;
}

#endif

Widening ChosenWidening() {
  static const Widening chosen = CanWiden(Widening::kAvx2)   ? Widening::kAvx2
                                 : CanWiden(Widening::kSse2) ? Widening::kSse2
                                                             : Widening::kPlain;
  return chosen;
}

void WidenFourBitPixelsWith(Widening form,
                            const std::uint8_t* source,
                            std::uint8_t* destination,
                            std::int64_t count) {
  switch (form) {
#if DIB_WIDEN_X86
    case Widening::kAvx2:
      WidenAvx2(source, destination, count);
      return;
    case Widening::kSse2:
      WidenSse2(source, destination, count);
      return;
#endif
    default:
      WidenPlain(source, destination, count);
      return;
  }
}

void WidenFourBitPixels(const std::uint8_t* source,
                        std::uint8_t* destination,
                        std::int64_t count) {
  WidenFourBitPixelsWith(ChosenWidening(), source, destination, count);
}

}  // namespace dib::read
