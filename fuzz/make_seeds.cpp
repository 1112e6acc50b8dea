// make_seeds: writes the seed inputs of the fuzz corpora and the inputs of
// tests/regress/, all made in code: the pictures of samples/ (from the
// sample generator's drawing), the format's worked examples, and headers
// that lie in the ways the module was mended against.
//   make_seeds CORPUS_DIR REGRESS_DIR          write them
//   make_seeds --check CORPUS_DIR REGRESS_DIR  fail when a file differs
// Seeds are named seed-*; what the fuzzers add to the corpora has other
// names and is left alone. Each input ends with its target's options (see
// the head of each fuzz_*.cpp).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "format/le.h"
#include "format/write.h"
#include "fuzz/normalise_seeds.h"
#include "fuzz/pe_seeds.h"
#include "sample_art.h"
#include "tests/support/dib_builder.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using dib::test::DibBuilder;

// Builds every input in memory as a relative path and its bytes, then writes the whole list to
// disk or compares it with what is there. One function per fuzz target appends to a shared list;
// small encoders turn option structs into the byte layout that target reads, so their field order
// is a contract with it. The path alone picks the folder: a name starting with "seed-" goes under
// the corpus, any other under the regress folder. Nothing is written until the list is complete,
// so a missing sample stops the run before it touches a file.
struct Input {
  std::string path;  // under the corpus or regress folder
  Bytes bytes;
};

void Put(Bytes& out, std::uint64_t v, int bytes) {
  dib::format::AppendLe(out, v, bytes);
}

// fuzz_read's 8-byte trailer.
enum Kernel {
  // The number is written into the input as it stands, kLopen as 1 up to kGlobalFree as 8.
  // Inserting or reordering names changes the bytes of the written inputs and must be matched in
  // the target.
  kNone = 0,
  kLopen,
  kLlseek,
  kLread,
  kLclose,
  kGlobalAlloc,
  kGlobalLock,
  kGlobalUnlock,
  kGlobalFree
};
// Takes the low two bits of the trailer's fourth byte, so a value above 3 would run into the
// position.
enum Export { kValid = 0, kInfo = 1, kRead = 2 };

// The defaults encode to eight zero bytes, which is the trailer of every input made with plain
// options.
struct ReadOptions {
  bool openOnEntry = false;
  bool junk = false;
  bool ownStride = false;
  Kernel fail = kNone;
  // Counts from 1 here but is stored less one, so 4 is written as 3.
  int nth = 1;
  Export where = kValid;
  // Shares a byte with `where` and has six bits, so 63 is the largest that survives.
  int position = 0;         // in steps of 7 bytes
  std::uint32_t value = 0;  // junk handle or stride
};

// Appends the trailer behind the file, so the file may have any length, even 0. `file` is taken by
// value and the caller's bytes stay as they were.
Bytes WithTrailer(Bytes file, const ReadOptions& o) {
  file.push_back(static_cast<std::uint8_t>(
      (o.openOnEntry ? 1 : 0) | (o.junk ? 2 : 0) | (o.ownStride ? 4 : 0)));
  file.push_back(static_cast<std::uint8_t>(o.fail));
  file.push_back(static_cast<std::uint8_t>(o.nth - 1));
  // The shift binds before the or: kRead with position 5 gives 2 | 20 = 22.
  file.push_back(static_cast<std::uint8_t>(o.where | o.position << 2));
  Put(file, o.value, 4);
  return file;
}

// An unknown name ends the program with status 1 instead of yielding an empty picture that would
// pass for a valid input.
Bytes Sample(const char* name) {
  for (const auto& s : dib::samples::AllSamples()) {
    if (std::strcmp(s.name, name) == 0)
      return dib::samples::EncodeDib(s);
  }
  std::fprintf(stderr, "no sample %s\n", name);
  std::exit(1);
}

// Meant for cutting: an n beyond the size would pad with zeros instead.
Bytes Prefix(Bytes b, std::size_t n) {
  b.resize(n);
  return b;
}

