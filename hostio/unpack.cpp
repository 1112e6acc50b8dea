// unpack.cpp: the interpreter of LayoutStrings. It moves bytes from a source
// into a destination as the layout's codes say, and tests nothing: the
// caller's buffers hold every byte the layout names. Files are little-endian
// and so is every machine the module is built for, so "machine order" codes
// copy and "big-endian" codes reverse.
#include "hostio/unpack.h"

#include <bit>
#include <cstring>
#include <limits>

namespace dib::hostio {
namespace {

static_assert(std::endian::native == std::endian::little,
              "the module is built for little-endian machines only");

void CopyField(const std::uint8_t* source,
               std::uint8_t* destination,
               std::int32_t& sourcePos,
               std::int32_t& destinationPos,
               int bytes,
               bool reverse) {
  const std::uint8_t* from = source + sourcePos;
  std::uint8_t* to = destination + destinationPos;
  if (reverse) {
    for (int i = 0; i < bytes; ++i)
      to[i] = from[bytes - 1 - i];
  } else {
    std::memcpy(to, from, static_cast<std::size_t>(bytes));
  }
  sourcePos += bytes;
  destinationPos += bytes;
}

// Multiplies repeat counts without overflow; a layout that asks for more
// repetitions than this cannot name buffers that hold them anyway.
std::int64_t TimesSaturating(std::int64_t a, std::int64_t b) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  return a > kMax / b ? kMax : a * b;
}

}  // namespace

void UnpackGroup(const std::uint8_t* source,
                 std::uint8_t* destination,
                 const std::uint8_t* layout,
                 std::int32_t& sourcePos,
                 std::int32_t& destinationPos,
                 std::int32_t& layoutPos) {
  // The remaining repetitions of the current item, and where it starts.
  std::int64_t pending = 0;
  std::int32_t loopStart = 0;
  for (;;) {
    const std::uint8_t code = layout[layoutPos];
    if (code == kLayoutEnd)
      return;  // the position stays on the terminator
    ++layoutPos;

    if (code <= kMaxCount) {
      if (pending == 0) {
        pending = code - 1;
      } else {
        // Choice: a count met while a repeat is pending multiplies it, as a
        // group would: 0x02 0x03 0xFE runs the field 6 times, like
        // 0x02 0xF6 0x03 0xFE 0xF7. The item after the counts is repeated,
        // so the positions stay in step and the run goes on behind it.
        pending = TimesSaturating(pending + 1, code) - 1;
      }
      loopStart = layoutPos;
      continue;
    }

    switch (code) {
      case kGroupEnd:
        return;  // a pending repeat is dropped
      case kGroupBegin:
        UnpackGroup(source, destination, layout, sourcePos, destinationPos,
                    layoutPos);
        break;
      case kNative8:
      case kBig8:
        CopyField(source, destination, sourcePos, destinationPos, 1, false);
        break;
      case kNative16:
        CopyField(source, destination, sourcePos, destinationPos, 2, false);
        break;
      case kNative32:
        CopyField(source, destination, sourcePos, destinationPos, 4, false);
        break;
      case kBig16:
        CopyField(source, destination, sourcePos, destinationPos, 2, true);
        break;
      case kBig32:
        CopyField(source, destination, sourcePos, destinationPos, 4, true);
        break;
      default:
        break;  // 0xF1-0xF5, 0xF8, 0xFC: no effect, but an item all the same
    }

    if (pending != 0) {
      --pending;
      layoutPos = loopStart;
    }
  }
}

std::uint16_t UnpackRecord(const std::uint8_t* source,
                           std::uint8_t* destination,
                           const std::uint8_t* layout) {
  std::int32_t sourcePos = 0;
  std::int32_t destinationPos = 0;
  std::int32_t layoutPos = 0;
  UnpackGroup(source, destination, layout, sourcePos, destinationPos,
              layoutPos);
  return static_cast<std::uint16_t>(static_cast<std::uint32_t>(destinationPos) &
                                    0xFFFFu);
}

}  // namespace dib::hostio
