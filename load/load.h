// load.h: the library's C++ side, for hosts of the project that link it
// whole (dibtool): one import with everything it found along the way, the
// picture in the form dibload.h hands over, and the module's own answers
// for a file as it stands.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "dibload.h"
#include "load/import.h"
#include "load/module.h"
#include "load/picture.h"
#include "load/snapshot.h"
#include "load/source.h"
#include "load/words.h"

namespace dibload {

// The picture of dib_picture: top-down rows, one byte an index, RGB or
// RGBA bytes.
struct Image {
  std::int32_t width = 0;
  std::int32_t height = 0;
  int kind = 0;        // a dib_kind
  int packedBits = 0;  // 1, 4, 8 or 24: the depth the module read
  PixelBuffer pixels;
  std::size_t stride = 0;
  // The entries the module delivered, 2^packedBits when indexed, of which
  // the first paletteSize are meaningful (every index is below it).
  std::uint32_t paletteSize = 0;
  std::uint8_t palette[256][3] = {};
};

struct Loaded {
  bool read = false;  // the input was read
  bool ok = false;    // it converts (at the probe: it would)
  int code = DIB_LOAD_UNREADABLE;
  std::string reason;  // why not, in words
  DibFacts facts;
  std::vector<std::string> changes;
  int delivered = 0;  // the depth the module delivers: 1, 8 or 24
  std::int32_t xPelsPerMeter = 0;
  std::int32_t yPelsPerMeter = 0;
  FileId input;
  Image image;  // after an import only
};

// One import of a snapshot, or its probe (LastStep::kProbe): everything
// but the pixels.
// A picture of more than maxPixels pixels is refused in words that name
// `raise`, how the caller raises the limit.
Loaded Load(const Module& module,
            Snapshot snapshot,
            std::uint64_t maxPixels,
            LastStep last = LastStep::kImport,
            const char* raise = kRaiseMaxPixels);

// The module's answers for the snapshot as it is, not normalised.
struct ModuleAnswers {
  bool ok = false;  // asked (else reason says why not)
  std::string reason;
  std::int32_t valid = DIB_NOT_READABLE;   // GETBITMAPVALID
  std::int32_t status = DIB_NOT_READABLE;  // GETBITMAPINFO
  InfoRecord info{};
};
ModuleAnswers AskModuleAbout(const Module& module, const Snapshot& snapshot);

// "a; b; c"
std::string JoinChanges(const std::vector<std::string>& changes);

}  // namespace dibload