void ReadInputs(std::vector<Input>* out) {
  const std::string seed = "fuzz_read/seed-";
  const ReadOptions plain;
  for (const auto& s : dib::samples::AllSamples()) {
    out->push_back(
        {seed + s.name, WithTrailer(dib::samples::EncodeDib(s), plain)});
  }
  // The host guide's worked example: 4 bits, 3 x 2, three colours.
  const Bytes worked = {
      0x28, 0,    0, 0,    3,    0,    0, 0,    2,    0, 0, 0,    1,    0, 4,
      0,    0,    0, 0,    0,    0,    0, 0,    0,    0, 0, 0,    0,    0, 0,
      0,    0,    3, 0,    0,    0,    0, 0,    0,    0, 3, 2,    1,    0, 0x3C,
      0x32, 0x28, 0, 0x32, 0x64, 0xC8, 0, 0x21, 0x0F, 0, 0, 0x01, 0x2F, 0, 0};
  // 60 bytes: a 40-byte header, three 4-byte colours and two rows of 4. The rows 21 0F and 01 2F
  // hold the pixels 2 1 0 and 0 1 2; the fourth nibble lies past the width.
  out->push_back({seed + "worked-example", WithTrailer(worked, plain)});

  auto with = [&](const char* name, Bytes file, ReadOptions o) {
    out->push_back({seed + name, WithTrailer(std::move(file), o)});
  };
  // One variable serves all the cases below. `o = {}` clears it between them; where that is
  // absent, the next case keeps the earlier settings on purpose of its name.
  ReadOptions o;
  o.openOnEntry = true;
  o.position = 9;
  with("open-on-entry-4", Sample("checker-4.dib"), o);
  o = {};
  o.junk = true;
  o.value = 0x00001234;
  with("junk-open-handle", Sample("palette-1.dib"), o);
  // The junk flag is still set from the case before; only the value changes.
  o.value = 0x0005FFFF;
  with("junk-closed-handle", Sample("palette-1.dib"), o);
  o = {};
  o.ownStride = true;
  o.value = 36;
  with("own-stride-8", Sample("checker-8.dib"), o);
  o = {};
  o.fail = kLclose;
  o.where = kRead;
  with("close-fails-read", Sample("checker-8.dib"), o);
  // Still fails kLclose, now under kInfo instead of kRead.
  o.where = kInfo;
  with("close-fails-info", Sample("checker-1.dib"), o);
  o = {};
  o.fail = kLopen;
  with("open-fails-valid", Sample("palette-1.dib"), o);
  o = {};
  o.fail = kLread;
  o.nth = 4;
  o.where = kRead;
  with("row-read-fails-24", Sample("checker-24.dib"), o);
  o = {};
  o.fail = kGlobalAlloc;
  o.where = kRead;
  with("row-buffer-refused-4", Sample("palette-4.dib"), o);
  o = {};
  o.fail = kGlobalLock;
  o.nth = 6;
  o.where = kRead;
  with("lock-fails-4", Sample("gradient-4.dib"), o);
  o = {};
  o.fail = kLlseek;
  o.nth = 3;
  o.where = kRead;
  o.openOnEntry = true;
  o.position = 5;
  with("last-seek-fails-open", Sample("palette-8.dib"), o);

  // The pixel offset is 14 bytes of file header, 40 of info header and 256 colours of 4 bytes,
  // 1078 in all.
  DibBuilder bm(8, 2, 8);
  // A file size of 0, as some writers leave it; the pixels behind the
  // 256-entry table.
  Bytes fileHeader = dib::format::FileHeaderBytes(0, 14 + 40 + 1024);
  const Bytes body = bm.Bytes();
  fileHeader.insert(fileHeader.end(), body.begin(), body.end());
  with("file-header-in-front", fileHeader, plain);
  with("rle8-on-4-bits", DibBuilder(6, 3, 4).Compression(1).Bytes(), plain);
  with("rle4-on-8-bits", DibBuilder(6, 3, 8).Compression(2).Bytes(), plain);
  with("16-bits", DibBuilder(5, 3, 16).Bytes(), plain);
  with("2-bits-clrused-9", DibBuilder(9, 3, 2).ClrUsed(9).Bytes(), plain);
  with("top-down-8", DibBuilder(7, -3, 8).Bytes(), plain);

  // tests/regress/fuzz_read: headers that lie about their geometry, and
  // files shorter than what they promise.
  auto regress = [&](const char* name, Bytes file, ReadOptions ro = {}) {
    // Leaves out "seed-", which is what sends these to the regress folder.
    out->push_back(
        {std::string("fuzz_read/") + name, WithTrailer(std::move(file), ro)});
  };
  const Bytes eight = Sample("palette-8.dib");
  // One byte short of a 40-byte header.
  regress("short-header-39-bytes-judged-with-zeros", Prefix(eight, 39));
  // Size, width, height and planes fill 14 bytes, so the file stops right before the bit count.
  regress("short-header-14-bytes-has-no-depth", Prefix(eight, 14));
  regress("empty-file", {});
  regress("clrused-300-copies-256-entries",
          DibBuilder(5, 3, 8).ClrUsed(300).Bytes());
  regress("clrused-ffffffff-puts-rows-out-of-reach",
          DibBuilder(5, 3, 8).ClrUsed(0xFFFFFFFFu).TableBytes(64).Bytes());
  // 65552 is 65536 + 16, so 16 bits keep 16. In the same way 40000 reads as -25536 when signed,
  // and 70000 keeps 4464.
  regress("height-65552-reported-as-16",
          DibBuilder(3, 65552, 8).RowsInFile(20).Bytes());
  regress("height-40000-reported-negative",
          DibBuilder(3, 40000, 8).RowsInFile(4).Bytes());
  regress("width-70000-4-bits-reported-4464",
          DibBuilder(70000, 2, 4).RowsInFile(1).Bytes());
  for (int w = 1; w <= 3; ++w) {
    const std::string name =
        "4-bits-width-" + std::to_string(w) + "-row-buffer";
    regress(name.c_str(), DibBuilder(w, 3, 4).Bytes());
  }
  {
    // Nine 4-bit pixels take 5 bytes, padded to 8. Without its last 6 bytes the final row keeps 2,
    // enough for 4 pixels.
    Bytes cut = DibBuilder(9, 4, 4).Bytes();
    cut.resize(cut.size() - 6);
    regress("4-bits-ends-mid-row-widens-only-what-arrived", cut);
  }
  {
    ReadOptions ro;
    ro.openOnEntry = true;
    ro.position = 30;
    regress("open-on-entry-left-at-0", Sample("gradient-1.dib"), ro);
  }
}

