// picture.h: ReadPicture, the steps of one import in their order, and
// what it gives back: the picture as the module delivered it (pixels.h)
// with everything found on the way.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "dib.h"
#include "load/module.h"
#include "load/pixels.h"
#include "load/snapshot.h"
#include "normalise/normalise.h"

namespace dibload {

using dibtool::DibFacts;

struct ReadResult {
  bool read = false;  // the input was read (else reason says why not)
  bool ok = false;    // it converts (else reason says why not)
  int code = DIB_LOAD_UNREADABLE;  // the dib_code of why not, when !ok
  std::string reason;              // in words
  DibFacts facts;  // what the input is, as far as it was understood
  std::vector<std::string> changes;  // what normalising did, in words
  int delivered = 0;               // the depth the module delivers: 1, 8 or 24
  std::int32_t xPelsPerMeter = 0;  // the resolution, once the file converts
  std::int32_t yPelsPerMeter = 0;
  Picture picture;  // after the import step only
  FileId input;     // the file read, to refuse writing over it
};

enum class LastStep { kProbe, kImport };

// How a caller of the C functions raises the pixel limit.
inline constexpr char kRaiseMaxPixels[] = "max_pixels";

// One import, step by step: normalise the snapshot, hold, probe, size the
// buffers and, unless told to stop after the probe, import. A picture of
// more than maxPixels pixels is refused before its buffers are made. The
// sealed copies are closed before this returns, so the pixel buffer is all
// it holds.
// `raise` names, in the refusal's words, how the caller raises the limit.
ReadResult ReadPicture(const Module& module,
                       Snapshot snapshot,
                       std::uint64_t maxPixels,
                       LastStep last = LastStep::kImport,
                       const char* raise = kRaiseMaxPixels);

// The refusal of a picture over the limit, in words; empty when within.
std::string OverLimit(const DibFacts& facts,
                      std::uint64_t maxPixels,
                      const char* raise = kRaiseMaxPixels);

}  // namespace dibload
