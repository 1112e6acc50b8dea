// png_writer.h: a PNG encoder made for speed. Rows are filtered and
// deflated in strips on several threads at once, and the strips are joined
// into the one zlib stream a PNG holds: each strip is a raw deflate stream
// primed with the 32 KiB of filtered bytes before it and ended on a byte
// boundary, and the Adler-32 of the whole is combined from the strips'.
// The strips depend on the rows alone, so the file's bytes are the same
// for any number of threads.
//
// It writes IHDR, PLTE and tRNS (indexed pictures), pHYs (when given),
// IDAT and IEND, and knows nothing of DIBs or of the module.
#pragma once

#include <string>

#include "png/png_image.h"

namespace dib::png {

// Encodes image to sink. False with *error set for an image that cannot be
// a PNG (checked before the first byte goes out) or a failed write, after
// which nothing more is written. error may be null.
bool Write(const Image& image,
           const Options& options,
           const Sink& sink,
           std::string* error);

// The same to a file descriptor, every write checked (short writes
// continued, EINTR retried); the error of a failed write is strerror's.
bool WriteToFd(const Image& image,
               const Options& options,
               int fd,
               std::string* error);

// The cores this process may run on (its affinity mask), at least 1.
unsigned UsableCores();

}  // namespace dib::png
