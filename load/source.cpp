// source.cpp: snapshot, then normalise.
#include "load/source.h"

#include <utility>

#include "normalise/embedded.h"
#include "normalise/plan.h"

namespace dibload {
namespace {

bool Says(const std::string& reason, const char* words) {
  return reason.find(words) != std::string::npos;
}

}  // namespace

// The normaliser refuses in words only; they and what it found tell the
// kinds apart: a file short of what its header promises, a picture over
// the module's sizes, a shape it does not decode, no header read at all
// (another format, an empty file, a header size no DIB version has); the
// rest is a header whose fields do not add up.
int RefusalCode(const DibFacts& facts, const std::string& reason) {
  if (Says(reason, "not enough memory"))
    return DIB_LOAD_NO_MEMORY;
  if (facts.truncated || Says(reason, "damaged") || Says(reason, "cut short") ||
      Says(reason, "ends inside"))
    return DIB_LOAD_DAMAGED;
  if (Says(reason, "larger than the") || Says(reason, "longer than the"))
    return DIB_LOAD_TOO_LARGE;
  if (Says(reason, "does not decode") || Says(reason, "does not read"))
    return DIB_LOAD_REFUSED;
  if (facts.width == 0 && facts.height == 0 && facts.bitsStored == 0)
    return DIB_LOAD_NOT_DIB;
  return DIB_LOAD_DAMAGED;
}

ImageStream FindImageStream(const Snapshot& snapshot) {
  ImageStream s;
  if (!snapshot.ok)
    return s;
  const dib::format::Bytes file{snapshot.file.data(), snapshot.file.size()};
  auto plan = dibtool::normalise::MakePlan(file, s.facts);
  if (!plan || plan->pixels != dibtool::normalise::Pixels::kEmbedded)
    return s;
  auto located = dibtool::normalise::LocateEmbedded(*plan);
  if (!located)
    return s;
  s.found = true;
  s.jpeg = located->jpeg;
  s.data = file.data + located->offset;
  s.size = static_cast<std::size_t>(located->bytes);
  s.width = plan->h.width;
  s.rows = plan->rows();
  s.xPelsPerMeter = plan->h.xPelsPerMeter;
  s.yPelsPerMeter = plan->h.yPelsPerMeter;
  return s;
}

Source PrepareSource(Snapshot snapshot) {
  Source source;
  if (!snapshot.ok) {
    source.code = snapshot.code;
    source.reason = std::move(snapshot.reason);
    return source;
  }
  source.read = true;
  source.id = snapshot.id;
  // A converted copy goes straight into a private file of its own.
  CopyStore store;
  dibtool::Normalised n = dibtool::NormaliseInPlace(
      snapshot.file.data(), snapshot.file.size(), store);
  source.facts = std::move(n.facts);
  if (!n.ok && !store.failure().empty()) {
    source.code = DIB_LOAD_NO_MEMORY;
    source.reason = store.failure();
    return source;
  }
  if (!n.ok) {
    source.code = RefusalCode(source.facts, n.reason);
    source.reason = std::move(n.reason);
    return source;
  }
  source.changes = std::move(n.changes);
  source.alpha = std::move(n.alpha);
  if (n.unchanged && n.dibOffset == snapshot.file.prefix()) {
    // The copy holds the packed DIB from its first byte.
    source.dib = std::move(snapshot.file);
    source.dib.DropPrefix();
  } else {
    // The packed DIB behind the file header copied, or the normaliser's
    // copy sealed once the input's copy is closed.
    auto sealed = [&n, &snapshot, &store] {
      if (n.unchanged) {
        const auto offset = static_cast<std::size_t>(n.dibOffset);
        return SealBytes(snapshot.file.data() + offset,
                         snapshot.file.size() - offset);
      }
      snapshot.file.Close();
      return store.Seal();
    }();
    snapshot.file.Close();
    if (!sealed) {
      source.code = DIB_LOAD_NO_MEMORY;
      source.reason = sealed.reason();
      return source;
    }
    source.dib = std::move(sealed).value();
  }
  source.ok = true;
  return source;
}

}  // namespace dibload