// fuzz_unpack: [source offset] [destination offset] [layout] 0 [source].
Bytes Unpack(std::uint8_t s0, std::uint8_t d0, Bytes layout, Bytes source) {
  // The layout must hold no 0 of its own, since the target ends it at the first one and takes the
  // rest as source. The source may be short: the target repeats it to the length it needs.
  Bytes b = {s0, d0};
  b.insert(b.end(), layout.begin(), layout.end());
  b.push_back(0);
  b.insert(b.end(), source.begin(), source.end());
  return b;
}

void UnpackInputs(std::vector<Input>* out) {
  const std::string seed = "fuzz_unpack/seed-";
  // The layout below moves 3 x 4 + 2 x 2 + 6 x 4 = 40 bytes, exactly this header.
  const Bytes header = Prefix(Sample("gradient-8.dib"), 40);
  out->push_back({seed + "header-layout",
                  Unpack(0, 0, {0x03, 0xFD, 0x02, 0xFE, 0x06, 0xFD}, header)});
  // Bytes moved, by the target's model: nested-counts 2 x 2 x 2 = 8; count-on-no-effect 2, as 0xF1
  // uses up the 5; count-before-group-end 2 + 1 = 3, as the 3 is dropped; group-end-outside 2, as
  // the run stops there; unterminated-group 2 x 2 = 4, as the terminator still lets the repeats
  // finish.
  const std::pair<const char*, Bytes> examples[] = {
      {"big-16", {0xFA}},
      {"big-32", {0xF9}},
      {"native-codes", {0xFE, 0xFD, 0xFB, 0xFF}},
      {"group-twice", {0x02, 0xF6, 0xFE, 0xFF, 0xF7}},
      {"count-inside-group", {0xF6, 0x02, 0xFE, 0xF7, 0xFF}},
      {"nested-counts", {0x02, 0xF6, 0x02, 0xFE, 0xF7}},
      {"count-on-no-effect", {0x05, 0xF1, 0xFE}},
      {"count-before-group-end", {0xF6, 0xFE, 0x03, 0xF7, 0xFF}},
      {"group-end-outside", {0xFE, 0xF7, 0xFF}},
      {"unterminated-group", {0x02, 0xF6, 0xFE}},
      {"count-one", {0x01, 0x02, 0xFE}},
      {"count-240", {0xF0, 0xFF}},
      {"480-bytes", {0x02, 0xF6, 0xF0, 0xFF, 0xF7}},
      {"no-effect-codes", {0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0xF8, 0xFC, 0xFF}},
  };
  const Bytes source = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0};
  for (const auto& [name, layout] : examples) {
    out->push_back({seed + name, Unpack(0, 0, layout, source)});
  }
  // Moves 2 x 4 + 2 = 10 bytes. The pattern is laid from the buffer's start, so offset 3 begins at
  // 0x78 and the first field arrives as DE BC 9A 78.
  out->push_back({seed + "offsets", Unpack(3, 17, {0x02, 0xF9, 0xFA}, source)});

  const std::string regress = "fuzz_unpack/";
  // The counts multiply: 2 x 3 fields of 2 bytes move 12.
  out->push_back({regress + "count-behind-count-multiplies",
                  Unpack(0, 0, {0x02, 0x03, 0xFE}, source)});
  // 240 x 240 x 2 = 115200 bytes, under the target's limit of 131072 but past 65536, so the 16-bit
  // count must come back as 49664.
  out->push_back(
      {regress + "run-past-65536-wraps-the-count",
       Unpack(0, 0, {0xF0, 0xF6, 0xF0, 0xF6, 0x02, 0xFF, 0xF7, 0xF7}, source)});
  // One terminator closes both groups, and 3 x 2 fields of 2 bytes still move 12.
  out->push_back({regress + "unterminated-groups-finish-their-repeats",
                  Unpack(1, 2, {0x03, 0xF6, 0x02, 0xF6, 0xFA}, source)});
}

