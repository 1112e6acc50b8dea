// fuzz_pe: the PE resource reader over arbitrary file contents, and the
// icon reader over what it finds (icon and cursor groups, their images)
// and over the input read as an .ico or .cur file.
//
// Input: the file's bytes, all of them (no options trailer).
//
// Invariants: a refusal has a reason of one line and lists nothing; every
// resource listed lies inside the file; a group read has no more entries
// than its bytes hold; an image read gives a picture of exactly its
// header, table and rows, inside the bytes it came from, and a mask that
// applied to rows sized from the image stays inside them (guarded on both
// sides). The address sanitizer sees every byte read outside the input.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "fuzz/harness.h"
#include "icon/icon_image.h"
#include "pe/pe_resources.h"

namespace dib::fuzz {
namespace {

// Images larger than this are checked but their mask is not applied.
constexpr std::uint64_t kMaxRgbaBytes = std::uint64_t{4} << 20;

void CheckImage(std::span<const std::uint8_t> bytes) {
  const icon::Image image = icon::ReadImage(bytes);
  if (!image.ok) {
    DIB_FUZZ_CHECK(!image.error.empty() && image.xorDib.empty(),
                   "a refused image with a picture or without a reason");
    return;
  }
  DIB_FUZZ_CHECK(image.width > 0 && image.height > 0, "an image of %d x %d",
                 image.width, image.height);
  if (image.kind == icon::ImageKind::Png) {
    DIB_FUZZ_CHECK(image.png.size() == bytes.size(), "a PNG cut short");
    return;
  }
  DIB_FUZZ_CHECK(image.xorDib.size() <= bytes.size(),
                 "a picture of %zu bytes from %zu", image.xorDib.size(),
                 bytes.size());
  const std::uint64_t rows =
      (std::uint64_t(image.bitCount) * std::uint64_t(image.width) + 31) / 32 *
      4 * std::uint64_t(image.height);
  DIB_FUZZ_CHECK(image.xorDib.size() >= 40 + rows,
                 "a picture of %zu bytes holds no %llu bytes of rows",
                 image.xorDib.size(), static_cast<unsigned long long>(rows));
  if (!image.andMask.empty())
    DIB_FUZZ_CHECK(
        image.andMask.size() == image.maskStride * std::size_t(image.height) &&
            image.xorDib.size() + image.andMask.size() <= bytes.size(),
        "a mask of %zu bytes", image.andMask.size());
  const std::uint64_t rowBytes = 4 * std::uint64_t(image.width);
  if (rowBytes * std::uint64_t(image.height) > kMaxRgbaBytes)
    return;
  GuardedBuffer rgba(static_cast<std::size_t>(rowBytes) *
                     static_cast<std::size_t>(image.height));
  std::memset(rgba.data(), 0x11, rgba.size());
  const bool applied =
      icon::ApplyAndMask(image, rgba.data(), static_cast<std::size_t>(rowBytes),
                         static_cast<std::size_t>(rowBytes), image.height);
  DIB_FUZZ_CHECK(applied, "the mask refused rows sized from the image");
  rgba.CheckGuards("RGBA rows");
}

}  // namespace
}  // namespace dib::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  using namespace dib;
  using namespace dib::fuzz;
  LastOutcome().Clear();
  const pe::ResourceList list = pe::ReadResources(data, size);
  if (!list.ok) {
    DIB_FUZZ_CHECK(
        !list.error.empty() && list.error.find('\n') == std::string::npos,
        "a refusal without a reason of one line: %s", list.error.c_str());
    DIB_FUZZ_CHECK(list.resources.empty(), "a refusal that lists %zu",
                   list.resources.size());
  }
  LastOutcome().Record(
      "RESOURCES",
      list.ok ? static_cast<std::int64_t>(list.resources.size()) : -1);
  DIB_FUZZ_CHECK(list.resources.size() <= pe::kMaxResources, "%zu resources",
                 list.resources.size());
  for (const pe::Resource& r : list.resources) {
    DIB_FUZZ_CHECK(r.offset <= size && size - r.offset >= r.size,
                   "a resource of %u bytes at %llu in a file of %zu", r.size,
                   static_cast<unsigned long long>(r.offset), size);
    const auto bytes = pe::ResourceBytes(data, size, r);
    if (!r.type.isId)
      continue;
    if (r.type.id == pe::kGroupIcon || r.type.id == pe::kGroupCursor) {
      const pe::Group g = pe::ReadGroup(bytes, r.type.id == pe::kGroupCursor);
      if (g.ok)
        DIB_FUZZ_CHECK(6 + 14 * g.entries.size() <= bytes.size(),
                       "a group of %zu entries in %zu bytes", g.entries.size(),
                       bytes.size());
    } else if (r.type.id == pe::kIcon) {
      CheckImage(bytes);
    } else if (r.type.id == pe::kCursor) {
      const pe::CursorResource c = pe::ReadCursorResource(bytes);
      if (c.ok)
        CheckImage(c.image);
    }
  }
  const icon::Directory d = icon::ReadDirectory(data, size);
  LastOutcome().Record("ICONDIR",
                       d.ok ? static_cast<std::int64_t>(d.entries.size()) : -1);
  if (!d.ok) {
    DIB_FUZZ_CHECK(!d.error.empty() && d.entries.empty(),
                   "a refused directory that lists %zu", d.entries.size());
    return 0;
  }
  for (const icon::DirectoryEntry& e : d.entries) {
    DIB_FUZZ_CHECK(e.offset <= size && size - e.offset >= e.bytes,
                   "an entry of %u bytes at %u in a file of %zu", e.bytes,
                   e.offset, size);
    CheckImage(icon::EntryBytes(data, size, e));
  }
  return 0;
}
