// embedded.h: a JPEG or PNG image that a Windows header's compression 4
// or 5 puts in place of the rows. The normaliser decodes neither; it finds
// where the stream lies and checks its start, so that a host that reads
// the format can take it over: a PNG stream starts with PNG's signature
// and an IHDR chunk whose width and height are the header's, and its
// chunks reach IEND inside the file; a JPEG stream starts with the
// start-of-image marker.
#pragma once

#include <cstdint>

#include "format/result.h"
#include "normalise/facts.h"
#include "normalise/plan.h"

namespace dibtool::normalise {

struct EmbeddedStream {
  bool jpeg = false;         // else PNG
  std::uint64_t offset = 0;  // from the start of the file
  std::uint64_t bytes = 0;   // a PNG's through its IEND chunk
};

// Where the plan's stream lies, or a refusal in words of what is wrong
// with it.
dib::format::Result<EmbeddedStream> LocateEmbedded(const Plan& plan);

// The refusal of the plan's stream: what it is and where, or what is
// wrong with it. Fills out.facts.
dib::format::Result<dib::format::Done> RefuseEmbedded(const Plan& plan,
                                                      Normalised& out);

}  // namespace dibtool::normalise
