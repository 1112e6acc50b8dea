// source.h: the first two steps of an import: the input read once into a
// sealed copy, and the normaliser's verdict on it. What comes out is the
// packed DIB the module will read (the copy itself, or the normaliser's
// private one), with what was found and what was changed, in words.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "dibload.h"
#include "load/snapshot.h"
#include "normalise/normalise.h"

namespace dibload {

using dibtool::DibFacts;

struct Source {
  bool read = false;  // the snapshot was taken
  bool ok = false;
  int code = DIB_LOAD_UNREADABLE;  // the dib_code of why not, when !ok
  std::string reason;              // why not, in words
  DibFacts facts;  // what the input is (also when refused, if known)
  std::vector<std::string> changes;
  std::vector<std::uint8_t> alpha;  // width * height, top row first
  SealedFile dib;                   // what the module reads
  FileId id;                        // the input file, for output checks
};

// Normalise the snapshot; its copy is closed as soon as the normaliser has
// made its own.
Source PrepareSource(Snapshot snapshot);

// A JPEG or PNG image that a BMP holds in place of its rows (compression 4
// or 5 in a Windows header), its start checked by the normaliser: where it
// lies in the snapshot, with the header's size and resolution. found is
// false for every other file and for a stream whose checks fail (a load
// refuses that one in words). The library decodes neither; a host that
// reads the format takes the stream over.
struct ImageStream {
  bool found = false;
  bool jpeg = false;  // else PNG
  const std::uint8_t* data = nullptr;
  std::size_t size = 0;
  std::int64_t width = 0;
  std::int64_t rows = 0;
  std::int32_t xPelsPerMeter = 0;
  std::int32_t yPelsPerMeter = 0;
  DibFacts facts;  // what the headers say
};
ImageStream FindImageStream(const Snapshot& snapshot);

// The dib_code of a refusal of the normaliser's, from what it found.
int RefusalCode(const DibFacts& facts, const std::string& reason);

}  // namespace dibload
