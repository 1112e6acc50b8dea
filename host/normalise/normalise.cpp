// normalise.cpp: the entry point; until the readers land, every file is
// refused, so no host can take an unchecked file for a converted one.
#include "normalise.h"

namespace dibtool {

Normalised Normalise(const std::uint8_t* /*data*/, std::size_t /*size*/) {
  Normalised result;
  result.facts.container = "unknown data";
  result.reason = "this dibtool cannot normalise files yet";
  return result;
}

}  // namespace dibtool
