// source.cpp: snapshot, then normalise.
#include "source.h"

#include <utility>

namespace dibtool {

// Fills a Source step by step, so a refusal keeps what was learned before it: a failed snapshot
// leaves only the reason, a refused normalisation also read, id and facts.
Source PrepareSource(const std::string& path) {
  Source source;
  Snapshot snapshot = TakeSnapshot(path);
  if (!snapshot.ok) {
    source.reason = std::move(snapshot.reason);
    return source;
  }
  source.read = true;
  source.id = snapshot.id;
  Normalised n = Normalise(snapshot.file.data(), snapshot.file.size());
  source.facts = std::move(n.facts);
  if (!n.ok) {
    source.reason = std::move(n.reason);
    return source;
  }
  source.changes = std::move(n.changes);
  source.alpha = std::move(n.alpha);
  // An unchanged input hands on its own sealed file, so no second copy is made.
  if (n.unchanged) {
    source.dib = std::move(snapshot.file);
  } else {
    snapshot.file.Close();
    if (!SealBytes(n.dib, &source.dib, &source.reason))
      return source;
  }
  source.ok = true;
  return source;
}

}  // namespace dibtool
