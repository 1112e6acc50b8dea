// info.cpp: dibtool info. In words, one line per file: what it is and what
// converting it will do, or why it will not convert; as tab-separated rows
// for scripts, or as JSON Lines; or as the module itself answers for the file
// as it stands, for those who debug a host.
#include <cstdint>
#include <cstdio>

#include "host/commands.h"
#include "host/describe.h"
#include "host/messages.h"
#include "jpeg/jpeg_dib.h"

namespace dibtool {
namespace {

// The module's own answers for the file as it is, without normalising.
bool ModuleLine(const dibload::Module& module, const std::string& path) {
  const dibload::Snapshot snapshot = dibload::TakeSnapshot(path);
  if (!snapshot.ok) {
    Complain(path, snapshot.reason);
    return false;
  }
  const dibload::ModuleAnswers r = dibload::AskModuleAbout(module, snapshot);
  if (!r.ok) {
    Complain(path, r.reason);
    return false;
  }
  using dibload::StatusWords;
  const std::string verdict =
      r.valid == DIB_OK
          ? "valid"
          : "not valid (GETBITMAPVALID: " + StatusWords(r.valid) + ")";
  std::printf("%s: %s, width %d, height %d, depth %d, GETBITMAPINFO: %s\n",
              DisplayName(path).c_str(), verdict.c_str(), r.info.width,
              r.info.height, r.info.depth, StatusWords(r.status).c_str());
  return r.valid == DIB_OK && r.status == DIB_OK;
}

// A JPEG or PNG image in place of the rows, as topng takes it: the PNG
// written out as it stands (its start checked), the JPEG decoded to
// 24-bit, as the probe decodes RLE to learn whether it is whole.
dibload::Loaded StreamFacts(const dibload::ImageStream& stream) {
  dibload::Loaded r;
  r.read = true;
  r.facts = stream.facts;
  r.xPelsPerMeter = stream.xPelsPerMeter;
  r.yPelsPerMeter = stream.yPelsPerMeter;
  if (stream.jpeg) {
    const jpeg::JpegDib j = jpeg::DecodeJpegToDib(
        stream.data, stream.size, stream.width, stream.rows,
        stream.xPelsPerMeter, stream.yPelsPerMeter);
    r.facts.truncated = j.truncated;
    if (!j.ok) {
      r.code = DIB_LOAD_DAMAGED;
      r.reason = j.reason;
      return r;
    }
    r.changes = j.changes;
    r.delivered = 24;
  } else {
    r.changes.push_back(PngStreamChange(stream.size));
  }
  r.ok = true;
  r.code = DIB_LOAD_OK;
  return r;
}

}  // namespace

int Info(const dibload::Module& module,
         const std::vector<std::string>& files,
         InfoFormat format,
         std::uint64_t maxPixels) {
  int exitCode = kExitOk;
  if (format == InfoFormat::kTsv)
    std::printf("%s\n", TsvHeader().c_str());
  for (const std::string& path : files) {
    if (format == InfoFormat::kModule) {
      if (!ModuleLine(module, path))
        exitCode = kExitFileFailed;
      continue;
    }
    // PE files, icons and cursors are listed in words.
    if (bool read = true;
        format == InfoFormat::kWords && ResourceInfo(path, &read)) {
      if (!read)
        exitCode = kExitFileFailed;
      continue;
    }
    // A picture over the limit is described, and said not to convert. A
    // JPEG or PNG in place of the rows, which the library refuses, is
    // read whole and described as topng takes it.
    dibload::Loaded r = dibload::Load(
        module, dibload::TakeSnapshot(path, dibload::Extent::kHeaders),
        maxPixels, dibload::LastStep::kProbe, kRaiseMaxPixels);
    if (!r.ok && r.reason.find("inside the DIB, which this reader does not "
                               "decode") != std::string::npos) {
      const dibload::Snapshot whole = dibload::TakeSnapshot(path);
      if (const dibload::ImageStream stream = dibload::FindImageStream(whole);
          stream.found)
        r = StreamFacts(stream);
    }
    if (!r.ok)
      exitCode = kExitFileFailed;
    if (format == InfoFormat::kTsv || format == InfoFormat::kJson) {
      std::printf("%s\n", (format == InfoFormat::kTsv ? TsvRow(path, r)
                                                      : JsonRow(path, r))
                              .c_str());
      if (!r.read)
        Complain(path, r.reason);
    } else if (!r.read) {
      Complain(path, r.reason);
    } else if (!r.ok) {
      std::printf("%s: not converted: %s\n", DisplayName(path).c_str(),
                  r.reason.c_str());
    } else {
      std::printf("%s: %s\n", DisplayName(path).c_str(),
                  DescribeConvertible(r).c_str());
    }
  }
  return exitCode;
}

}  // namespace dibtool