// fuzz_fill: 40 header bytes, left top right bottom stride, fill, the
// pixel bytes, options.
struct Fill {
  // The tables below fill this by position, so moving a field silently shifts their values. {10,
  // 4, 8, 0, 2, 1, 5, 2, 12, 0x33, mixed} is 10 x 4 at 8 bits, uncompressed, left 2, top 1, right
  // 5, bottom 2, stride 12, fill 0x33.
  std::int32_t width, height;
  std::uint16_t bits;
  std::uint32_t compression = 0;
  std::uint16_t left, top, right, bottom, stride;
  std::int32_t fill;
  Bytes pixels = {};
  std::uint8_t options = 0;
};

// The pixels start at byte 54, behind 40 + 10 + 4, and the options byte comes last because the
// pixels vary in length.
Bytes FillInput(const Fill& f) {
  dib::test::HeaderFields h;
  h.width = f.width;
  h.height = f.height;
  h.bitCount = f.bits;
  h.compression = f.compression;
  Bytes b = dib::test::HeaderBytes(h);
  for (const std::uint16_t v : {f.left, f.top, f.right, f.bottom, f.stride})
    Put(b, v, 2);
  Put(b, static_cast<std::uint32_t>(f.fill), 4);
  b.insert(b.end(), f.pixels.begin(), f.pixels.end());
  b.push_back(f.options);
  return b;
}

