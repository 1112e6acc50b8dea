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
#include "png_writer.h"

#include <sched.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

namespace dib::png {
namespace {

constexpr std::size_t kWindow = 32768;  // deflate's window
constexpr std::size_t kDefaultStripBytes = std::size_t{256} << 10;
constexpr std::uint32_t kMaxDimension = 0x7FFFFFFFu;  // PNG: 2^31 - 1
constexpr std::size_t kMaxChunk = 0x7FFFFFFFu;
// zlib takes at most a uInt of input at a time.
constexpr std::size_t kMaxFeed = std::size_t{1} << 30;

enum class Filters { kNone, kUp, kAdaptive };

void PutBig32(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 24);
  p[1] = static_cast<std::uint8_t>(v >> 16);
  p[2] = static_cast<std::uint8_t>(v >> 8);
  p[3] = static_cast<std::uint8_t>(v);
}

void AppendChunk(std::vector<std::uint8_t>* out,
                 const char* type,
                 const std::vector<std::uint8_t>& data) {
  const std::size_t at = out->size();
  out->resize(at + 12 + data.size());
  std::uint8_t* p = out->data() + at;
  PutBig32(p, static_cast<std::uint32_t>(data.size()));
  std::memcpy(p + 4, type, 4);
  if (!data.empty())
    std::memcpy(p + 8, data.data(), data.size());
  const uLong crc = crc32_z(0, p + 4, 4 + data.size());
  PutBig32(p + 8 + data.size(), static_cast<std::uint32_t>(crc));
}

std::uint8_t Paeth(std::uint8_t a, std::uint8_t b, std::uint8_t c) {
  const int p = a + b - c;
  const int pa = p > a ? p - a : a - p;
  const int pb = p > b ? p - b : b - p;
  const int pc = p > c ? p - c : c - p;
  if (pa <= pb && pa <= pc)
    return a;
  return pb <= pc ? b : c;
}

// One filter of a row into out (n bytes, bpp bytes a whole pixel).
void FilterRow(int type,
               const std::uint8_t* cur,
               const std::uint8_t* prev,
               std::size_t n,
               std::size_t bpp,
               std::uint8_t* out) {
  const std::size_t head = std::min(bpp, n);
  switch (type) {
    case 0:
      std::memcpy(out, cur, n);
      return;
    case 1:
      std::memcpy(out, cur, head);
      for (std::size_t i = bpp; i < n; ++i)
        out[i] = static_cast<std::uint8_t>(cur[i] - cur[i - bpp]);
      return;
    case 2:
      for (std::size_t i = 0; i < n; ++i)
        out[i] = static_cast<std::uint8_t>(cur[i] - prev[i]);
      return;
    case 3:
      for (std::size_t i = 0; i < head; ++i)
        out[i] = static_cast<std::uint8_t>(cur[i] - (prev[i] >> 1));
      for (std::size_t i = bpp; i < n; ++i)
        out[i] = static_cast<std::uint8_t>(
            cur[i] - ((unsigned{cur[i - bpp]} + prev[i]) >> 1));
      return;
    default:
      for (std::size_t i = 0; i < head; ++i)
        out[i] = static_cast<std::uint8_t>(cur[i] - prev[i]);
      for (std::size_t i = bpp; i < n; ++i)
        out[i] = static_cast<std::uint8_t>(
            cur[i] - Paeth(cur[i - bpp], prev[i], prev[i - bpp]));
      return;
  }
}

// The sum of the filtered bytes taken as signed, the usual measure of how
// well a filter did: small differences compress best.
std::uint64_t Score(const std::uint8_t* p, std::size_t n) {
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < n; ++i)
    sum += p[i] < 128 ? p[i] : 256u - p[i];
  return sum;
}

struct Plan {
  const Image* image;
  std::size_t rowBytes;
  std::size_t bpp;
  std::uint8_t spareMask;  // of a row's last byte: the bits that are pixels
  Filters filters;
  int level;
  int strategy;
  std::uint32_t rowsPerStrip;
  std::size_t strips;
};

