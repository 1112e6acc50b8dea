// file_record.h: the four operations on the host's FileRecord. Each takes
// the record's block handle, locks it for the length of the call and unlocks
// it before returning, and leaves its own outcome in the record's status.
#pragma once

#include <cstdint>

#include "common/status.h"
#include "hostio/kernel.h"

namespace dib::hostio {

// Open modes; every open is exclusive.
inline constexpr std::int16_t kModeRead = 1;
inline constexpr std::int16_t kModeWrite = 2;

// What a reader finds on entry. The record is closed when the low 16 bits of
// fileHandle are 0xFFFF (the readers' rule; FileClose compares all 32 bits
// with -1); unusable when it cannot be locked, so its handle is unknown.
enum class RecordState { kClosed, kOpen, kUnusable };
RecordState ProbeRecord(HGLOBAL record);

Status FileOpen(HGLOBAL record, std::int16_t mode);
Status FileSeek(HGLOBAL record, std::int32_t offset, std::int16_t origin);
Status FileClose(HGLOBAL record);

// One read, with both halves of its outcome: the status it left in the
// record and the number of bytes the platform delivered.
struct ReadResult {
  Status status;
  std::uint32_t delivered;
};
ReadResult FileReadBytes(HGLOBAL record, void* buffer, std::uint16_t count);

// The most one wide read asks for: below 2^31, which no count given to
// _lread may reach (the most a signed 32-bit count or result holds), and a
// page below that, the most Linux's read() moves in one call.
inline constexpr std::uint32_t kMaxWideRead = 0x7FFFF000u;

// The same read with a 32-bit count, at most kMaxWideRead (a larger count
// reads that many): the same status in the record, the same settling of a
// short, empty or failed read, only in fewer calls. For the rows; the
// header and the colour table go through FileRead.
ReadResult FileReadWide(HGLOBAL record, void* buffer, std::uint32_t count);

// The 16-bit form: the status when it is nonzero, otherwise the byte count.
std::uint16_t FileRead(HGLOBAL record, void* buffer, std::uint16_t count);

}  // namespace dib::hostio
