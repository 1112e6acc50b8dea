// import.h: the module's side of an import, one step a function: ask it
// about the file (GETBITMAPVALID, GETBITMAPINFO), size the buffers from its
// answer and from the header handed to it, and read the pixels
// (READBITMAP) into them.
#pragma once

#include <cstdint>
#include <string>

#include "dib.h"
#include "format/header.h"
#include "format/result.h"
#include "load/module.h"
#include "load/pixels.h"
#include "load/snapshot.h"

namespace dibload {

// The header of the packed DIB handed to the module, as the host side
// parses every header; a failure when the copy holds none.
dib::format::Result<dib::format::InfoHeader> ReadHandedHeader(
    const SealedFile& dib);

struct ModuleReport {
  std::int32_t valid = DIB_NOT_READABLE;   // GETBITMAPVALID
  std::int32_t status = DIB_NOT_READABLE;  // GETBITMAPINFO
  InfoRecord info{};
};

ModuleReport AskModule(const Exports& module, HGLOBAL record);

// The buffers READBITMAP fills, sized from the module's report.
struct Layout {
  std::int32_t width = 0;
  std::int32_t height = 0;
  int fileBits = 0;
  int depth = 0;  // as reported: a 4-bit picture arrives as 8
  std::size_t stride = 0;
  std::size_t tableEntries = 0;
  std::size_t pixelBytes = 0;
  // Bytes allocated in front of the rows, for a wider picture made in the
  // same buffer afterwards (the RGBA of a picture with alpha).
  std::size_t headroom = 0;
};

// The layout of the buffers into which the module will deliver the
// header's picture, and nothing else, as its report gives their sizes; or
// why not, with its dib_code.
dib::format::CodedResult<Layout> SizeBuffers(
    const dib::format::InfoHeader& header,
    const ModuleReport& report,
    std::size_t fileBytes);

// The picture READBITMAP delivers into fresh buffers of the layout's
// sizes; or why not, as SizeBuffers.
dib::format::CodedResult<Picture> Import(const Exports& module,
                                         HGLOBAL record,
                                         const Layout& layout);

// "the file failed to open (-43)": a status in words with its number.
std::string StatusWords(std::int32_t status);

}  // namespace dibload
