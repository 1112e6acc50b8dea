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
#include "tests/support/huffman_encoder.h"

namespace dib::test {
namespace {

using shapes::Header;
using shapes::Join;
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

Bytes TopDown(const Sample& s) {
  Header h = shapes::HeaderFor(s);
  h.height = -h.height;
  return Join({shapes::InfoHeader(h),
               shapes::Table(s, samples::TableEntries(s)),
               s.bits == 24 ? shapes::DirectRows(s, 24, {}, true)
                            : shapes::IndexedRows(s, s.bits, true)});
}
Bytes Rle(const Sample& s) {
  Header h = shapes::HeaderFor(s);
  h.compression = s.bits == 8 ? 1 : 2;
  const Bytes stream = shapes::Rle(s, s.bits);
  h.sizeImage = static_cast<std::uint32_t>(stream.size());
  return Join({shapes::InfoHeader(h),
               shapes::Table(s, samples::TableEntries(s)), stream});
}
Bytes Fields(const Sample& s, int bits, std::uint32_t size) {
  const std::array<std::uint32_t, 4> masks =
      bits == 16 ? std::array<std::uint32_t, 4>{0xF800, 0x07E0, 0x001F, 0}
                 : std::array<std::uint32_t, 4>{0x00FF0000, 0x0000FF00,
                                                0x000000FF, 0xFF000000};
  Header h = shapes::HeaderFor(s, size);
  h.bitCount = static_cast<std::uint16_t>(bits);
  h.clrUsed = 0;
  h.compression = 3;
  h.masks = masks;
  return Join(
      {shapes::InfoHeader(h), shapes::Masks(masks, size == 40 ? 3 : 0),
       shapes::DirectRows(s, bits, masks, false, [](int x, int y, int, int) {
         return static_cast<std::uint8_t>(x * y);
       })});
}
Bytes Rle24(const Sample& s) {
  Header h = shapes::HeaderFor(s, 64);
  h.compression = 4;
  const Bytes stream = shapes::Rle24(s);
  h.sizeImage = static_cast<std::uint32_t>(stream.size());
  return Join({shapes::InfoHeader(h), stream});
}
Bytes Huffman(const Sample& s) {
  Header h = shapes::HeaderFor(s, 64);
  h.compression = 3;
  const Bytes rows = shapes::IndexedRows(s, 1);
  const Bytes stream = EncodeFax(
      rows.data(), static_cast<std::size_t>(shapes::RowBytes(1, s.width)),
      s.width, s.height);
  return Join({shapes::InfoHeader(h), shapes::Table(s, 2), stream});
}
Bytes Pixels64(const Sample& s) {
  Header h = shapes::HeaderFor(s);
  h.bitCount = 64;
  return Join({shapes::InfoHeader(h), shapes::Rows64(s)});
}

struct Case {
  const char* name;
  const char* sample;
  std::function<Bytes(const Sample&)> make;
};
const Case kCases[] = {
    {"top-down 8-bit rows", "checker-8.dib", TopDown},
    {"top-down 24-bit rows", "gradient-24.dib", TopDown},
    {"RLE8", "gradient-8.dib", Rle},
    {"RLE4", "palette-4.dib", Rle},
    {"16-bit 5-6-5 bit fields", "gradient-24.dib",
     [](const Sample& s) { return Fields(s, 16, 40); }},
    {"32-bit with alpha, V5 header", "checker-24.dib",
     [](const Sample& s) { return Fields(s, 32, 124); }},
    {"OS/2 RLE24", "gradient-24.dib", Rle24},
    {"OS/2 Huffman 1D", "checker-1.dib", Huffman},
    {"64-bit pixels", "gradient-24.dib", Pixels64},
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