struct Strip {
  std::vector<std::uint8_t> chunk;  // length, "IDAT", data, CRC
  uLong crc = 0;                    // of "IDAT" and the data, not finished
  uLong adler = 1;                  // of the strip's filtered bytes
  std::size_t bytes = 0;            // its filtered bytes
  bool done = false;
  std::string error;  // set when it failed
};

class Worker {
 public:
  explicit Worker(const Plan& plan) : plan_(plan) {}
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;
  ~Worker() {
    if (started_)
      deflateEnd(&z_);
  }

  // Fills *strip with strip s's chunk; strip->error on failure.
  void Run(std::size_t s, Strip* strip) {
    try {
      Compress(s, strip);
    } catch (const std::bad_alloc&) {
      strip->error = "out of memory";
    }
  }

 private:
  void RawRow(std::uint32_t y, std::uint8_t* row) const {
    const Image& image = *plan_.image;
    if (image.fill)
      image.fill(y, row);
    else
      std::memcpy(row,
                  image.top + static_cast<std::ptrdiff_t>(y) * image.stride,
                  plan_.rowBytes);
    row[plan_.rowBytes - 1] &= plan_.spareMask;
  }

  // Row into out: its filter type, then the filtered bytes.
  void Filter(const std::uint8_t* cur,
              const std::uint8_t* prev,
              std::uint8_t* out) {
    const std::size_t n = plan_.rowBytes;
    int type = 0;
    if (plan_.filters == Filters::kUp) {
      type = 2;
    } else if (plan_.filters == Filters::kAdaptive) {
      std::uint64_t best = Score(cur, n);
      for (int t = 1; t <= 4; ++t) {
        std::uint8_t* candidate =
            scratch_[static_cast<std::size_t>(t - 1)].data();
        FilterRow(t, cur, prev, n, plan_.bpp, candidate);
        const std::uint64_t score = Score(candidate, n);
        if (score < best) {
          best = score;
          type = t;
        }
      }
      out[0] = static_cast<std::uint8_t>(type);
      if (type == 0)
        std::memcpy(out + 1, cur, n);
      else
        std::memcpy(out + 1,
                    scratch_[static_cast<std::size_t>(type - 1)].data(), n);
      return;
    }
    out[0] = static_cast<std::uint8_t>(type);
    FilterRow(type, cur, prev, n, plan_.bpp, out + 1);
  }

  bool Start(std::string* error) {
    if (started_)
      return deflateReset(&z_) == Z_OK;
    z_ = z_stream{};
    const int r =
        deflateInit2(&z_, plan_.level, Z_DEFLATED, -15, 8, plan_.strategy);
    if (r != Z_OK) {
      *error = r == Z_MEM_ERROR ? "out of memory" : "zlib could not start";
      return false;
    }
    started_ = true;
    const std::size_t n = plan_.rowBytes;
    cur_.resize(n);
    prev_.resize(n);
    if (plan_.filters == Filters::kAdaptive)
      for (auto& s : scratch_)
        s.resize(n);
    return true;
  }

