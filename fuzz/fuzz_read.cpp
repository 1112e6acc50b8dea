// fuzz_read: the header probe and the pixel transfer over arbitrary file
// contents, through the exports, as a host calls them: GETBITMAPVALID,
// GETBITMAPINFO, buffers sized from the report as docs/host-guide.md says
// (stride ((depth * width + 31) / 32) * 4, a colour table of 4 * 2^depth
// bytes up to 8 bits, none for 24, 1024 for any other depth), READBITMAP.
//
// Input: the file's bytes, then an 8-byte trailer of options (an input
// shorter than that is all file):
//   [0] bit 0: the host opens the file itself before the calls (and seeks
//       to 7 * ([3] >> 2)); bit 1: the record holds the handle [4..7]
//       instead (junk: low 16 bits 0xFFFF read as closed, others as open on
//       a handle that names no file); bit 2: the host uses stride [4..5]
//       instead of the one it computes; bit 3: the host calls READBITMAP
//       once more, without a fault and with the other stride (a file open
//       on entry is read again through the same handle)
//   [1] the kernel call that fails: 0 none, k = winkernel Call k - 1
//   [2] which call of that kind fails, from 1
//   [3] low 2 bits: in which export (0 GETBITMAPVALID, 1 GETBITMAPINFO,
//       2 READBITMAP)
// The file is written to one tmpfs file per process, reused.
//
// Invariants after every call: the status is one of the export's rows of
// the table in dib.h; without a fault it is exactly what the header gives,
// the InfoRecord holds the reported figures, and every byte of the host's
// buffers is what the file delivers there or what the host had there; a
// record that came closed leaves closed unless its close failed (then it
// holds a live handle and the status is -50); one that came open keeps its
// handle and is left at offset 0 unless a seek failed; the record's own
// bytes, the ImageRecord's untouched fields and every guard zone are
// unchanged; no file, global block, local block or lock is left behind
// beyond what a refused free or unlock leaves by itself.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "dib.h"
#include "format/header.h"
#include "fuzz/harness.h"
#include "fuzz/scratch_file.h"
#include "tests/support/host_file.h"
#include "winkernel/testing.h"

