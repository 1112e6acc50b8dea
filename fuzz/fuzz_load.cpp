// fuzz_load: the library dibload over arbitrary file contents, through its
// C functions as a host calls them (dib_load_memory, dib_probe_memory).
//
// Input: the file's bytes, all of them.
//
// Invariants: a load either fills a picture of 1 to 32767 pixels a side,
// of one of the three kinds, whose rows lie inside one buffer of height x
// stride bytes (every byte is read, so the address sanitizer sees one
// past it), whose indices all name one of the palette's meaningful entries,
// and whose notes are note_count strings; or it clears the picture and
// says why in words, with the code it returned. The probe of the same
// bytes agrees: it converts exactly when the load did not refuse the file,
// and a refusal is the load's, code and words.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "dibload.h"
#include "fuzz/harness.h"

namespace dib::fuzz {
namespace {

dib_load_options Options() {
  dib_load_options o;
  dib_load_options_init(&o);
  o.module_path = DIB_MODULE_PATH;
  return o;
}

void CheckPicture(const dib_picture& p) {
  DIB_FUZZ_CHECK(
      p.width >= 1 && p.width <= 32767 && p.height >= 1 && p.height <= 32767,
      "a %d x %d picture", p.width, p.height);
  DIB_FUZZ_CHECK(
      p.kind == DIB_INDEXED || p.kind == DIB_RGB || p.kind == DIB_RGBA,
      "kind %d", p.kind);
  const std::size_t bytes = p.kind == DIB_INDEXED ? 1
                            : p.kind == DIB_RGB   ? 3
                                                  : 4;
  const auto w = static_cast<std::size_t>(p.width);
  DIB_FUZZ_CHECK(p.pixels != nullptr && p.stride >= bytes * w,
                 "stride %zu for %zu bytes a pixel", p.stride, bytes * w);
  if (p.kind == DIB_INDEXED)
    DIB_FUZZ_CHECK(p.palette_size >= 1 && p.palette_size <= 256,
                   "palette_size %u", p.palette_size);
  unsigned sum = 0;
  for (std::int32_t y = 0; y < p.height; ++y) {
    const std::uint8_t* row = p.pixels + static_cast<std::size_t>(y) * p.stride;
    for (std::size_t x = 0; x < bytes * w; ++x) {
      sum += row[x];
      if (p.kind == DIB_INDEXED)
        DIB_FUZZ_CHECK(row[x] < p.palette_size,
                       "index %u at (%zu, %d) past %u entries", row[x], x, y,
                       p.palette_size);
    }
  }
  (void)sum;
  DIB_FUZZ_CHECK((p.note_count == 0) == (p.notes == nullptr), "%zu notes at %p",
                 p.note_count, static_cast<const void*>(p.notes));
  for (std::size_t i = 0; i < p.note_count; ++i)
    DIB_FUZZ_CHECK(p.notes[i] != nullptr && p.notes[i][0] != '\0',
                   "note %zu empty", i);
}

}  // namespace
}  // namespace dib::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  using namespace dib::fuzz;
  static const dib_load_options options = Options();
  dib_picture p;
  std::memset(&p, 0x5A, sizeof p);  // cleared by every outcome
  dib_error e{};
  const int code = dib_load_memory(data, size, &options, &p, &e);
  DIB_FUZZ_CHECK(code >= DIB_LOAD_OK && code <= DIB_LOAD_NO_MEMORY, "code %d",
                 code);
  DIB_FUZZ_CHECK(e.code == code, "error code %d, returned %d", e.code, code);
  DIB_FUZZ_CHECK(code != DIB_LOAD_MODULE, "the module did not load: %s",
                 e.message);
  if (code == DIB_LOAD_OK) {
    CheckPicture(p);
  } else {
    DIB_FUZZ_CHECK(p.width == 0 && p.pixels == nullptr &&
                       p.internal_ == nullptr && e.message[0] != '\0',
                   "a refusal (%d) left a picture or no words", code);
  }
  dib_picture_free(&p);

  dib_facts f{};
  f.struct_size = sizeof f;
  dib_error pe{};
  if (dib_probe_memory(data, size, &options, &f, &pe) == DIB_LOAD_OK) {
    DIB_FUZZ_CHECK((f.converts != 0) == (code == DIB_LOAD_OK),
                   "the probe says converts %d, the load returned %d",
                   f.converts, code);
    if (!f.converts)
      DIB_FUZZ_CHECK(f.refusal.code == code &&
                         std::strcmp(f.refusal.message, e.message) == 0,
                     "the probe refuses with %d \"%s\", the load with %d "
                     "\"%s\"",
                     f.refusal.code, f.refusal.message, code, e.message);
  }
  return 0;
}
