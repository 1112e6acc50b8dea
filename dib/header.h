// header.h: the header step and the two questions a host asks first: is the
// file a DIB the module reads, and what are its width, height and depth.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/status.h"
#include "dib.h"

namespace dib::read {

inline constexpr std::size_t kHeaderBytes = 40;

// Rewinds and reads the first 40 bytes into header through the unpacker.
// Bytes a short file does not deliver read as zeros. Returns 40.
std::uint16_t ReadDibHeader(HGLOBAL record, BITMAPINFOHEADER* header);

// Ok when the file is a DIB the module reads, NotReadable when not,
// ProbeOpenFailed when the record is closed and fails to open.
Status GetBitmapValid(HGLOBAL record);

// Fills info and tests the compression against the depth.
Status GetBitmapInfo(HGLOBAL record, InfoRecord* info);

}  // namespace dib::read