namespace dib::fuzz {
namespace {

namespace wt = winkernel::testing;
using wt::Call;

constexpr std::size_t kTrailer = 8;
constexpr std::int64_t kMaxPixelBytes = std::int64_t{4} << 20;
constexpr std::int64_t kMaxFileOffset =
    std::numeric_limits<std::int32_t>::max();

enum Export { kValid = 0, kInfo = 1, kRead = 2, kReadAgain = 3 };

struct Options {
  bool openOnEntry = false;
  bool junkHandle = false;
  bool ownStride = false;
  bool readTwice = false;
  bool faulty = false;
  Call faultKind = Call::kLopen;
  int faultNth = 1;
  int faultExport = kValid;
  std::int32_t startPosition = 0;
  std::uint32_t junk = 0;
  std::uint16_t stride = 0;
};

Options Decode(const std::uint8_t* data,
               std::size_t size,
               std::size_t* fileSize) {
  Options o;
  *fileSize = size;
  if (size < kTrailer)
    return o;
  *fileSize = size - kTrailer;
  const std::uint8_t* t = data + *fileSize;
  o.openOnEntry = (t[0] & 1) != 0;
  o.junkHandle = !o.openOnEntry && (t[0] & 2) != 0;
  o.ownStride = (t[0] & 4) != 0;
  o.readTwice = (t[0] & 8) != 0;
  const int kind = t[1] % (wt::kCallKinds + 1);
  o.faulty = kind != 0;
  if (o.faulty)
    o.faultKind = static_cast<Call>(kind - 1);
  o.faultNth = 1 + t[2];
  o.faultExport = (t[3] & 3) % 3;
  o.startPosition = 7 * (t[3] >> 2);
  o.junk = Le(t, kTrailer, 4, 4);
  o.stride = static_cast<std::uint16_t>(Le(t, kTrailer, 4, 2));
  return o;
}

// The header fields the module consults, from the file's first 40 bytes;
// bytes a short file does not hold read as zeros.
struct Header {
  std::int32_t width;
  std::int32_t height;
  std::uint16_t bitCount;
  std::uint32_t compression;
  std::uint32_t clrUsed;
};

Header HeaderOf(const std::uint8_t* file, std::size_t size) {
  const std::size_t n = std::min<std::size_t>(size, 40);
  return Header{static_cast<std::int32_t>(Le(file, n, 4, 4)),
                static_cast<std::int32_t>(Le(file, n, 8, 4)),
                static_cast<std::uint16_t>(Le(file, n, 14, 2)),
                Le(file, n, 16, 4), Le(file, n, 32, 4)};
}

std::int16_t Low16Signed(std::int32_t v) {
  return static_cast<std::int16_t>(
      static_cast<std::uint16_t>(static_cast<std::uint32_t>(v) & 0xFFFFu));
}

std::int32_t ModelValid(const Header& h) {
  const bool depth =
      h.bitCount == 1 || h.bitCount == 4 || h.bitCount == 8 || h.bitCount == 24;
  return depth && h.width != 0 && h.height != 0 ? 0 : -1;
}

std::int32_t ModelInfoStatus(const Header& h) {
  if (h.compression == 1 && h.bitCount != 8) {
    return h.bitCount == 4 ? DIB_MISMATCH_4 : DIB_MISMATCH_OTHER;
  }
  if (h.compression == 2 && h.bitCount != 4) {
    return h.bitCount == 8 ? DIB_MISMATCH_8 : DIB_MISMATCH_OTHER;
  }
  return 0;
}

InfoRecord ModelInfo(const Header& h) {
  InfoRecord info;
  info.width = Low16Signed(h.width);
  info.height = Low16Signed(h.height);
  info.depth =
      h.bitCount == 4 ? std::int16_t{8} : static_cast<std::int16_t>(h.bitCount);
  info.zero = 0;
  return info;
}

// The colour table: the entries the file holds and those copied.
struct Table {
  std::int64_t inFile;
  std::int64_t copied;
};

Table TableOf(const Header& h) {
  const std::uint16_t bits = h.bitCount;
  if (bits == 24)
    return {0, 0};
  if (bits == 1 || bits == 4 || bits == 8) {
    const std::int64_t full = std::int64_t{1} << bits;
    const std::int64_t inFile = h.clrUsed != 0 ? std::int64_t{h.clrUsed} : full;
    return {inFile, std::min(inFile, full)};
  }
  const std::int64_t cap = bits < 8 ? std::int64_t{1} << bits : 256;
  return {std::int64_t{h.clrUsed}, std::min<std::int64_t>(h.clrUsed, cap)};
}

// A width or height as reported, or 0 when it or the full field is not
// positive: the most rows (pixels) the module may write.
std::int64_t Extent(std::int32_t field) {
  const std::int16_t reported = Low16Signed(field);
  return field > 0 && reported > 0 ? reported : 0;
}

using format::RowBytes;

// What READBITMAP leaves in the host's buffers (prefilled by the caller):
// the bytes the file holds at the places the format gives, the host's
// bytes everywhere else.
void ModelTransfer(const std::uint8_t* file,
                   std::int64_t fileSize,
                   const Header& h,
                   std::uint16_t stride,
                   std::vector<std::uint8_t>* pixels,
                   std::vector<std::uint8_t>* colours) {
  const Table table = TableOf(h);
  const auto colourBytes = static_cast<std::int64_t>(colours->size());
  for (std::int64_t i = 0; i < 4 * table.copied && i < colourBytes; ++i) {
    if (40 + i < fileSize)
      (*colours)[static_cast<std::size_t>(i)] = file[40 + i];
  }
  const std::int64_t rowsStart = 40 + 4 * table.inFile;
  if (table.inFile > table.copied && rowsStart > kMaxFileOffset)
    return;
  const std::int64_t rows = Extent(h.height);
  const auto pixelBytes = static_cast<std::int64_t>(pixels->size());
  auto put = [&](std::int64_t at, std::uint8_t v) {
    if (at < pixelBytes)
      (*pixels)[static_cast<std::size_t>(at)] = v;
  };
  if (h.bitCount != 4) {
    // Row i is the stride bytes from rowsStart + i * stride, as far as the
    // file holds them.
    for (std::int64_t i = 0; i < rows; ++i) {
      const std::int64_t start = rowsStart + i * stride;
      if (start >= fileSize)
        break;
      const std::int64_t n = std::min<std::int64_t>(stride, fileSize - start);
      const std::int64_t at = i * stride;
      if (at >= pixelBytes)
        break;
      std::memcpy(pixels->data() + at, file + start,
                  static_cast<std::size_t>(std::min(n, pixelBytes - at)));
    }
    return;
  }
  const std::int64_t perRow = Extent(h.width);
  const std::int64_t destinationRow = RowBytes(8, perRow);
  const std::int64_t sourceRow = RowBytes(4, h.width);
  if (rows == 0 || perRow == 0 || sourceRow <= 0)
    return;
  const std::int64_t readBytes =
      sourceRow <= 0xFFFF ? sourceRow : (perRow + 1) / 2;
  for (std::int64_t r = 0; r < rows; ++r) {
    const std::int64_t start = rowsStart + r * sourceRow;
    if (start >= fileSize)
      break;
    const std::int64_t delivered =
        std::clamp<std::int64_t>(fileSize - start, 0, readBytes);
    const std::int64_t widened = std::min(perRow, 2 * delivered);
    for (std::int64_t j = 0; j < widened; ++j) {
      const std::uint8_t b = file[start + j / 2];
      put(r * destinationRow + j,
          static_cast<std::uint8_t>(j % 2 == 0 ? b >> 4 : b & 0x0F));
    }
    if (sourceRow > readBytes && (r + 1) * sourceRow > kMaxFileOffset)
      break;
  }
}

std::int32_t HostProgress(std::int32_t userValue, std::int32_t progress) {
  return userValue * 1000 + progress;
}

// What the host had in its buffers: a pattern of 251 bytes (a prime, so
// it does not line up with rows) that no DIB row shows by accident.
void Prefill(std::uint8_t* p, std::size_t n, unsigned seed) {
  std::uint8_t pattern[251];
  for (std::size_t i = 0; i < sizeof pattern; ++i) {
    pattern[i] = static_cast<std::uint8_t>(i * 37 + seed);
  }
  FillPattern(p, n, pattern, sizeof pattern);
}

void ExpectBytes(const char* what,
                 const std::uint8_t* have,
                 const std::vector<std::uint8_t>& want) {
  ExpectSame(what, have, want.data(), want.size());
}

// One export call under the options' fault, and what the seam saw of it.
struct Report {
  bool triggered = false;  // the chosen call was made, so it failed
  int calls[wt::kCallKinds] = {};
  bool Triggered(Call kind) const { return triggered && faultKind == kind; }
  Call faultKind = Call::kLopen;
};

// A refused size or lock of the record (or of the 4-bit row buffer): the
// step it was for did nothing.
bool RecordRefused(const Report& r) {
  return r.Triggered(Call::kGlobalLock) || r.Triggered(Call::kGlobalSize);
}

template <typename F>
Report RunCall(const Options& o, int which, F&& call) {
  const bool armed = o.faulty && o.faultExport == which;
  wt::ResetFaults();
  if (armed)
    wt::FailCall(o.faultKind, o.faultNth);
  call();
  Report r;
  for (int k = 0; k < wt::kCallKinds; ++k) {
    r.calls[k] = wt::CallCount(static_cast<Call>(k));
  }
  r.faultKind = o.faultKind;
  r.triggered = armed && r.calls[static_cast<int>(o.faultKind)] >= o.faultNth;
  wt::ResetFaults();
  return r;
}

class Session {
 public:
  Session(const ScratchFile& scratch,
          const Options& o,
          const std::uint8_t* file,
          std::size_t fileSize)
      : scratch_(scratch),
        o_(o),
        record_(scratch.path()),
        filesBefore_(wt::OpenFiles()),
        blocksBefore_(wt::LiveGlobalBlocks()),
        localsBefore_(wt::LiveLocalBlocks()) {
    if (o.openOnEntry) {
      entryHandle_ =
          _lopen(scratch.path().c_str(), OF_READ | OF_SHARE_DENY_NONE);
      DIB_FUZZ_CHECK(entryHandle_ != HFILE_ERROR, "the host cannot open %s",
                     scratch.path().c_str());
      record_.setFileHandle(entryHandle_);
      ++hostFiles_;
    } else if (o.junkHandle) {
      entryHandle_ = static_cast<std::int32_t>(o.junk);
      record_.setFileHandle(entryHandle_);
    }
    closedOnEntry_ =
        (static_cast<std::uint32_t>(entryHandle_) & 0xFFFFu) == 0xFFFFu;
    // A record open on a handle that names no file reads as an empty file.
    const bool empty = !closedOnEntry_ && !o.openOnEntry;
    file_ = file;
    fileSize_ = empty ? 0 : static_cast<std::int64_t>(fileSize);
    header_ = HeaderOf(file, empty ? 0 : fileSize);
  }
  ~Session() {
    if (o_.openOnEntry)
      _lclose(entryHandle_);
    record_.setFileHandle(-1);
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  void Valid() {
    std::int32_t status = 0;
    const Report r =
        RunCall(o_, kValid, [&] { status = GETBITMAPVALID(record_.handle()); });
    LastOutcome().Record("GETBITMAPVALID", status);
    DIB_FUZZ_CHECK(
        status == 0 || status == -1 || status == DIB_PROBE_OPEN_FAILED,
        "GETBITMAPVALID returned %d", status);
    const bool held = Settle(r, "GETBITMAPVALID");
    static_cast<void>(held);
    const std::int32_t want = ModelValid(header_);
    if (!r.triggered) {
      DIB_FUZZ_CHECK(status == want, "GETBITMAPVALID: have %d, want %d", status,
                     want);
      return;
    }
    if (r.Triggered(Call::kLopen)) {
      DIB_FUZZ_CHECK(status == DIB_PROBE_OPEN_FAILED,
                     "failed open: have %d, want -504", status);
    }
    if (r.Triggered(Call::kLclose) || r.Triggered(Call::kLlseek) ||
        r.Triggered(Call::kGlobalUnlock)) {
      // A failed close does not change the verdict; the header is read
      // after two rewinds, so one failed seek changes nothing read.
      DIB_FUZZ_CHECK(status == want,
                     "GETBITMAPVALID with a failed %d: have %d, want %d",
                     static_cast<int>(r.faultKind), status, want);
    }
  }

  void Info() {
    GuardedBuffer buffer(sizeof(InfoRecord));
    std::memset(buffer.data(), 0xC3, buffer.size());
    std::int32_t status = 0;
    const Report r = RunCall(o_, kInfo, [&] {
      status = GETBITMAPINFO(record_.handle(),
                             reinterpret_cast<InfoRecord*>(buffer.data()));
    });
    LastOutcome().Record("GETBITMAPINFO", status);
    buffer.CheckGuards("InfoRecord");
    DIB_FUZZ_CHECK(status == 0 || status == DIB_OPEN_FAILED ||
                       status == DIB_IO_FAILED || status == DIB_MISMATCH_8 ||
                       status == DIB_MISMATCH_4 || status == DIB_MISMATCH_OTHER,
                   "GETBITMAPINFO returned %d", status);
    const bool held = Settle(r, "GETBITMAPINFO");
    DIB_FUZZ_CHECK(held == (status == DIB_IO_FAILED),
                   "GETBITMAPINFO returned %d and %s the handle", status,
                   held ? "holds" : "does not hold");
    const InfoRecord want = ModelInfo(header_);
    std::vector<std::uint8_t> wantBytes(sizeof want);
    std::memcpy(wantBytes.data(), &want, sizeof want);
    if (status == DIB_OPEN_FAILED) {
      ExpectBytes("untouched InfoRecord", buffer.data(),
                  std::vector<std::uint8_t>(sizeof want, 0xC3));
    }
    const std::int32_t wantStatus = ModelInfoStatus(header_);
    if (!r.triggered) {
      DIB_FUZZ_CHECK(status == wantStatus, "GETBITMAPINFO: have %d, want %d",
                     status, wantStatus);
      ExpectBytes("InfoRecord", buffer.data(), wantBytes);
      return;
    }
    if (r.Triggered(Call::kLopen)) {
      DIB_FUZZ_CHECK(status == DIB_OPEN_FAILED,
                     "failed open: have %d, want -43", status);
    }
    if (r.Triggered(Call::kLclose)) {
      DIB_FUZZ_CHECK(status == DIB_IO_FAILED, "failed close: have %d, want -50",
                     status);
      ExpectBytes("InfoRecord", buffer.data(), wantBytes);
    }
    if (r.Triggered(Call::kLlseek) || r.Triggered(Call::kGlobalUnlock)) {
      DIB_FUZZ_CHECK(status == wantStatus, "GETBITMAPINFO: have %d, want %d",
                     status, wantStatus);
      ExpectBytes("InfoRecord", buffer.data(), wantBytes);
    }
  }

  // `again`: the second READBITMAP, with the other stride and no fault.
  void Read(bool again) {
    const int which = again ? kReadAgain : kRead;
    const bool ownStride = o_.ownStride != again;
    // The host's buffers, sized from the report as docs/host-guide.md says.
    const InfoRecord info = ModelInfo(header_);
    const std::int64_t width = info.width;
    const std::int64_t rows = std::max<std::int64_t>(info.height, 0);
    const std::int64_t depth = info.depth;
    const std::uint16_t stride =
        ownStride
            ? o_.stride
            : static_cast<std::uint16_t>(
                  static_cast<std::uint64_t>(RowBytes(depth, width)) & 0xFFFFu);
    const std::int64_t pixelBytes =
        header_.bitCount == 4
            ? rows * RowBytes(8, std::max<std::int64_t>(width, 0))
            : rows * stride;
    const std::int64_t colourBytes = depth >= 0 && depth <= 8 ? 4 << depth
                                     : depth == 24            ? 0
                                                              : 1024;
    if (pixelBytes > kMaxPixelBytes) {
      LastOutcome().RecordSkipped("READBITMAP");
      return;
    }
    GuardedBuffer pixels(static_cast<std::size_t>(pixelBytes));
    GuardedBuffer colours(static_cast<std::size_t>(colourBytes));
    Prefill(pixels.data(), pixels.size(), 0x5B);
    Prefill(colours.data(), colours.size(), 0x21);
    std::vector<std::uint8_t> hostPixels(pixels.data(),
                                         pixels.data() + pixels.size());
    std::vector<std::uint8_t> hostColours(colours.data(),
                                          colours.data() + colours.size());

    static const BITMAPINFOHEADER kNotConsulted{};
    GuardedBuffer imageBuffer(sizeof(ImageRecord));
    ImageRecord image;
    image.pixels = pixels.data();
    image.left = 0x1357;
    image.top = 0x2468;
    image.right = 0x9BDF;
    image.bottom = 0xACE0;
    image.stride = stride;
    image.colours = reinterpret_cast<RGBQUAD*>(colours.data());
    image.untouched = 0x7E7E;
    image.zeroed = 0xBEEF;
    image.header = &kNotConsulted;
    std::memcpy(imageBuffer.data(), &image, sizeof image);
    GuardedBuffer callbackBuffer(sizeof(CallbackRecord));
    CallbackRecord callbacks{&HostProgress, 77};
    std::memcpy(callbackBuffer.data(), &callbacks, sizeof callbacks);

    std::int32_t status = 0;
    const Report r = RunCall(o_, which, [&] {
      status = READBITMAP(
          record_.handle(), reinterpret_cast<ImageRecord*>(imageBuffer.data()),
          reinterpret_cast<CallbackRecord*>(callbackBuffer.data()));
    });
    LastOutcome().Record("READBITMAP", status);
    pixels.CheckGuards("pixel buffer");
    colours.CheckGuards("colour-table buffer");
    imageBuffer.CheckGuards("ImageRecord");
    callbackBuffer.CheckGuards("CallbackRecord");
    DIB_FUZZ_CHECK(
        status == 0 || status == DIB_OPEN_FAILED || status == DIB_IO_FAILED,
        "READBITMAP returned %d", status);
    const bool held = Settle(r, "READBITMAP");
    DIB_FUZZ_CHECK(held == (status == DIB_IO_FAILED),
                   "READBITMAP returned %d and %s the handle", status,
                   held ? "holds" : "does not hold");

    // Only `zeroed` may change in the ImageRecord.
    ImageRecord after;
    std::memcpy(&after, imageBuffer.data(), sizeof after);
    const std::uint16_t zeroed = after.zeroed;
    after.zeroed = image.zeroed;
    DIB_FUZZ_CHECK(std::memcmp(&after, &image, sizeof image) == 0,
                   "READBITMAP wrote an ImageRecord field other than zeroed");
    // The callback substitution happens first, on every path.
    CallbackRecord substituted;
    std::memcpy(&substituted, callbackBuffer.data(), sizeof substituted);
    DIB_FUZZ_CHECK(substituted.progress != nullptr &&
                       substituted.progress != &HostProgress &&
                       substituted.userValue == 77,
                   "the callback record was not substituted");
    const std::int32_t forwarded = substituted.progress(0, 0x10005);
    DIB_FUZZ_CHECK(forwarded == 77 * 1000 + 5,
                   "the forwarding function returned %d", forwarded);

    if (status == DIB_OPEN_FAILED) {
      DIB_FUZZ_CHECK(zeroed == 0xBEEF, "a failed open wrote zeroed");
      ExpectBytes("untouched pixel buffer", pixels.data(), hostPixels);
      ExpectBytes("untouched colour table", colours.data(), hostColours);
      DIB_FUZZ_CHECK(!r.triggered || !r.Triggered(Call::kLclose),
                     "a failed close reported as a failed open");
      return;
    }
    DIB_FUZZ_CHECK(zeroed == 0, "zeroed holds 0x%04X", zeroed);

    std::vector<std::uint8_t> wantPixels = hostPixels;
    std::vector<std::uint8_t> wantColours = hostColours;
    ModelTransfer(file_, fileSize_, header_, stride, &wantPixels, &wantColours);
    // One failed seek changes what is read only when the transfer seeks
    // past a colour table or past the unread part of long 4-bit rows; the
    // two rewinds before the header stand in for each other.
    const Table table = TableOf(header_);
    const bool skips =
        table.inFile > table.copied ||
        (header_.bitCount == 4 && RowBytes(4, header_.width) > 0xFFFF);
    const bool exact = !r.triggered || r.Triggered(Call::kLclose) ||
                       r.Triggered(Call::kGlobalUnlock) ||
                       r.Triggered(Call::kGlobalFree) ||
                       (r.Triggered(Call::kLlseek) && !skips);
    if (!r.triggered) {
      DIB_FUZZ_CHECK(status == 0, "READBITMAP: have %d, want 0", status);
    }
    if (r.Triggered(Call::kLopen)) {
      DIB_FUZZ_CHECK(false, "a failed open returned %d", status);
    }
    if (r.Triggered(Call::kLclose)) {
      DIB_FUZZ_CHECK(status == DIB_IO_FAILED, "failed close: have %d, want -50",
                     status);
    }
    if (r.Triggered(Call::kGlobalAlloc)) {
      // The 4-bit row buffer was refused: the table arrives, no row does.
      DIB_FUZZ_CHECK(status == 0, "refused row buffer: have %d, want 0",
                     status);
      ExpectBytes("pixel buffer without a row buffer", pixels.data(),
                  hostPixels);
      ExpectBytes("colour table", colours.data(), wantColours);
    }
    if (exact) {
      ExpectBytes("pixel buffer", pixels.data(), wantPixels);
      ExpectBytes("colour table", colours.data(), wantColours);
    }
  }

 private:
  // The checks every call shares. Afterwards the record is as it was on
  // entry again, so the next call sees the same state. Returns whether the
  // record held a handle that the call should have closed.
  bool Settle(const Report& r, const char* what) {
    DIB_FUZZ_CHECK(r.calls[static_cast<int>(Call::kLocalAlloc)] == 0 &&
                       r.calls[static_cast<int>(Call::kLocalFree)] == 0,
                   "%s used local memory", what);
    const auto lengthWant =
        static_cast<std::int32_t>(26 + scratch_.path().size() + 1);
    DIB_FUZZ_CHECK(record_.lengthPrefix() == lengthWant,
                   "%s wrote the record's length prefix", what);
    DIB_FUZZ_CHECK(record_.HostBytesIntact(), "%s wrote the host's 20 bytes",
                   what);
    {
      const auto* p = static_cast<const char*>(GlobalLock(record_.handle()));
      const bool pathIntact = std::strcmp(p + 30, scratch_.path().c_str()) == 0;
      GlobalUnlock(record_.handle());
      DIB_FUZZ_CHECK(pathIntact, "%s wrote the record's path", what);
    }

    // A refused unlock leaves the lock count up; nothing else may.
    const std::uint32_t locks = wt::LockCount(record_.handle());
    DIB_FUZZ_CHECK(
        locks == 0 || (r.Triggered(Call::kGlobalUnlock) && locks == 1),
        "%s left the record locked %u times", what, locks);
    while (wt::LockCount(record_.handle()) > 0)
      GlobalUnlock(record_.handle());

    bool held = false;
    const std::int32_t now = record_.fileHandle();
    if (closedOnEntry_) {
      if ((static_cast<std::uint32_t>(now) & 0xFFFFu) != 0xFFFFu) {
        // Only a failed close (of the file, or of the record's lock in it)
        // may leave the handle; it is the host's to close now.
        DIB_FUZZ_CHECK(r.Triggered(Call::kLclose) || RecordRefused(r),
                       "%s left a record that came closed open (handle %d)",
                       what, now);
        DIB_FUZZ_CHECK(_lclose(now) == 0,
                       "%s left a handle that is no open file", what);
        held = true;
      }
    } else {
      DIB_FUZZ_CHECK(now == entryHandle_,
                     "%s changed an open record's handle %d to %d", what,
                     entryHandle_, now);
    }
    record_.setFileHandle(entryHandle_);

    if (o_.openOnEntry) {
      const std::int32_t position = _llseek(entryHandle_, 0, FILE_CURRENT);
      DIB_FUZZ_CHECK(
          position == 0 || r.Triggered(Call::kLlseek) || RecordRefused(r),
          "%s left the file at %d, want 0", what, position);
      _llseek(entryHandle_, o_.startPosition, FILE_BEGIN);
    }

    DIB_FUZZ_CHECK(wt::OpenFiles() == filesBefore_ + hostFiles_,
                   "%s: %zu files open, want %zu", what, wt::OpenFiles(),
                   filesBefore_ + hostFiles_);
    const std::size_t blocks = wt::LiveGlobalBlocks();
    const std::size_t expected = blocksBefore_ + leakedBlocks_;
    DIB_FUZZ_CHECK(
        blocks == expected ||
            (r.Triggered(Call::kGlobalFree) && blocks == expected + 1),
        "%s: %zu global blocks live, want %zu", what, blocks, expected);
    leakedBlocks_ = blocks - blocksBefore_;
    DIB_FUZZ_CHECK(wt::LiveLocalBlocks() == localsBefore_,
                   "%s left a local block", what);
    return held;
  }

  const ScratchFile& scratch_;
  const Options& o_;
  dib::test::HostFile record_;
  std::size_t filesBefore_;
  std::size_t blocksBefore_;
  std::size_t localsBefore_;
  std::size_t hostFiles_ = 0;
  std::size_t leakedBlocks_ = 0;
  std::int32_t entryHandle_ = -1;
  bool closedOnEntry_ = true;
  const std::uint8_t* file_ = nullptr;
  std::int64_t fileSize_ = 0;
  Header header_{};
};

}  // namespace

}  // namespace dib::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  using namespace dib::fuzz;
  static const ScratchFile scratch("fuzz-read");
  LastOutcome().Clear();
  std::size_t fileSize = 0;
  const Options options = Decode(data, size, &fileSize);
  scratch.Write(data, fileSize);
  Session session(scratch, options, data, fileSize);
  session.Valid();
  session.Info();
  session.Read(false);
  if (options.readTwice)
    session.Read(true);
  return 0;
}
