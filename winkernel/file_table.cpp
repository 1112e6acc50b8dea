// file_table.cpp: the table of open files and the plain reads of a handle
// (file_table.h). The table is the process's one; every user holds its
// mutex.
#include "file_table.h"

#include <unistd.h>

#include <cerrno>

namespace winkernel {

static_assert(sizeof(off_t) == 8, "file_table.cpp needs 64-bit file offsets");

FileTable& Files() {
  static FileTable table;
  return table;
}

ssize_t ReadOnce(OpenFile* open, void* into, std::size_t count) {
  ssize_t got;
  do {
    got = pread(open->descriptor, into, count,
                static_cast<off_t>(open->position));
  } while (got < 0 && errno == EINTR);
  if (got > 0)
    open->position += got;
  return got;
}

std::uint32_t ReadDirect(OpenFile* open,
                         unsigned char* out,
                         std::uint32_t done,
                         std::uint32_t want) {
  constexpr std::uint32_t kChunk = std::uint32_t{1} << 30;
  while (done < want) {
    const std::uint32_t ask = want - done < kChunk ? want - done : kChunk;
    const ssize_t got = ReadOnce(open, out + done, ask);
    if (got < 0)
      return done > 0 ? done : kReadError;
    if (got == 0)
      break;  // end of file
    done += static_cast<std::uint32_t>(got);
  }
  return done;
}

void CloseDescriptor(int descriptor) {
  // Linux releases the descriptor even when close reports an error, and
  // retrying after EINTR could close a descriptor another thread just got.
  (void)close(descriptor);
}

}  // namespace winkernel

#ifdef WINKERNEL_FAULT_SEAM
namespace winkernel::testing {

std::size_t OpenFiles() {
  auto& table = Files();
  const std::lock_guard<std::mutex> hold(table.mutex);
  return table.count;
}

}  // namespace winkernel::testing
#endif
