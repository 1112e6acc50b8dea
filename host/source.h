// source.h: the first two steps of an import: the input read once into a
// sealed copy, and the normaliser's verdict on it. What comes out is the
// packed DIB the module will read (the copy itself, or the normaliser's
// private one), with what was found and what was changed, in words.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "normalise.h"
#include "snapshot.h"

namespace dibtool {

struct Source {
  bool read = false;  // the snapshot was taken
  bool ok = false;
  std::string reason;  // why not, in words
  DibFacts facts;      // what the input is (also when refused, if known)
  std::vector<std::string> changes;
  std::vector<std::uint8_t> alpha;  // width * height, top row first
  SealedFile dib;                   // what the module reads
  FileId id;                        // the input file, for output checks
};

// TakeSnapshot, then Normalise; the input's copy is closed as soon as the
// normaliser has made its own.
Source PrepareSource(const std::string& path);

}  // namespace dibtool
