// fuzz_normalise: dibtool's normaliser over arbitrary file contents, and
// what it hands over read through the module's exports as dibtool reads
// it (tests/support/module_read.h: buffers sized from GETBITMAPINFO's
// report, guarded on both sides).
//
// Input: the file's bytes, all of them (no options trailer).
//
// Invariants: a refusal has a reason, no copy, no alpha and no delivered
// depth; an accepted file is either the input itself (unchanged) or a
// packed DIB of exactly the shape the module reads: a 40-byte header,
// BI_RGB, positive height, 1, 4, 8 or 24 bits, biClrUsed 2^bits (0 for 24)
// and exactly its table and rows; normalising that copy again hands it over
// unchanged; the module accepts it (all three exports return 0) and
// reports the width, the height and the depth the facts give; the alpha
// plane is width x height bytes exactly when the facts say alpha. The
// address sanitizer and the guarded buffers see every byte read or written
// outside the input, the copy and the host's buffers.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "format/header.h"
#include "fuzz/harness.h"
#include "fuzz/scratch_file.h"
#include "normalise/normalise.h"
#include "tests/support/module_read.h"

namespace dib::fuzz {
namespace {

// Copies larger than this are checked but not read through the module.
constexpr std::int64_t kMaxPixelBytes = std::int64_t{8} << 20;

std::uint32_t Field(const std::vector<std::uint8_t>& b, std::size_t at, int n) {
  return Le(b.data(), b.size(), at, n);
}

// The copy is a packed DIB of the one shape the module reads.
void CheckShape(const dibtool::Normalised& r) {
  const std::vector<std::uint8_t>& d = r.dib;
  DIB_FUZZ_CHECK(d.size() >= 40, "a copy of %zu bytes", d.size());
  const std::uint32_t size = Field(d, 0, 4);
  const auto width = static_cast<std::int32_t>(Field(d, 4, 4));
  const auto height = static_cast<std::int32_t>(Field(d, 8, 4));
  const std::uint32_t planes = Field(d, 12, 2);
  const std::uint32_t bits = Field(d, 14, 2);
  const std::uint32_t compression = Field(d, 16, 4);
  const std::uint32_t clrUsed = Field(d, 32, 4);
  DIB_FUZZ_CHECK(size == 40 && planes == 1 && compression == 0,
                 "copy header: size %u planes %u compression %u", size, planes,
                 compression);
  DIB_FUZZ_CHECK(bits == 1 || bits == 4 || bits == 8 || bits == 24,
                 "copy of %u bits", bits);
  DIB_FUZZ_CHECK(width > 0 && width <= 32767 && height > 0 && height <= 32767,
                 "copy of %d x %d", width, height);
  // 4 entries for a 2-bit picture widened to 4 bits, else 2^bits.
  const bool fromTwo = r.facts.bitsStored == 2;
  const std::uint32_t entries = bits == 24 ? 0 : fromTwo ? 4 : 1u << bits;
  DIB_FUZZ_CHECK(clrUsed == entries, "biClrUsed %u, want %u", clrUsed, entries);
  const std::int64_t row = format::RowBytes(bits, width);
  const std::int64_t want = 40 + 4 * std::int64_t{entries} + row * height;
  DIB_FUZZ_CHECK(static_cast<std::int64_t>(d.size()) == want,
                 "copy of %zu bytes, want %lld", d.size(),
                 static_cast<long long>(want));
  DIB_FUZZ_CHECK(
      width == r.facts.width &&
          height == (r.facts.height < 0 ? -r.facts.height : r.facts.height),
      "copy of %d x %d for a %lld x %lld file", width, height,
      static_cast<long long>(r.facts.width),
      static_cast<long long>(r.facts.height));
  const dibtool::Normalised again = dibtool::Normalise(d.data(), d.size());
  DIB_FUZZ_CHECK(again.ok && again.unchanged,
                 "the copy is not handed over as it is: %s",
                 again.reason.c_str());
}

}  // namespace
}  // namespace dib::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  using namespace dib::fuzz;
  static const ScratchFile scratch("fuzz-normalise");
  LastOutcome().Clear();
  const dibtool::Normalised r = dibtool::Normalise(data, size);
  const dibtool::DibFacts& f = r.facts;
  DIB_FUZZ_CHECK(!f.container.empty(), "no container named");
  if (!r.ok) {
    LastOutcome().Record("NORMALISE", -1);
    DIB_FUZZ_CHECK(!r.reason.empty(), "a refusal without a reason");
    DIB_FUZZ_CHECK(r.reason.find('\n') == std::string::npos,
                   "a reason of more than one line: %s", r.reason.c_str());
    DIB_FUZZ_CHECK(r.dib.empty() && r.alpha.empty() && !r.unchanged &&
                       f.bitsDelivered == 0 && r.changes.empty(),
                   "a refusal that delivers something: %s", r.reason.c_str());
    return 0;
  }
  LastOutcome().Record("NORMALISE", r.unchanged ? 1 : 0);
  DIB_FUZZ_CHECK(
      f.bitsDelivered == 1 || f.bitsDelivered == 8 || f.bitsDelivered == 24,
      "delivers %d bits", f.bitsDelivered);
  DIB_FUZZ_CHECK(r.unchanged == r.dib.empty(),
                 "unchanged %d with a copy of %zu bytes", r.unchanged,
                 r.dib.size());
  const std::int64_t rows = f.height < 0 ? -f.height : f.height;
  const std::int64_t plane = f.alpha ? f.width * rows : 0;
  DIB_FUZZ_CHECK(static_cast<std::int64_t>(r.alpha.size()) == plane,
                 "an alpha plane of %zu bytes, want %lld", r.alpha.size(),
                 static_cast<long long>(plane));
  if (r.unchanged) {
    DIB_FUZZ_CHECK(r.changes.empty(), "unchanged, yet %zu changes",
                   r.changes.size());
    scratch.Write(data, size);
  } else {
    CheckShape(r);
    scratch.Write(r.dib.data(), r.dib.size());
  }
  const dib::test::ModuleView v =
      dib::test::ReadThroughModule(scratch.path(), kMaxPixelBytes);
  LastOutcome().Record("GETBITMAPVALID", v.valid);
  LastOutcome().Record("GETBITMAPINFO", v.info);
  DIB_FUZZ_CHECK(v.valid == 0 && v.info == 0,
                 "the module refuses what was handed over: %d %d", v.valid,
                 v.info);
  DIB_FUZZ_CHECK(
      v.width == f.width && v.height == rows && v.depth == f.bitsDelivered,
      "the module reports %d x %d at %d bits, the facts %lld x "
      "%lld at %d",
      v.width, v.height, v.depth, static_cast<long long>(f.width),
      static_cast<long long>(rows), f.bitsDelivered);
  if (v.skipped) {
    LastOutcome().RecordSkipped("READBITMAP");
    return 0;
  }
  LastOutcome().Record("READBITMAP", v.read);
  DIB_FUZZ_CHECK(v.read == 0, "READBITMAP returned %d", v.read);
  return 0;
}
