// normalise.cpp: from whatever the user has to the one shape the module
// reads. The plan (plan.h) decides from the headers what the file is and
// where its parts lie, refusing in words what is not decoded; one decoder
// a pixel path then hands the pixels over unchanged when the module reads
// them as they are, or copies, reorders, widens or decodes them into a new
// 40-byte BI_RGB bottom-up DIB. Nothing is allocated before the file has
// shown the bytes the header claims (or, for RLE, enough data for them).
#include "normalise/normalise.h"

#include <new>
#include <stdexcept>

#include "format/bytes.h"
#include "normalise/bitfields.h"
#include "normalise/embedded.h"
#include "normalise/plan.h"
#include "normalise/rle.h"
#include "normalise/rows.h"

namespace dibtool {
namespace {

using normalise::Pixels;
using normalise::Plan;

void Refuse(Normalised& out, std::string reason) {
  out.ok = false;
  out.reason = std::move(reason);
  out.facts.bitsDelivered = 0;
  out.changes.clear();
  out.dib.clear();
  out.alpha.clear();
}

dib::format::Result<dib::format::Done> Decode(const Plan& plan,
                                              Normalised& out,
                                              bool inPlace) {
  switch (plan.pixels) {
    case Pixels::kRle:
      return normalise::DecodeRlePicture(plan, out);
    case Pixels::kFields:
      return normalise::DecodeFields(plan, out);
    case Pixels::kRle24:
      return normalise::DecodeRle24Picture(plan, out);
    case Pixels::kHuffman:
      return normalise::DecodeHuffmanPicture(plan, out);
    case Pixels::kPixels64:
      return normalise::DecodePixels64(plan, out);
    case Pixels::kEmbedded:
      return normalise::RefuseEmbedded(plan, out);
    case Pixels::kIndexed:
    case Pixels::kRgb24:
      break;
  }
  return normalise::DecodeRows(plan, out, inPlace);
}

void Run(dib::format::Bytes file,
         Normalised& out,
         bool inPlace,
         DibStore* store) {
  auto plan = normalise::MakePlan(file, out.facts);
  if (!plan)
    return Refuse(out, plan.reason());
  plan.value().store = store;
  if (auto decoded = Decode(*plan, out, inPlace); !decoded)
    return Refuse(out, decoded.reason());
  // The plan's own notes come before the decoder's: the container and the
  // header (none for a file handed over unchanged from its start), then
  // the table.
  std::vector<std::string> first;
  if (!out.unchanged || out.dibOffset != 0)
    first = normalise::HeaderNotes(*plan);
  for (std::string& note : normalise::TableNotes(*plan))
    first.push_back(std::move(note));
  out.changes.insert(out.changes.begin(), first.begin(), first.end());
  out.ok = true;
}

Normalised NormaliseWith(const std::uint8_t* data,
                         std::size_t size,
                         bool inPlace,
                         DibStore* store = nullptr) {
  Normalised out;
  const dib::format::Bytes file{data, data == nullptr ? 0 : size};
  bool memory = true;
  try {
    Run(file, out, inPlace, store);
  } catch (const std::bad_alloc&) {
    memory = false;
  } catch (const std::length_error&) {
    memory = false;
  }
  if (!memory) {
    const DibFacts facts = out.facts;
    out = Normalised{};
    out.facts = facts;
    out.facts.bitsDelivered = 0;
    out.reason = "not enough memory for the converted copy of the picture";
  }
  return out;
}

}  // namespace

Normalised Normalise(const std::uint8_t* data, std::size_t size) {
  return NormaliseWith(data, size, false);
}

Normalised NormaliseInPlace(const std::uint8_t* data, std::size_t size) {
  return NormaliseWith(data, size, true);
}

Normalised NormaliseInPlace(const std::uint8_t* data,
                            std::size_t size,
                            DibStore& store) {
  return NormaliseWith(data, size, true, &store);
}

}  // namespace dibtool