  void Compress(std::size_t s, Strip* strip) {
    if (!Start(&strip->error))
      return;
    const std::size_t fb = plan_.rowBytes + 1;
    const auto row0 =
        static_cast<std::uint32_t>(s * std::size_t{plan_.rowsPerStrip});
    const std::uint32_t rows =
        std::min(plan_.rowsPerStrip, plan_.image->height - row0);
    const bool last = s + 1 == plan_.strips;
    // The rows before the strip that the window reaches back into.
    const auto before = static_cast<std::uint32_t>(
        std::min<std::size_t>(row0, (kWindow + fb - 1) / fb));
    const std::uint32_t first = row0 - before;
    filtered_.resize((std::size_t{before} + rows) * fb);
    if (first > 0)
      RawRow(first - 1, prev_.data());
    else
      std::fill(prev_.begin(), prev_.end(), std::uint8_t{0});
    for (std::uint32_t i = 0; i < before + rows; ++i) {
      RawRow(first + i, cur_.data());
      Filter(cur_.data(), prev_.data(), filtered_.data() + i * fb);
      cur_.swap(prev_);
    }
    const std::size_t primeEnd = std::size_t{before} * fb;
    const std::size_t primeBytes = std::min(kWindow, primeEnd);
    if (primeBytes > 0 &&
        deflateSetDictionary(&z_, filtered_.data() + primeEnd - primeBytes,
                             static_cast<uInt>(primeBytes)) != Z_OK) {
      strip->error = "zlib refused the window";
      return;
    }
    const std::uint8_t* data = filtered_.data() + primeEnd;
    const std::size_t bytes = std::size_t{rows} * fb;
    strip->bytes = bytes;
    strip->adler = adler32_z(adler32_z(0, nullptr, 0), data, bytes);

    // Room for the chunk's head, the zlib header on the first strip, the
    // data, and the Adler-32 and CRC behind it; grown if deflate needs more.
    const std::size_t head = 8 + (s == 0 ? 2 : 0);
    std::vector<std::uint8_t>& out = strip->chunk;
    out.resize(head + deflateBound(&z_, static_cast<uLong>(bytes)) + 64);
    if (s == 0) {
      // CMF: deflate, 32 KiB window; FLG: the level's class, and the check
      // that makes the pair a multiple of 31.
      const unsigned cmf = 0x78;
      const unsigned flevel = plan_.level <= 1   ? 0
                              : plan_.level <= 5 ? 1
                              : plan_.level == 6 ? 2
                                                 : 3;
      unsigned flg = flevel << 6;
      flg += 31 - (cmf * 256 + flg) % 31;
      out[8] = static_cast<std::uint8_t>(cmf);
      out[9] = static_cast<std::uint8_t>(flg);
    }
    std::size_t put = head;
    std::size_t fed = 0;
    for (;;) {
      const std::size_t feed = std::min(kMaxFeed, bytes - fed);
      const bool lastFeed = fed + feed == bytes;
      const int flush = !lastFeed ? Z_NO_FLUSH : last ? Z_FINISH : Z_SYNC_FLUSH;
      z_.next_in = const_cast<Bytef*>(data + fed);
      z_.avail_in = static_cast<uInt>(feed);
      int r;
      do {
        if (out.size() - put < 64)
          out.resize(out.size() + out.size() / 2 + 64);
        const std::size_t room = std::min(kMaxFeed, out.size() - put);
        z_.next_out = out.data() + put;
        z_.avail_out = static_cast<uInt>(room);
        r = deflate(&z_, flush);
        put += room - z_.avail_out;
        if (r == Z_STREAM_ERROR) {
          strip->error = "zlib failed";
          return;
        }
        // Done with this feed when its input is in and, for a flush, the
        // output had room to spare (else more is waiting).
      } while (flush == Z_FINISH ? r != Z_STREAM_END
                                 : (z_.avail_in != 0 || z_.avail_out == 0));
      fed += feed;
      if (lastFeed)
        break;
    }
    if (put - 8 + (last ? 4 : 0) > kMaxChunk) {
      strip->error = "a strip of rows too large for one chunk";
      return;
    }
    out.resize(put + (last ? 8 : 4));
    PutBig32(out.data(), static_cast<std::uint32_t>(put - 8 + (last ? 4 : 0)));
    std::memcpy(out.data() + 4, "IDAT", 4);
    strip->crc = crc32_z(0, out.data() + 4, put - 4);
    if (!last)
      PutBig32(out.data() + put, static_cast<std::uint32_t>(strip->crc));
  }

  const Plan& plan_;
  z_stream z_{};
  bool started_ = false;
  std::vector<std::uint8_t> cur_, prev_, filtered_;
  std::vector<std::uint8_t> scratch_[4];
};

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

