// output.cpp: the packed DIB's buffer and header, and a shared note.
#include "normalise/output.h"

#include "format/words.h"

namespace dibtool::normalise {

std::vector<std::uint8_t> NewDib(const Plan& plan,
                                 const dib::format::PackedLayout& layout) {
  std::vector<std::uint8_t> dib(static_cast<std::size_t>(layout.size()));
  dib::format::WritePackedHeader(layout, plan.h.xPelsPerMeter,
                                 plan.h.yPelsPerMeter, dib.data());
  if (plan.indexed()) {
    CopyPalette(plan.dib, plan.table, layout.entries,
                dib.data() + dib::format::kInfoHeaderBytes);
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
