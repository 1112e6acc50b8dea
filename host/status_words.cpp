// status_words.cpp: one table, one line per status code of dib.h.
#include "status_words.h"

#include "dib.h"

namespace dibtool {
namespace {

// Maps a status code to a message by searching a constant table from the top. Success returns its
// words alone, a failure adds its number, and a code without an entry still gets a message with
// the number in it.
struct Entry {
  std::int32_t code;
  const char* words;
};

// A code added to dib.h needs a line here, or StatusWords reports it as unknown. The first match
// wins, so a repeated code would hide the later line.
constexpr Entry kTable[] = {
    {DIB_OK, "success"},
    {DIB_NOT_READABLE, "not a DIB the module reads"},
    {DIB_END_OF_FILE, "end of file"},
    {DIB_OPEN_FAILED, "the file failed to open"},
    {DIB_IO_FAILED, "a seek, a read or a close failed"},
    {DIB_BAD_IMAGE, "bad header pointer, rectangle, image size or stride"},
    {DIB_PROBE_OPEN_FAILED, "the module failed to open the file"},
    {DIB_FILL_OUT_OF_RANGE, "fill value outside 0..255"},
    {DIB_COMPRESSED, "the image is compressed"},
    {DIB_NO_MEMORY, "memory for a temporary buffer was refused"},
    {DIB_BAD_DEPTH, "a bit depth the operation does not handle"},
    {DIB_MISMATCH_8, "the compression does not fit an 8-bit image"},
    {DIB_MISMATCH_4, "the compression does not fit a 4-bit image"},
    {DIB_MISMATCH_OTHER, "the compression does not fit the image's depth"},
};

}  // namespace

std::string StatusWords(std::int32_t status) {
  for (const Entry& e : kTable) {
    if (e.code != status)
      continue;
    if (status == DIB_OK)
      return e.words;
    return std::string(e.words) + " (" + std::to_string(status) + ")";
  }
  return "unknown status " + std::to_string(status);
}

}  // namespace dibtool
