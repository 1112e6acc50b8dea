// read_ahead.cpp: reading through a handle's read-ahead buffer
// (read_ahead.h). Called by _lread with the file table's mutex held; reads
// the system only through ReadOnce and ReadDirect (file_table.h).
#include "read_ahead.h"

#include <algorithm>
#include <cstring>

#include "file_table.h"

namespace winkernel {

std::uint32_t ReadBuffered(OpenFile* open,
                           unsigned char* out,
                           std::uint32_t want) {
  ReadAhead& ahead = open->ahead;
  std::uint32_t done = 0;
  const auto take = [&] {
    const std::size_t n =
        std::min<std::size_t>(want - done, ahead.end - ahead.next);
    if (n > 0)
      std::memcpy(out + done, ahead.data + ahead.next, n);
    ahead.next += n;
    done += static_cast<std::uint32_t>(n);
  };
  take();
  if (done == want)
    return done;
  // Choice: a buffer the heap refuses means reading without one, not a
  // failed read.
  const bool first = !ahead.readBefore;
  ahead.readBefore = true;
  if (first || want >= kDirectBytes || !ahead.Allocate()) {
    ahead.Drop();
    return ReadDirect(open, out, done, want);
  }
  while (done < want) {
    const auto offset = static_cast<std::size_t>(
        open->position % static_cast<std::int64_t>(kPage));
    const std::int64_t from = open->position;
    const ssize_t got = ReadOnce(open, ahead.data + offset, ahead.window);
    if (got <= 0) {
      // Nothing buffered is left; the end of the file or an error, which
      // the next call meets again.
      ahead.Drop();
      if (got < 0)
        return done > 0 ? done : kReadError;
      break;
    }
    ahead.base = from - static_cast<std::int64_t>(offset);
    ahead.low = ahead.next = offset;
    ahead.end = offset + static_cast<std::size_t>(got);
    ahead.window = std::min(2 * ahead.window, kAheadMax);
    take();
  }
  return done;
}

}  // namespace winkernel
