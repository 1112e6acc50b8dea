// fuzz_unpack: the layout unpacker over arbitrary layouts and sources.
//
// Input: [source offset] [destination offset] [layout codes up to a 0x00]
// [source bytes...]. The target parses the layout into a tree of its own
// (counts multiply the item after them, a group is one item, a group end
// outside any group ends the run, a terminator ends every enclosing run
// once its repeats are spent) and from that tree knows how many bytes the
// layout moves and what the destination must hold. Layouts that move more
// than kMaxBytes, run more than kMaxItems items or nest deeper than
// kMaxDepth are not run. Source and destination are exactly as large as the
// model says, so a read or write past them is caught; the model must agree
// with the returned count, with every destination byte, and with the three
// positions UnpackGroup hands back.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "fuzz/harness.h"
#include "hostio/unpack.h"

namespace dib::fuzz {
namespace {

constexpr std::int64_t kMaxBytes = 1 << 17;  // past 65536, so the count wraps
constexpr std::int64_t kMaxItems = 1 << 20;
constexpr int kMaxDepth = 64;
constexpr std::size_t kMaxLayout = 1024;

struct Node {
  std::int64_t times = 1;  // the product of the counts before the item
  int width = 0;           // bytes of a field; 0 for a no-effect item
  bool reverse = false;    // big-endian source: bytes reversed
  bool group = false;
  std::vector<Node> children;
};

struct Parsed {
  std::vector<Node> items;
  bool reachedEnd = false;  // stopped on the terminator, not on a group end
};

std::int64_t Times(std::int64_t a, std::int64_t b) {
  constexpr std::int64_t kCap = std::numeric_limits<std::int64_t>::max() / 2;
  if (a == 0 || b == 0)
    return 0;
  return a > kCap / b ? kCap : a * b;
}

std::int64_t Plus(std::int64_t a, std::int64_t b) {
  constexpr std::int64_t kCap = std::numeric_limits<std::int64_t>::max() / 2;
  return a > kCap - b ? kCap : a + b;
}

// Parses one run from *pos; leaves *pos where the run stops: on the
// terminator, or behind the group end.
Parsed Parse(const std::uint8_t* layout,
             std::size_t* pos,
             int depth,
             bool* tooDeep) {
  Parsed run;
  std::int64_t times = 1;
  for (;;) {
    const std::uint8_t code = layout[*pos];
    if (code == 0x00) {
      run.reachedEnd = true;
      return run;
    }
    ++*pos;
    if (code <= 0xF0) {
      times = Times(times, code);
      continue;
    }
    if (code == 0xF7)
      return run;  // a count before it is dropped
    Node node;
    node.times = times;
    times = 1;
    switch (code) {
      case 0xF6: {
        node.group = true;
        if (depth + 1 > kMaxDepth) {
          *tooDeep = true;
          return run;
        }
        Parsed inner = Parse(layout, pos, depth + 1, tooDeep);
        node.children = std::move(inner.items);
        run.items.push_back(std::move(node));
        if (inner.reachedEnd || *tooDeep) {
          run.reachedEnd = true;
          return run;
        }
        continue;
      }
      case 0xF9:
        node.width = 4;
        node.reverse = true;
        break;
      case 0xFA:
        node.width = 2;
        node.reverse = true;
        break;
      case 0xFB:
      case 0xFF:
        node.width = 1;
        break;
      case 0xFD:
        node.width = 4;
        break;
      case 0xFE:
        node.width = 2;
        break;
      default:
        break;  // 0xF1-0xF5, 0xF8, 0xFC
    }
    run.items.push_back(std::move(node));
  }
}

struct Totals {
  std::int64_t bytes = 0;
  std::int64_t items = 0;
};

Totals Measure(const std::vector<Node>& items) {
  Totals t;
  for (const Node& n : items) {
    Totals one{n.width, 1};
    if (n.group) {
      const Totals inner = Measure(n.children);
      one.bytes = inner.bytes;
      one.items = Plus(1, inner.items);
    }
    t.bytes = Plus(t.bytes, Times(n.times, one.bytes));
    t.items = Plus(t.items, Times(n.times, one.items));
  }
  return t;
}

// What the destination holds after the run, from `source` at offset 0.
void Emit(const std::vector<Node>& items,
          const std::uint8_t* source,
          std::vector<std::uint8_t>* out) {
  for (const Node& n : items) {
    for (std::int64_t k = 0; k < n.times; ++k) {
      if (n.group) {
        Emit(n.children, source, out);
        continue;
      }
      const std::size_t at = out->size();
      for (int i = 0; i < n.width; ++i) {
        const int from = n.reverse ? n.width - 1 - i : i;
        out->push_back(source[at + static_cast<std::size_t>(from)]);
      }
    }
  }
}

}  // namespace

}  // namespace dib::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  using namespace dib::fuzz;
  LastOutcome().Clear();
  if (size < 2)
    return 0;
  const std::size_t sourceOffset = data[0] % 64;
  const std::size_t destinationOffset = data[1] % 64;

  std::size_t layoutLength = 0;
  while (2 + layoutLength < size && data[2 + layoutLength] != 0 &&
         layoutLength < kMaxLayout) {
    ++layoutLength;
  }
  // Exactly the layout and its terminator: reading past it is caught.
  GuardedBuffer layout(layoutLength + 1);
  std::memcpy(layout.data(), data + 2, layoutLength);
  layout.data()[layoutLength] = 0;
  const std::size_t materialStart = 2 + layoutLength + 1;
  const std::uint8_t* material =
      data + (materialStart < size ? materialStart : size);
  const std::size_t materialSize =
      materialStart < size ? size - materialStart : 0;

  std::size_t endPos = 0;
  bool tooDeep = false;
  const Parsed parsed = Parse(layout.data(), &endPos, 0, &tooDeep);
  const Totals totals = Measure(parsed.items);
  if (tooDeep || totals.bytes > kMaxBytes || totals.items > kMaxItems) {
    LastOutcome().RecordSkipped("UnpackRecord");
    return 0;
  }
  const auto moved = static_cast<std::size_t>(totals.bytes);

  GuardedBuffer source(sourceOffset + moved);
  const std::uint8_t noMaterial[] = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE};
  FillPattern(source.data(), source.size(),
              materialSize > 0 ? material : noMaterial,
              materialSize > 0 ? materialSize : sizeof noMaterial);
  std::vector<std::uint8_t> want;
  want.reserve(moved);
  Emit(parsed.items, source.data() + sourceOffset, &want);
  DIB_FUZZ_CHECK(want.size() == moved, "model emitted %zu of %zu bytes",
                 want.size(), moved);

  // UnpackRecord from the start of both buffers.
  {
    GuardedBuffer destination(moved);
    std::memset(destination.data(), 0xA5, moved);
    const std::uint16_t count = dib::hostio::UnpackRecord(
        source.data() + sourceOffset, destination.data(), layout.data());
    LastOutcome().Record("UnpackRecord", count);
    destination.CheckGuards("destination");
    source.CheckGuards("source");
    layout.CheckGuards("layout");
    DIB_FUZZ_CHECK(count == (moved & 0xFFFFu), "have count %u, want %zu",
                   static_cast<unsigned>(count), moved & 0xFFFFu);
    ExpectSame("destination", destination.data(), want.data(), moved);
  }

  // UnpackGroup from nonzero positions: the bytes before them stay, and the
  // positions come back advanced by what was moved and behind what was run.
  {
    GuardedBuffer destination(destinationOffset + moved);
    std::memset(destination.data(), 0x5C, destination.size());
    auto sourcePos = static_cast<std::int32_t>(sourceOffset);
    auto destinationPos = static_cast<std::int32_t>(destinationOffset);
    std::int32_t layoutPos = 0;
    dib::hostio::UnpackGroup(source.data(), destination.data(), layout.data(),
                             sourcePos, destinationPos, layoutPos);
    destination.CheckGuards("destination");
    source.CheckGuards("source");
    DIB_FUZZ_CHECK(sourcePos == static_cast<std::int64_t>(sourceOffset + moved),
                   "source position %d, want %zu", sourcePos,
                   sourceOffset + moved);
    DIB_FUZZ_CHECK(
        destinationPos == static_cast<std::int64_t>(destinationOffset + moved),
        "destination position %d, want %zu", destinationPos,
        destinationOffset + moved);
    DIB_FUZZ_CHECK(layoutPos == static_cast<std::int64_t>(endPos),
                   "layout position %d, want %zu", layoutPos, endPos);
    for (std::size_t i = 0; i < destinationOffset; ++i) {
      DIB_FUZZ_CHECK(destination.data()[i] == 0x5C,
                     "byte %zu before the destination position was written", i);
    }
    ExpectSame("destination behind its position",
               destination.data() + destinationOffset, want.data(), moved);
  }
  return 0;
}
