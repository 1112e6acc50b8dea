// output.cpp: the packed DIB's buffer and header, and a shared note.
#include "normalise/output.h"

#include <new>

#include "format/words.h"

namespace dibtool::normalise {

std::uint8_t* NewDib(const Plan& plan,
                     const dib::format::PackedLayout& layout,
                     Normalised& out) {
  const auto bytes = static_cast<std::size_t>(layout.size());
  std::uint8_t* dib = nullptr;
  if (plan.store != nullptr) {
    // With a store the packed copy lives in its buffer and out.dib stays empty, so callers write
    // through the returned pointer and never through out.dib.
    dib = plan.store->Buffer(bytes);
    if (dib == nullptr)
      throw std::bad_alloc();
  } else {
    // The zeros matter: palette entries the file lacks and pixels a run skips are never written,
    // and must read as black or index 0.
    out.dib.assign(bytes, 0);
    dib = out.dib.data();
  }
  dib::format::WritePackedHeader(layout, plan.h.xPelsPerMeter,
                                 plan.h.yPelsPerMeter, dib);
  // The layout may have more entries than the file: with 16 stored of 256, CopyPalette fills 16
  // and leaves 240 as they were.
  if (plan.indexed()) {
    CopyPalette(plan.dib, plan.table, layout.entries,
                dib + dib::format::kInfoHeaderBytes);
  }
  return dib;
}

void NoteIndicesPast(const Plan& plan,
                     std::uint64_t past,
                     std::vector<std::string>& notes) {
  using dib::format::Count;
  if (past > 0)
    notes.push_back(Count(past, "pixel indexes", "pixels index") +
                    " past the colour table's " +
                    Count(plan.colours, "entry", "entries") +
                    "; shown as black");
}

}  // namespace dibtool::normalise
