// import.cpp: asking the module, sizing the buffers, READBITMAP. The host
// sizes every buffer from the module's GETBITMAPINFO report and checks that
// report against the header it handed over; as the module reads a sealed
// copy through the record's own handle, READBITMAP reads that same header.
#include "load/import.h"

#include <algorithm>
#include <cstdlib>
#include <new>

#include "dibload.h"
#include "format/bytes.h"
#include "format/parse.h"

namespace dibload {
namespace {

using dib::format::CodedResult;
using dib::format::Fail;
using dib::format::RowBytes;

// The host's progress function. The module reports no progress of its own;
// the record needs a function all the same.
std::int32_t Progress(std::int32_t, std::int32_t) {
  return 0;
}

}  // namespace

std::string StatusWords(std::int32_t status) {
  if (status == DIB_OK)
    return DibStatusText(status);
  return std::string(DibStatusText(status)) + " (" + std::to_string(status) +
         ")";
}

dib::format::Result<dib::format::InfoHeader> ReadHandedHeader(
    const SealedFile& dib) {
  return dib::format::ParseInfoHeader(
      dib::format::Bytes{dib.data(), dib.size()});
}

ModuleReport AskModule(const Exports& module, HGLOBAL record) {
  ModuleReport report;
  report.valid = module.getBitmapValid(record);
  report.status = module.getBitmapInfo(record, &report.info);
  return report;
}

CodedResult<Layout> SizeBuffers(const dib::format::InfoHeader& header,
                                const ModuleReport& report,
                                std::size_t fileBytes) {
  if (report.valid != DIB_OK) {
    return Fail(DIB_LOAD_MODULE_FAILED,
                "the module refuses the packed copy: GETBITMAPVALID: " +
                    StatusWords(report.valid));
  }
  if (report.status != DIB_OK) {
    return Fail(DIB_LOAD_MODULE_FAILED,
                "GETBITMAPINFO: " + StatusWords(report.status));
  }
  const int bits = header.bitCount;
  // The module reads the table at offset 40, no table for 24 bits and the
  // rows as uncompressed and bottom-up, whatever the header says; a copy
  // that says otherwise would come out as another picture.
  if (header.size != 40 || header.compression != 0 || header.height <= 0 ||
      header.width <= 0 ||
      (bits != 1 && bits != 4 && bits != 8 && bits != 24) ||
      (bits == 24 && header.clrUsed != 0)) {
    return Fail(DIB_LOAD_MODULE_FAILED,
                "the copy for the module is not a plain packed DIB; not "
                "converted (please report this file)");
  }
  const InfoRecord& info = report.info;
  // The report holds the low 16 bits of the width and the height.
  if (info.width != header.width || info.height != header.height) {
    return Fail(DIB_LOAD_TOO_LARGE,
                std::to_string(header.width) + " x " +
                    std::to_string(header.height) +
                    " is larger than the module's 16-bit geometry (32767 x "
                    "32767)");
  }
  const int depth = bits == 4 ? 8 : bits;
  if (info.depth != depth) {
    return Fail(DIB_LOAD_MODULE_FAILED,
                "the module reports depth " + std::to_string(info.depth) +
                    (bits == 8 ? " for an " : " for a ") +
                    std::to_string(bits) + "-bit file");
  }
  const std::int64_t stride = RowBytes(depth, header.width);
  if (stride > 0xFFFF) {
    return Fail(DIB_LOAD_TOO_LARGE,
                "rows of " + std::to_string(stride) +
                    " bytes are longer than the module's 16-bit stride "
                    "(65535)");
  }
  std::int64_t table = 0;
  if (bits <= 8)
    table = header.clrUsed != 0 ? header.clrUsed : std::int64_t{1} << bits;
  const std::int64_t need =
      40 + 4 * table + RowBytes(bits, header.width) * header.height;
  if (static_cast<std::int64_t>(fileBytes) < need) {
    return Fail(DIB_LOAD_DAMAGED,
                "truncated: the file holds " + std::to_string(fileBytes) +
                    " bytes, its header needs " + std::to_string(need));
  }
  Layout layout;
  // Both equal the report's 16-bit fields by now.
  layout.width = static_cast<std::int32_t>(header.width);
  layout.height = static_cast<std::int32_t>(header.height);
  layout.fileBits = bits;
  layout.depth = depth;
  layout.stride = static_cast<std::size_t>(stride);
  // READBITMAP writes the whole table the header names; the picture uses
  // the first 2^bits entries.
  if (bits <= 8)
    layout.tableEntries = static_cast<std::size_t>(
        std::max<std::int64_t>(table, std::int64_t{1} << bits));
  layout.pixelBytes = static_cast<std::size_t>(stride) *
                      static_cast<std::size_t>(header.height);
  return layout;
}

CodedResult<Picture> Import(const Exports& module,
                            HGLOBAL record,
                            const Layout& layout) {
  Picture picture;
  // Zeroed pages arrive as the module first writes them, so the buffer
  // costs what the picture holds and no pass of its own.
  picture.pixels = NewPixels(layout.headroom + layout.pixelBytes);
  try {
    picture.colours.assign(layout.tableEntries, RGBQUAD{});
  } catch (const std::bad_alloc&) {
    picture.pixels.reset();
  }
  if (picture.pixels == nullptr)
    return Fail(DIB_LOAD_NO_MEMORY,
                "not enough memory for " + std::to_string(layout.width) +
                    " x " + std::to_string(layout.height) + " pixels");
  picture.width = layout.width;
  picture.height = layout.height;
  picture.fileBits = layout.fileBits;
  picture.stride = layout.stride;
  picture.origin = layout.headroom;

  ImageRecord image{};
  image.pixels = picture.pixels.get() + picture.origin;
  image.stride = static_cast<std::uint16_t>(layout.stride);
  image.colours = picture.colours.empty() ? nullptr : picture.colours.data();
  CallbackRecord callbacks{&Progress, 0};
  if (const std::int32_t s = module.readBitmap(record, &image, &callbacks);
      s != DIB_OK)
    return Fail(DIB_LOAD_MODULE_FAILED, "READBITMAP: " + StatusWords(s));
  // A 4-bit picture arrives one index a byte; anything above 15 is no
  // pixel of this file.
  if (layout.fileBits == 4) {
    for (std::int32_t y = 0; y < layout.height; ++y) {
      const std::uint8_t* row = picture.Row(y);
      for (std::int32_t x = 0; x < layout.width; ++x) {
        if (row[x] > 15)
          return Fail(DIB_LOAD_MODULE_FAILED, "READBITMAP delivered index " +
                                                  std::to_string(row[x]) +
                                                  " for a 4-bit image");
      }
    }
  }
  // Only the first 2^bits entries name pixels.
  if (picture.indexed())
    picture.colours.resize(std::size_t{1} << layout.fileBits);
  return picture;
}

}  // namespace dibload
