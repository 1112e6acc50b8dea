// test_unpack.cpp: the layout unpacker. Every layout runs over a source
// allocated to exactly the bytes it should consume (so the address sanitizer
// sees an over-read) into a destination followed by a guard that must stay
// untouched; the layout itself is copied to an exactly sized buffer too.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "hostio/unpack.h"

namespace dib::hostio {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint8_t kGuard = 0xEE;
constexpr std::size_t kGuardBytes = 64;

// Source byte i: distinct in its low byte for the first 256 positions, and
// never equal to the guard there, so a byte in the wrong place shows.
std::uint8_t SourceByte(std::size_t i) {
  return static_cast<std::uint8_t>((i * 7 + 1) % 251);
}

Bytes Identity(std::size_t n) {
  Bytes out(n);
  for (std::size_t i = 0; i < n; ++i)
    out[i] = SourceByte(i);
  return out;
}

struct RunResult {
  std::uint16_t returned;
  Bytes written;  // the destination bytes before the guard
  bool guardIntact;
};

// Runs layout over source; the destination has want bytes of room and a
// guard behind them.
RunResult RunLayout(const Bytes& layout,
                    const Bytes& source,
                    std::size_t room) {
  auto exactLayout = std::make_unique<std::uint8_t[]>(layout.size());
  std::copy(layout.begin(), layout.end(), exactLayout.get());
  // new[] of the exact size (at least 1 so the pointer is a real allocation).
  auto exactSource =
      std::make_unique<std::uint8_t[]>(source.empty() ? 1 : source.size());
  std::copy(source.begin(), source.end(), exactSource.get());
  Bytes destination(room + kGuardBytes, kGuard);

  RunResult r;
  r.returned = UnpackRecord(source.empty() ? nullptr : exactSource.get(),
                            destination.data(), exactLayout.get());
  r.written.assign(destination.begin(),
                   destination.begin() + static_cast<std::ptrdiff_t>(room));
  r.guardIntact = true;
  for (std::size_t i = room; i < destination.size(); ++i)
    r.guardIntact = r.guardIntact && destination[i] == kGuard;
  return r;
}

struct Case {
  const char* name;
  Bytes layout;  // without the terminator
  Bytes source;  // exactly the bytes the layout consumes
  Bytes want;    // exactly the bytes it writes
};

Case Moves(const char* name, Bytes layout, std::size_t n) {
  return {name, std::move(layout), Identity(n), Identity(n)};
}

void Check(const Case& c) {
  SCOPED_TRACE(c.name);
  Bytes layout = c.layout;
  layout.push_back(kLayoutEnd);
  const RunResult r = RunLayout(layout, c.source, c.want.size());
  EXPECT_EQ(r.returned, c.want.size())
      << "have " << r.returned << " bytes, want " << c.want.size();
  EXPECT_EQ(r.written, c.want);
  EXPECT_TRUE(r.guardIntact)
      << "bytes written past the " << c.want.size() << " the layout names";
}

TEST(UnpackRecord, ExamplesOfTheFormat) {
  const std::vector<Case> cases = {
      Moves("header layout: 40 bytes in order",
            {0x03, 0xFD, 0x02, 0xFE, 0x06, 0xFD}, 40),
      Moves("terminator alone", {}, 0),
      Moves("count before the end of layout", {0x03}, 0),
      {"0xFA swaps two bytes", {0xFA}, {0x12, 0x34}, {0x34, 0x12}},
      {"0xF9 reverses four bytes",
       {0xF9},
       {0x12, 0x34, 0x56, 0x78},
       {0x78, 0x56, 0x34, 0x12}},
      {"0xFE copies two bytes", {0xFE}, {0x12, 0x34}, {0x12, 0x34}},
      {"0xFD copies four bytes",
       {0xFD},
       {0x12, 0x34, 0x56, 0x78},
       {0x12, 0x34, 0x56, 0x78}},
      {"0xFB copies one byte", {0xFB}, {0x9A}, {0x9A}},
      {"0xFF copies one byte", {0xFF}, {0x9A}, {0x9A}},
      Moves("three-byte group runs twice", {0x02, 0xF6, 0xFE, 0xFF, 0xF7}, 6),
      Moves("counted field inside a group", {0xF6, 0x02, 0xFE, 0xF7, 0xFF}, 5),
      Moves("counts multiply through a group", {0x02, 0xF6, 0x02, 0xFE, 0xF7},
            8),
      Moves("nested repetition by a group", {0x03, 0xF6, 0x02, 0xFE, 0xF7}, 12),
      Moves("count spent on a no-effect code", {0x05, 0xF1, 0xFE}, 2),
      Moves("count before the group end is dropped",
            {0xF6, 0xFE, 0x03, 0xF7, 0xFF}, 3),
      Moves("group end outside a group ends the run", {0xFE, 0xF7, 0xFF}, 2),
      Moves("group without a group end stops at the terminator",
            {0x02, 0xF6, 0xFE}, 4),
      Moves("nested groups without group ends", {0x02, 0xF6, 0x02, 0xF6, 0xFE},
            8),
      Moves("count of 1 before another count", {0x01, 0x02, 0xFE}, 4),
      Moves("largest count", {0xF0, 0xFF}, 240),
      Moves("repetition beyond 240 through a group",
            {0x02, 0xF6, 0xF0, 0xFF, 0xF7}, 480),
      {"a counted big-endian field reverses each field in place",
       {0x02, 0xF9},
       {1, 2, 3, 4, 5, 6, 7, 8},
       {4, 3, 2, 1, 8, 7, 6, 5}},
      {"0xFA and 0xF9 among copies",
       {0xFF, 0xFA, 0xFD, 0xF9},
       {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11},
       {1, 3, 2, 4, 5, 6, 7, 11, 10, 9, 8}},
  };
  for (const Case& c : cases)
    Check(c);
}

// 0xF1-0xF5, 0xF8 and 0xFC move nothing but are items: a count before one
// is spent on it, and the field behind runs once.
TEST(UnpackRecord, NoEffectCodesAreItems) {
  for (const std::uint8_t code :
       {std::uint8_t{0xF1}, std::uint8_t{0xF2}, std::uint8_t{0xF3},
        std::uint8_t{0xF4}, std::uint8_t{0xF5}, std::uint8_t{0xF8},
        std::uint8_t{0xFC}}) {
    const std::string name = "code " + std::to_string(code);
    Check(Moves(name.c_str(), {0x04, code, 0xFE}, 2));
  }
}

// Choice (unpack.cpp): a count met while a repeat is pending multiplies it,
// as a group around the second count would; the item after the counts is
// the one repeated, and the run goes on behind it.
TEST(UnpackRecord, CountWhileARepeatIsPendingMultiplies) {
  const std::vector<Case> cases = {
      Moves("0x02 0x03 0xFE: six fields", {0x02, 0x03, 0xFE}, 12),
      Moves("the item behind runs once", {0x02, 0x03, 0xFE, 0xFF}, 13),
      Moves("three counts", {0x02, 0x02, 0x02, 0xFF}, 8),
      Moves("a group after two counts",
            {0x02, 0x03, 0xF6, 0xFE, 0xFF, 0xF7, 0xFB}, 19),
      Moves("same as the group form", {0x02, 0xF6, 0x03, 0xFE, 0xF7}, 12),
  };
  for (const Case& c : cases)
    Check(c);
}

// The count is the destination position narrowed to 16 bits.
TEST(UnpackRecord, ReturnsTheCountModulo65536) {
  struct Big {
    const char* name;
    Bytes layout;
    std::size_t moved;
    std::uint16_t want;
  };
  const std::vector<Big> cases = {
      // 128 * 128 four-byte fields.
      {"65536 bytes", {0x80, 0xF6, 0x80, 0xFD, 0xF7, 0x00}, 65536, 0},
      // 113 * 29 * 5 four-byte fields.
      {"65540 bytes",
       {0x71, 0xF6, 0x1D, 0xF6, 0x05, 0xFD, 0xF7, 0xF7, 0x00},
       65540,
       4},
      // 0xF0 * 0xF0 one-byte fields, then one more 16-bit field.
      {"57602 bytes", {0xF0, 0xF6, 0xF0, 0xFF, 0xF7, 0xFE, 0x00}, 57602, 57602},
  };
  for (const Big& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes source = Identity(c.moved);
    const RunResult r = RunLayout(c.layout, source, c.moved);
    EXPECT_EQ(r.returned, c.want);
    EXPECT_TRUE(r.written == source) << "the bytes moved differ";
    EXPECT_TRUE(r.guardIntact);
  }
}

// Neither buffer needs alignment: the header layout from and to every
// offset within a word.
TEST(UnpackRecord, HeaderLayoutAtAnyAlignment) {
  const Bytes want = Identity(40);
  for (std::size_t from = 0; from < 4; ++from) {
    for (std::size_t to = 0; to < 4; ++to) {
      SCOPED_TRACE("source offset " + std::to_string(from) +
                   ", destination offset " + std::to_string(to));
      Bytes source(from, 0);
      source.insert(source.end(), want.begin(), want.end());
      Bytes destination(to + 40 + kGuardBytes, kGuard);
      EXPECT_EQ(UnpackRecord(source.data() + from, destination.data() + to,
                             kHeaderLayout),
                40);
      EXPECT_TRUE(
          std::equal(want.begin(), want.end(),
                     destination.begin() + static_cast<std::ptrdiff_t>(to)));
      for (std::size_t i = 0; i < to; ++i)
        EXPECT_EQ(destination[i], kGuard);
      for (std::size_t i = to + 40; i < destination.size(); ++i)
        EXPECT_EQ(destination[i], kGuard);
    }
  }
}

// UnpackGroup shares the three positions with its caller: it starts where
// they stand and leaves them behind what it consumed and wrote.
TEST(UnpackGroup, AdvancesThePositionsItShares) {
  struct Positions {
    std::int32_t source, destination, layout;
  };
  struct GroupCase {
    const char* name;
    Bytes layout;
    Positions start;
    Positions want;
  };
  const std::vector<GroupCase> cases = {
      // Entered just behind the 0xF6, as a run that met it would.
      {"group body ends behind its 0xF7",
       {0xFE, 0xF6, 0xFF, 0xFE, 0xF7, 0xFD, 0x00},
       {5, 9, 2},
       {8, 12, 5}},
      {"terminator leaves the layout position on it",
       {0xFE, 0xFD, 0x00},
       {1, 2, 0},
       {7, 8, 2}},
      {"a repeat pending at a group end is dropped",
       {0x03, 0xFF, 0x04, 0xF7, 0xFF, 0x00},
       {0, 0, 0},
       {3, 3, 4}},
      {"runs nothing from the terminator", {0xFF, 0x00}, {3, 4, 1}, {3, 4, 1}},
  };
  for (const GroupCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes source = Identity(64);
    Bytes destination(64, kGuard);
    std::int32_t s = c.start.source;
    std::int32_t d = c.start.destination;
    std::int32_t l = c.start.layout;
    UnpackGroup(source.data(), destination.data(), c.layout.data(), s, d, l);
    EXPECT_EQ(s, c.want.source);
    EXPECT_EQ(d, c.want.destination);
    EXPECT_EQ(l, c.want.layout);
    // The bytes from the start positions on are the source's, in order;
    // nothing before the start or behind the end was written.
    for (std::int32_t i = 0; i < 64; ++i) {
      const auto at = static_cast<std::size_t>(i);
      if (i < c.start.destination || i >= d) {
        EXPECT_EQ(destination[at], kGuard) << "destination byte " << i;
      } else {
        EXPECT_EQ(destination[at],
                  source[static_cast<std::size_t>(c.start.source + i -
                                                  c.start.destination)])
            << "destination byte " << i;
      }
    }
  }
}

}  // namespace
}  // namespace dib::hostio
