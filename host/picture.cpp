// picture.cpp: ReadPicture, the steps of one import in their order.
#include "picture.h"

#include <utility>

#include "import.h"
#include "record.h"
#include "source.h"

namespace dibtool {

// Runs one import from path to rows in memory: the source is prepared, its header read, the module
// questioned through a held record, the buffers sized, the rows imported and a separate alpha
// channel attached last. A step that fails returns at once, so read, input and facts, filled
// first, survive a refusal. ok turns true only at the probe's exit or at the very end.
ReadResult ReadPicture(const Exports& module,
                       const std::string& path,
                       LastStep last) {
  ReadResult result;
  Source source = PrepareSource(path);
  result.read = source.read;
  result.input = source.id;
  result.facts = std::move(source.facts);
  if (!source.ok) {
    result.reason = std::move(source.reason);
    return result;
  }
  result.changes = std::move(source.changes);
  HandedHeader header;
  if (!ReadHandedHeader(source.dib, &header)) {
    result.reason = "the copy for the module has no header";
    return result;
  }

  Picture& picture = result.picture;
  {
    // The record holds its own handle on the sealed copy from the first
    // question to the last read.
    HeldRecord record(source.dib.path());
    if (!record.ok()) {
      result.reason = record.reason();
      return result;
    }
    const ModuleReport report = AskModule(module, record.handle());
    Layout layout;
    if (!SizeBuffers(header, report, source.dib.size(), &layout,
                     &result.reason))
      return result;
    result.delivered = layout.depth;
    // A probe stops once the sizes are worked out: delivered is set, but picture has not been
    // through Import.
    if (last == LastStep::kProbe) {
      result.ok = true;
      return result;
    }
    if (!Import(module, record.handle(), layout, &picture, &result.reason))
      return result;
  }
  source.dib.Close();

  if (!source.alpha.empty()) {
    // Both sides are cast before multiplying, so the product is not computed as a signed int; a 3
    // by 2 picture needs 6 alpha values.
    const std::size_t pixels = static_cast<std::size_t>(picture.width) *
                               static_cast<std::size_t>(picture.height);
    if (picture.fileBits != 24 || source.alpha.size() != pixels) {
      result.reason = "the alpha channel does not fit the picture";
      return result;
    }
    picture.alpha = std::move(source.alpha);
  }
  result.ok = true;
  return result;
}

}  // namespace dibtool
