// pixels.cpp: the pixel buffer's allocation and release.
#include "load/pixels.h"

#ifndef _WIN32
#include <sys/mman.h>
#endif

#include <cstdlib>

namespace dibload {

namespace {
// From here on a buffer is mapped on its own: the size of two huge pages,
// so that the mapping holds at least one whole huge page.
constexpr std::size_t kMappedBytes = std::size_t{4} << 20;
}  // namespace

void FreeBytes::operator()(std::uint8_t* p) const {
#ifndef _WIN32
  if (mapped != 0) {
    munmap(p, mapped);
    return;
  }
#endif
  std::free(p);
}

PixelBuffer NewPixels(std::size_t bytes) {
#ifndef _WIN32
  if (bytes >= kMappedBytes) {
    void* map = mmap(nullptr, bytes, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (map == MAP_FAILED)
      return nullptr;
    // Only advice: without transparent huge pages the mapping works as it
    // is, a page at a time.
    madvise(map, bytes, MADV_HUGEPAGE);
    return PixelBuffer(static_cast<std::uint8_t*>(map), FreeBytes{bytes});
  }
#endif
  return PixelBuffer(static_cast<std::uint8_t*>(std::calloc(bytes, 1)));
}

}  // namespace dibload