void FillInputs(std::vector<Input>* out) {
  const std::string seed = "fuzz_fill/seed-";
  const Bytes zeros = {0x00};
  const Bytes ones = {0xFF};
  const Bytes mixed = {0xA5, 0x3C, 0x0F, 0xF0};
  // Several values sit on an edge. Right 4047 and 32383 are the last columns of their widths, and
  // 32384 one-bit pixels fill a stride of 4048 exactly. Width 65546 is 65536 + 10, so its low 16
  // bits say 10, and right 9 is the last column of that. Fill 0x10005 has 5 in its low 16 bits.
  const std::pair<const char*, Fill> seeds[] = {
      {"8-bits-rows-1-2", {10, 4, 8, 0, 2, 1, 5, 2, 12, 0x33, mixed}},
      {"24-bits-row-0", {4, 3, 24, 0, 1, 0, 2, 0, 12, 0x80, mixed}},
      {"1-bit-across-bytes-set", {16, 1, 1, 0, 3, 0, 12, 0, 4, 1, zeros}},
      {"1-bit-across-bytes-clear", {16, 1, 1, 0, 3, 0, 12, 0, 4, 2, ones}},
      {"1-bit-inside-one-byte", {8, 2, 1, 0, 3, 0, 5, 1, 4, 0, ones}},
      {"1-bit-two-pixels-from-7", {16, 2, 1, 0, 7, 1, 8, 1, 4, 255, mixed}},
      {"1-bit-to-byte-boundary", {16, 3, 1, 0, 3, 0, 15, 2, 4, 1, mixed}},
      {"reversed-bounds", {10, 4, 8, 0, 5, 2, 2, 1, 12, 7, mixed}},
      {"bottom-equals-height", {10, 4, 8, 0, 0, 0, 3, 4, 12, 1, mixed}},
      {"fill-999", {10, 4, 8, 0, 0, 0, 3, 2, 12, 999, mixed}},
      {"fill-0x10005", {10, 4, 8, 0, 0, 0, 3, 2, 12, 0x10005, mixed}},
      {"rle8", {10, 4, 8, 1, 0, 0, 3, 2, 12, 1, mixed}},
      {"4-bits", {10, 4, 4, 0, 0, 0, 3, 2, 12, 1, mixed}},
      {"right-4047", {4048, 1, 8, 0, 4000, 0, 4047, 0, 4048, 9, mixed}},
      {"1-bit-right-32383",
       {32384, 1, 1, 0, 32380, 0, 32383, 0, 4048, 1, mixed}},
      {"1-bit-65546-wide", {65546, 2, 1, 0, 0, 0, 9, 1, 9000, 1, mixed}},
  };
  for (const auto& [name, f] : seeds)
    out->push_back({seed + name, FillInput(f)});
  Fill refused{40, 3, 1, 0, 1, 0, 30, 2, 8, 1, mixed};
  refused.options = 4;
  out->push_back({seed + "1-bit-pattern-refused", FillInput(refused)});
  Fill misaligned{10, 4, 24, 0, 0, 0, 3, 3, 32, 5, mixed};
  misaligned.options = 3 << 4;
  out->push_back({seed + "header-3-bytes-off", FillInput(misaligned)});

  const std::string regress = "fuzz_fill/";
  // Here the numbers clash with a size: 17 one-bit pixels need 3 bytes against a stride of 2,
  // height 65540 keeps only 4 in 16 bits, and 21846 x 3 = 65538 bytes per row keeps only 2.
  const std::pair<const char*, Fill> finds[] = {
      {"1-bit-width-17-needs-stride-3",
       {17, 2, 1, 0, 0, 0, 16, 1, 2, 1, mixed}},
      {"negative-height-refused", {10, -4, 8, 0, 0, 0, 3, 2, 12, 1, mixed}},
      {"height-beyond-16-bits-refused",
       {10, 65540, 8, 0, 0, 0, 3, 2, 12, 1, mixed}},
      {"24-bit-row-size-wraps-16-bits",
       {21846, 2, 24, 0, 0, 0, 40, 1, 60, 1, mixed}},
      {"negative-width-refused", {-10, 4, 8, 0, 0, 0, 3, 2, 12, 1, mixed}},
  };
  for (const auto& [name, f] : finds)
    out->push_back({regress + name, FillInput(f)});
  Fill nullPixels{10, 4, 8, 0, 5, 2, 2, 1, 12, 1, mixed};
  nullPixels.options = 1;
  out->push_back(
      {regress + "null-pixels-refused-untouched", FillInput(nullPixels)});
  Fill freeRefused{40, 3, 1, 0, 1, 0, 30, 2, 8, 1, mixed};
  // Bit 3 plus 5 in the high nibble, 0x58.
  freeRefused.options = 8 | 5 << 4;
  out->push_back(
      {regress + "1-bit-free-refused-still-fills", FillInput(freeRefused)});
}

