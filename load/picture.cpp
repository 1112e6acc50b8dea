// picture.cpp: ReadPicture, the steps of one import in their order.
#include "load/picture.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "load/head.h"
#include "load/import.h"
#include "load/record.h"
#include "load/source.h"

namespace dibload {

std::string OverLimit(const DibFacts& facts,
                      std::uint64_t maxPixels,
                      const char* raise) {
  const auto w =
      static_cast<std::uint64_t>(facts.width < 0 ? -facts.width : facts.width);
  const auto h = static_cast<std::uint64_t>(facts.height < 0 ? -facts.height
                                                             : facts.height);
  // Both sides are at most 32767 once the normaliser has taken the file.
  if (w * h <= maxPixels)
    return {};
  return "a " + std::to_string(w) + " x " + std::to_string(h) + " picture (" +
         std::to_string(w * h) + " pixels), more than the limit of " +
         std::to_string(maxPixels) + " pixels; raise the limit (" + raise +
         ") to read it";
}

ReadResult ReadPicture(const Module& module,
                       Snapshot snapshot,
                       std::uint64_t maxPixels,
                       LastStep last,
                       const char* raise) {
  ReadResult result;
  // A picture over the limit is refused before it is normalised, whose
  // work (an RLE file's decoding) follows the size the header claims; the
  // probe normalises all the same, to tell what the file is, and refuses
  // in the same words. Pictures the module cannot deliver at all are left
  // to the normaliser's words.
  std::string over;
  if (const Head head = ReadHead(snapshot.file.data(),
                                 std::min(snapshot.file.size(), kHeadBytes),
                                 snapshot.file.size());
      snapshot.ok && head.sized && head.width > 0 && head.width <= 32767 &&
      head.height >= -32767 && head.height <= 32767) {
    DibFacts claimed;
    claimed.width = head.width;
    claimed.height = head.height;
    over = OverLimit(claimed, maxPixels, raise);
  }
  if (!over.empty() && last == LastStep::kImport) {
    result.read = true;
    result.input = snapshot.id;
    result.code = DIB_LOAD_TOO_LARGE;
    result.reason = std::move(over);
    return result;
  }
  Source source = PrepareSource(std::move(snapshot));
  result.read = source.read;
  result.input = source.id;
  result.facts = std::move(source.facts);
  result.code = source.code;
  if (!over.empty()) {
    result.code = DIB_LOAD_TOO_LARGE;
    result.reason = std::move(over);
    return result;
  }
  if (!source.ok) {
    result.reason = std::move(source.reason);
    return result;
  }
  result.changes = std::move(source.changes);
  // The normaliser's facts, where the first bytes told no size.
  if (std::string limit = OverLimit(result.facts, maxPixels, raise);
      !limit.empty()) {
    result.code = DIB_LOAD_TOO_LARGE;
    result.reason = std::move(limit);
    return result;
  }
  const auto handed = ReadHandedHeader(source.dib);
  if (!handed) {
    result.code = DIB_LOAD_MODULE_FAILED;
    result.reason = "the copy for the module has no header";
    return result;
  }
  const dib::format::InfoHeader& header = *handed;
  result.xPelsPerMeter = header.xPelsPerMeter;
  result.yPelsPerMeter = header.yPelsPerMeter;

  Picture& picture = result.picture;
  {
    // The record holds its own handle on the sealed copy from the first
    // question to the last read.
    HeldRecord record(module.kernel, source.dib.path(), source.dib.data(),
                      source.dib.size());
    if (!record.ok()) {
      result.code = DIB_LOAD_UNREADABLE;
      result.reason = record.reason();
      return result;
    }
    const ModuleReport report = AskModule(module.exports, record.handle());
    const auto layout = SizeBuffers(header, report, source.dib.size());
    if (!layout) {
      result.code = layout.code();
      result.reason = layout.reason();
      return result;
    }
    result.delivered = layout->depth;
    if (last == LastStep::kProbe) {
      result.ok = true;
      return result;
    }
    // A picture with alpha becomes four bytes a pixel: room for them in
    // front of the rows, so that it is made in the module's buffer.
    Layout sized = *layout;
    const std::size_t rgba = 4 * static_cast<std::size_t>(sized.width) *
                             static_cast<std::size_t>(sized.height);
    if (!source.alpha.empty() && sized.fileBits == 24 &&
        rgba > sized.pixelBytes)
      sized.headroom = rgba - sized.pixelBytes;
    auto imported = Import(module.exports, record.handle(), sized);
    if (!imported) {
      result.code = imported.code();
      result.reason = imported.reason();
      return result;
    }
    picture = std::move(imported).value();
  }
  source.dib.Close();

  if (!source.alpha.empty()) {
    const std::size_t pixels = static_cast<std::size_t>(picture.width) *
                               static_cast<std::size_t>(picture.height);
    if (picture.fileBits != 24 || source.alpha.size() != pixels) {
      result.code = DIB_LOAD_MODULE_FAILED;
      result.reason = "the alpha channel does not fit the picture";
      return result;
    }
    picture.alpha = std::move(source.alpha);
  }
  result.ok = true;
  return result;
}

}  // namespace dibload
