// source.cpp: snapshot, then normalise.
#include "source.h"

#include <utility>

namespace dibload {
namespace {

bool Says(const std::string& reason, const char* words) {
  return reason.find(words) != std::string::npos;
}

}  // namespace

// The normaliser refuses in words only; what it found tells the kinds
// apart: no info header read means no DIB at all, a damaged or short file
// says so, a picture over the module's sizes is too large, and the rest is
// a shape that is not read.
int RefusalCode(const DibFacts& facts, const std::string& reason) {
  if (Says(reason, "not enough memory"))
    return DIB_LOAD_NO_MEMORY;
  if (Says(reason, "damaged") || Says(reason, "cut short") ||
      Says(reason, "rows missing") || Says(reason, "ends inside") ||
      Says(reason, "truncated") || facts.truncated)
    return DIB_LOAD_DAMAGED;
  if (facts.headerName.empty() || facts.headerBytes == 0)
    return DIB_LOAD_NOT_DIB;
  if (Says(reason, "larger than") || Says(reason, "longer than"))
    return DIB_LOAD_TOO_LARGE;
  if (Says(reason, "width 0") || Says(reason, "height 0"))
    return DIB_LOAD_DAMAGED;
  return DIB_LOAD_REFUSED;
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
  dibtool::Normalised n =
      dibtool::Normalise(snapshot.file.data(), snapshot.file.size());
  source.facts = std::move(n.facts);
  if (!n.ok) {
    source.code = RefusalCode(source.facts, n.reason);
    source.reason = std::move(n.reason);
    return source;
  }
  source.changes = std::move(n.changes);
  source.alpha = std::move(n.alpha);
  if (n.unchanged) {
    source.dib = std::move(snapshot.file);
  } else {
    snapshot.file.Close();
    if (!SealBytes(n.dib, &source.dib, &source.reason)) {
      source.code = DIB_LOAD_NO_MEMORY;
      return source;
    }
  }
  source.ok = true;
  return source;
}

}  // namespace dibload