// A file that cannot be opened reads as no bytes, the same as an empty one, so main asks first
// whether it exists. Binary mode keeps line-ending bytes unchanged.
Bytes ReadFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

// Returns 0 on success, 1 when a file differs or cannot be written, and 2 on wrong usage.
int main(int argc, char** argv) {
  const bool check = argc == 4 && std::strcmp(argv[1], "--check") == 0;
  if (argc != (check ? 4 : 3)) {
    std::fprintf(stderr,
                 "usage: make_seeds [--check] CORPUS_DIR REGRESS_DIR\n");
    return 2;
  }
  const std::filesystem::path corpus = argv[check ? 2 : 1];
  const std::filesystem::path regress = argv[check ? 3 : 2];
  std::vector<Input> inputs;
  ReadInputs(&inputs);
  UnpackInputs(&inputs);
  FillInputs(&inputs);
  // These lists carry their own relative paths, which follow the same naming rule. The bytes are
  // moved out, the path is copied.
  for (auto& [path, bytes] : dib::fuzz::NormaliseInputs())
    inputs.push_back({path, std::move(bytes)});
  for (auto& [path, bytes] : dib::fuzz::PeInputs())
    inputs.push_back({path, std::move(bytes)});
  for (auto& [path, bytes] : dib::fuzz::HuffmanInputs())
    inputs.push_back({path, std::move(bytes)});
  int differing = 0;
  for (const Input& input : inputs) {
    // The slash matters: only a file name that begins with "seed-" counts, not one that has it
    // further in.
    const bool isSeed = input.path.find("/seed-") != std::string::npos;
    const std::filesystem::path path = (isSeed ? corpus : regress) / input.path;
    if (check) {
      // A missing file counts as differing, and the loop goes on to report them all. Only listed
      // inputs are looked at, so extra files in the folders do not fail the check.
      if (!std::filesystem::exists(path) || ReadFile(path) != input.bytes) {
        std::printf("differs: %s\n", path.string().c_str());
        ++differing;
      }
      continue;
    }
    std::filesystem::create_directories(path.parent_path());
    // Truncating keeps the tail of a longer, older file from staying behind the new bytes.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(input.bytes.data()),
              static_cast<std::streamsize>(input.bytes.size()));
    if (!out) {
      std::fprintf(stderr, "cannot write %s\n", path.string().c_str());
      return 1;
    }
  }
  if (check) {
    std::printf("%zu inputs, %d differ%s\n", inputs.size(), differing,
                differing ? " (run make_seeds to write them)" : "");
    return differing == 0 ? 0 : 1;
  }
  std::printf("wrote %zu inputs\n", inputs.size());
  return 0;
}