std::vector<std::uint8_t> Head(const Image& image) {
  static const std::uint8_t kSignature[8] = {0x89, 'P',  'N',  'G',
                                             '\r', '\n', 0x1A, '\n'};
  std::vector<std::uint8_t> out(kSignature, kSignature + 8);
  std::vector<std::uint8_t> ihdr(13);
  PutBig32(ihdr.data(), image.width);
  PutBig32(ihdr.data() + 4, image.height);
  ihdr[8] = static_cast<std::uint8_t>(image.bitDepth);
  ihdr[9] = image.colour == Colour::kGray      ? 0
            : image.colour == Colour::kIndexed ? 3
            : image.colour == Colour::kRgb     ? 2
                                               : 6;
  // Deflate, the adaptive filter set, no interlace.
  AppendChunk(&out, "IHDR", ihdr);
  if (image.colour == Colour::kIndexed) {
    std::vector<std::uint8_t> plte;
    std::size_t alphas = 0;  // through the last entry that is not opaque
    for (std::size_t i = 0; i < image.palette.size(); ++i) {
      const PaletteEntry& e = image.palette[i];
      plte.insert(plte.end(), {e.red, e.green, e.blue});
      if (e.alpha != 255)
        alphas = i + 1;
    }
    AppendChunk(&out, "PLTE", plte);
    if (alphas > 0) {
      std::vector<std::uint8_t> trns;
      for (std::size_t i = 0; i < alphas; ++i)
        trns.push_back(image.palette[i].alpha);
      AppendChunk(&out, "tRNS", trns);
    }
  }
  if (image.pixelsPerMetreX > 0 && image.pixelsPerMetreY > 0) {
    std::vector<std::uint8_t> phys(9);
    PutBig32(phys.data(), image.pixelsPerMetreX);
    PutBig32(phys.data() + 4, image.pixelsPerMetreY);
    phys[8] = 1;  // the metre
    AppendChunk(&out, "pHYs", phys);
  }
  return out;
}

Plan MakePlan(const Image& image, const Options& options) {
  Plan plan{};
  plan.image = &image;
  plan.rowBytes = image.RowBytes();
  const int channels = image.colour == Colour::kRgb    ? 3
                       : image.colour == Colour::kRgba ? 4
                                                       : 1;
  const std::size_t bits = std::size_t{image.width} *
                           static_cast<std::size_t>(image.bitDepth) *
                           static_cast<std::size_t>(channels);
  plan.spareMask =
      static_cast<std::uint8_t>(bits % 8 == 0 ? 0xFF : 0xFF00u >> (bits % 8));
  plan.bpp = std::max<std::size_t>(
      1, static_cast<std::size_t>(image.bitDepth * channels / 8));
  plan.level = options.level;
  // Indexed pictures and packed pixels gain nothing from filters (their
  // bytes are no samples to predict); stored data neither. The fast levels
  // take Up, which costs one subtraction a byte; the others choose each
  // row's filter by the score above.
  const bool predictable =
      image.colour != Colour::kIndexed && image.bitDepth == 8;
  plan.filters = !predictable || options.level == 0 ? Filters::kNone
                 : options.level <= 2               ? Filters::kUp
                                                    : Filters::kAdaptive;
  plan.strategy =
      plan.filters == Filters::kNone ? Z_DEFAULT_STRATEGY : Z_FILTERED;
  const std::size_t stripBytes =
      options.stripBytes > 0 ? options.stripBytes : kDefaultStripBytes;
  plan.rowsPerStrip = static_cast<std::uint32_t>(std::clamp<std::size_t>(
      stripBytes / (plan.rowBytes + 1), 1, image.height));
  plan.strips =
      (std::size_t{image.height} + plan.rowsPerStrip - 1) / plan.rowsPerStrip;
  return plan;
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

bool WriteEnd(const Sink& sink, std::string* error) {
  std::vector<std::uint8_t> end;
  AppendChunk(&end, "IEND", {});
  return sink(end.data(), end.size(), error);
}

}  // namespace

std::size_t Image::RowBytes() const {
  const std::size_t channels = colour == Colour::kRgb    ? 3
                               : colour == Colour::kRgba ? 4
                                                         : 1;
  return (std::size_t{width} * channels * static_cast<std::size_t>(bitDepth) +
          7) /
         8;
}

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
  const Plan plan = MakePlan(image, options);
  const std::vector<std::uint8_t> head = Head(image);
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
      return ok && WriteEnd(sink, error);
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
  return ok && WriteEnd(sink, error);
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
