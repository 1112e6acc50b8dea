// png_writer.cpp: the encoder. A strip is a run of whole rows of about
// stripBytes filtered bytes. A worker filters its strip's rows, and the rows
// before it that make up the 32 KiB window (the filter of a row depends on
// the row above only, so the worker finds the very bytes the previous strip
// holds), primes a raw deflate stream with that window and ends its strip
// with a sync flush (an empty stored block, so the next strip starts on a
// byte boundary) or, for the last, the final block. Each strip comes out as
// a whole IDAT chunk with its CRC. The calling thread writes the chunks in
// order, combining the strips' Adler-32 into the stream's, and lets the
// workers run only a few strips ahead of it so that memory stays bounded.
//
// zlib rather than libdeflate underneath: libdeflate ends every buffer it
// compresses with a final block and takes no dictionary, so its strips
// cannot be joined into one stream without decoding them again.
//
// This file owns the driver: checking the picture, the threads and the order
// of writing. Filters (png_filter.cpp), the strip worker (png_strip.cpp) and
// the chunk framing (png_chunk.cpp) live beside it.
#include "png/png_writer.h"

#include <sched.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

#include "png/png_chunk.h"
#include "png/png_strip.h"

namespace dib::png {
namespace {

using detail::Plan;
using detail::PutBig32;
using detail::Strip;
using detail::Worker;

constexpr std::uint32_t kMaxDimension = 0x7FFFFFFFu;  // PNG: 2^31 - 1

// Why image cannot be written, or empty.
std::string Check(const Image& image, const Options& options) {
  if (image.width == 0 || image.height == 0 || image.width > kMaxDimension ||
      image.height > kMaxDimension)
    return "width and height must be 1 to 2^31 - 1";
  const int d = image.bitDepth;
  switch (image.colour) {
    case Colour::kGray:
    case Colour::kIndexed:
      if (d != 1 && d != 2 && d != 4 && d != 8)
        return "gray and indexed pictures have 1, 2, 4 or 8 bits";
      break;
    case Colour::kRgb:
    case Colour::kRgba:
      if (d != 8)
        return "RGB and RGBA pictures have 8 bits a channel";
      break;
  }
  if (image.colour == Colour::kIndexed &&
      (image.palette.empty() || image.palette.size() > (std::size_t{1} << d)))
    return "an indexed picture needs 1 to 2^depth palette entries";
  if (!image.fill && image.top == nullptr)
    return "no rows given";
  if (options.level < 0 || options.level > 9)
    return "the level must be 0 to 9";
  return "";
}

// Writes strip's chunk, the last with the stream's Adler-32; false with
// *error set when the strip or the write failed.
bool Emit(Strip* strip,
          bool last,
          uLong* adler,
          const Sink& sink,
          std::string* error) {
  if (!strip->error.empty()) {
    *error = strip->error;
    return false;
  }
  *adler =
      adler32_combine(*adler, strip->adler, static_cast<z_off_t>(strip->bytes));
  std::vector<std::uint8_t>& c = strip->chunk;
  if (last) {
    std::uint8_t* tail = c.data() + c.size() - 8;
    PutBig32(tail, static_cast<std::uint32_t>(*adler));
    PutBig32(tail + 4,
             static_cast<std::uint32_t>(crc32_z(strip->crc, tail, 4)));
  }
  const bool ok = sink(c.data(), c.size(), error);
  std::vector<std::uint8_t>().swap(c);
  return ok;
}

}  // namespace

unsigned UsableCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0)
      return static_cast<unsigned>(n);
  }
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<unsigned>(online) : 1;
}

bool Write(const Image& image,
           const Options& options,
           const Sink& sink,
           std::string* error) {
  std::string unused;
  if (error == nullptr)
    error = &unused;
  if (std::string why = Check(image, options); !why.empty()) {
    *error = why;
    return false;
  }
  const Plan plan = detail::MakePlan(image, options);
  const std::vector<std::uint8_t> head = detail::Head(image);
  if (!sink(head.data(), head.size(), error))
    return false;
  uLong adler = adler32_z(0, nullptr, 0);
  const unsigned threads = static_cast<unsigned>(std::min<std::size_t>(
      options.threads > 0 ? options.threads : UsableCores(), plan.strips));
  std::vector<Strip> strips(plan.strips);
  bool ok = true;
  auto inline_ = [&] {
    Worker worker(plan);
    for (std::size_t s = 0; s < plan.strips && ok; ++s) {
      worker.Run(s, &strips[s]);
      ok = Emit(&strips[s], s + 1 == plan.strips, &adler, sink, error);
    }
  };
  if (threads <= 1) {
    inline_();
  } else {
    // Workers take strips in order, at most `ahead` past the one being
    // written; the caller writes each as soon as it is done.
    const std::size_t ahead = 2 * std::size_t{threads};
    std::mutex mutex;
    std::condition_variable changed;
    std::size_t next = 0;
    std::size_t written = 0;
    bool stop = false;
    auto work = [&] {
      Worker worker(plan);
      std::unique_lock<std::mutex> lock(mutex);
      for (;;) {
        changed.wait(lock, [&] {
          return stop || next >= plan.strips || next < written + ahead;
        });
        if (stop || next >= plan.strips)
          return;
        const std::size_t s = next++;
        lock.unlock();
        worker.Run(s, &strips[s]);
        lock.lock();
        strips[s].done = true;
        changed.notify_all();
      }
    };
    std::vector<std::thread> pool;
    pool.reserve(threads);
    for (unsigned t = 0; t < threads; ++t) {
      try {
        pool.emplace_back(work);
      } catch (const std::system_error&) {
        break;  // as many as the system gives
      }
    }
    if (pool.empty()) {
      inline_();
      return ok && detail::WriteEnd(sink, error);
    }
    for (std::size_t s = 0; s < plan.strips && ok; ++s) {
      {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return strips[s].done; });
      }
      ok = Emit(&strips[s], s + 1 == plan.strips, &adler, sink, error);
      {
        const std::lock_guard<std::mutex> lock(mutex);
        written = s + 1;
        stop = !ok;
      }
      changed.notify_all();
    }
    for (std::thread& t : pool)
      t.join();
  }
  return ok && detail::WriteEnd(sink, error);
}

bool WriteToFd(const Image& image,
               const Options& options,
               int fd,
               std::string* error) {
  const Sink sink = [fd](const std::uint8_t* p, std::size_t n,
                         std::string* why) {
    while (n > 0) {
      const ssize_t put = ::write(fd, p, n);
      if (put < 0 && errno == EINTR)
        continue;
      if (put <= 0) {
        // A write that takes nothing without an error is a full device.
        *why = std::strerror(put < 0 ? errno : ENOSPC);
        return false;
      }
      p += put;
      n -= static_cast<std::size_t>(put);
    }
    return true;
  };
  return Write(image, options, sink, error);
}

}  // namespace dib::png
