// png_strip.cpp: the strip plan and the worker that compresses one strip
// into a whole IDAT chunk (png_strip.h). It touches no sink and no thread.
#include "png/png_strip.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "png/png_chunk.h"

namespace dib::png::detail {
namespace {

constexpr std::size_t kWindow = 32768;  // deflate's window
constexpr std::size_t kDefaultStripBytes = std::size_t{256} << 10;
constexpr std::size_t kMaxChunk = 0x7FFFFFFFu;
// zlib takes at most a uInt of input at a time.
constexpr std::size_t kMaxFeed = std::size_t{1} << 30;

}  // namespace

Plan MakePlan(const Image& image, const Options& options) {
  Plan plan{};
  plan.image = &image;
  plan.rowBytes = image.RowBytes();
  const std::size_t pixelBits =
      static_cast<std::size_t>(image.bitDepth) * image.Channels();
  const std::size_t bits = std::size_t{image.width} * pixelBits;
  plan.spareMask =
      static_cast<std::uint8_t>(bits % 8 == 0 ? 0xFF : 0xFF00u >> (bits % 8));
  plan.bpp = std::max<std::size_t>(1, pixelBits / 8);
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

Worker::~Worker() {
  if (started_)
    deflateEnd(&z_);
}

void Worker::Run(std::size_t s, Strip* strip) {
  try {
    Compress(s, strip);
  } catch (const std::bad_alloc&) {
    strip->error = "out of memory";
  }
}

void Worker::RawRow(std::uint32_t y, std::uint8_t* row) const {
  const Image& image = *plan_.image;
  if (image.fill)
    image.fill(y, row);
  else
    std::memcpy(row, image.top + static_cast<std::ptrdiff_t>(y) * image.stride,
                plan_.rowBytes);
  row[plan_.rowBytes - 1] &= plan_.spareMask;
}

void Worker::Filter(const std::uint8_t* cur,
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
      std::memcpy(out + 1, scratch_[static_cast<std::size_t>(type - 1)].data(),
                  n);
    return;
  }
  out[0] = static_cast<std::uint8_t>(type);
  FilterRow(type, cur, prev, n, plan_.bpp, out + 1);
}

bool Worker::Start(std::string* error) {
  if (started_) {
    // A strip without its error would be emitted as if whole.
    if (deflateReset(&z_) == Z_OK)
      return true;
    *error = "zlib could not restart";
    return false;
  }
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

void Worker::Compress(std::size_t s, Strip* strip) {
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

}  // namespace dib::png::detail
