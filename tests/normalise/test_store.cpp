// The packed copy written into a caller's store: the same bytes, notes and
// facts as the copy in Normalised::dib, through every decoder, with dib
// left empty; and a store with no buffer gives a refusal for want of
// memory, not a crash.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "normalise/normalise.h"
#include "tests/support/dib_shapes.h"
#include "tests/support/shape_cases.h"

namespace dib::test {
namespace {

namespace sc = shape_cases;
using shapes::Sample;
using Bytes = std::vector<std::uint8_t>;

// A store over a vector, as a caller's file would be; counts its calls.
class VectorStore final : public dibtool::DibStore {
 public:
  explicit VectorStore(bool gives = true) : gives_(gives) {}
  std::uint8_t* Buffer(std::size_t bytes) override {
    ++calls;
    if (!gives_)
      return nullptr;
    bytes_.assign(bytes, 0);  // zero-filled, as a store's block must be
    return bytes_.data();
  }
  const Bytes& bytes() const { return bytes_; }
  int calls = 0;

 private:
  bool gives_;
  Bytes bytes_;
};

// The alpha of the bit-field cases (where a mask holds it): x * y.
std::uint8_t ProductAlpha(int x, int y, int, int) {
  return static_cast<std::uint8_t>(x * y);
}

struct Case {
  const char* name;
  const char* sample;
  std::function<Bytes(const Sample&)> make;
};
const Case kCases[] = {
    {"top-down 8-bit rows", "checker-8.dib",
     [](const Sample& s) { return sc::Versioned(s, 40, 4, true); }},
    {"top-down 24-bit rows", "gradient-24.dib",
     [](const Sample& s) { return sc::Versioned(s, 40, 4, true); }},
    {"RLE8", "gradient-8.dib", [](const Sample& s) { return sc::Rle(s); }},
    {"RLE4", "palette-4.dib", [](const Sample& s) { return sc::Rle(s); }},
    {"16-bit 5-6-5 bit fields", "gradient-24.dib",
     [](const Sample& s) {
       return sc::Direct(s, 16, sc::k565, sc::Fields::kBehind3, 40,
                         ProductAlpha);
     }},
    {"32-bit with alpha, V5 header", "checker-24.dib",
     [](const Sample& s) {
       return sc::Direct(s, 32, sc::k8888, sc::Fields::kInHeader, 124,
                         ProductAlpha);
     }},
    {"OS/2 RLE24", "gradient-24.dib", sc::Os2Rle24},
    {"OS/2 Huffman 1D", "checker-1.dib",
     [](const Sample& s) { return sc::Os2Huffman(s); }},
    {"64-bit pixels", "gradient-24.dib",
     [](const Sample& s) { return sc::Pixels64(s, nullptr); }},
};

TEST(NormaliseStore, GivesTheCopyOfTheVectorForm) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const Bytes file = c.make(shapes::Find(c.sample));
    const dibtool::Normalised want =
        dibtool::NormaliseInPlace(file.data(), file.size());
    ASSERT_TRUE(want.ok) << want.reason;
    ASSERT_FALSE(want.unchanged);
    VectorStore store;
    const dibtool::Normalised have =
        dibtool::NormaliseInPlace(file.data(), file.size(), store);
    ASSERT_TRUE(have.ok) << have.reason;
    EXPECT_EQ(store.calls, 1);
    EXPECT_TRUE(have.dib.empty()) << "have " << have.dib.size() << " bytes";
    EXPECT_TRUE(store.bytes() == want.dib)
        << "have " << store.bytes().size() << " bytes, want "
        << want.dib.size();
    EXPECT_EQ(have.changes, want.changes);
    EXPECT_EQ(have.alpha, want.alpha);
    EXPECT_EQ(have.facts.bitsDelivered, want.facts.bitsDelivered);
  }
}

TEST(NormaliseStore, AStoreWithoutABufferIsARefusalForMemory) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const Bytes file = c.make(shapes::Find(c.sample));
    VectorStore store(false);
    const dibtool::Normalised n =
        dibtool::NormaliseInPlace(file.data(), file.size(), store);
    EXPECT_EQ(store.calls, 1);
    EXPECT_FALSE(n.ok);
    EXPECT_EQ(n.reason,
              "not enough memory for the converted copy of the picture");
    EXPECT_TRUE(n.dib.empty() && n.alpha.empty() && n.changes.empty());
  }
}

// A picture the module reads as it is asks the store for nothing.
TEST(NormaliseStore, APackedDibAsItIsAsksForNoBuffer) {
  const Bytes file = samples::EncodeDib(shapes::Find("gradient-24.dib"));
  VectorStore store;
  const dibtool::Normalised n =
      dibtool::NormaliseInPlace(file.data(), file.size(), store);
  ASSERT_TRUE(n.ok) << n.reason;
  EXPECT_TRUE(n.unchanged);
  EXPECT_EQ(store.calls, 0);
}

}  // namespace
}  // namespace dib::test
