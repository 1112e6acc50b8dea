// file_record.cpp: FileOpen, FileSeek, FileRead and FileClose on the host's
// FileRecord. Each locks the record for the call and unlocks it before it
// returns, so the record's lock count is unchanged; each writes its own
// outcome into the record's status. The record's fields are reached by
// offset through memcpy: the block holds them unaligned, and the record's
// length, the host's 20 bytes and the path are never written.
//
// The bound of every access is the block's own size as the kernel counts it
// (GlobalSize), never the length prefix, which is the host's. Counted from
// the block's first byte, fileHandle and status end at byte 10 and the path
// starts at byte 30, so:
//   - every operation, and the readers' look at fileHandle, needs a block
//     of at least 10 bytes (a record open on entry needs no path);
//   - FileOpen needs, besides, a NUL among the bytes from 30 to the end of
//     the block, so at least 31 bytes.
// A record that falls short is treated as one that cannot be locked: the
// operation fails before it reads or writes any field.
#include "hostio/file_record.h"

#include <cstring>

#include "common/narrow.h"
#include "common/records.h"
#include "hostio/block.h"

namespace dib::hostio {
namespace {

// Open flags: every open is exclusive.
constexpr std::int32_t kOpenRead = OF_SHARE_EXCLUSIVE | OF_READ;
constexpr std::int32_t kOpenWrite = OF_SHARE_EXCLUSIVE | OF_WRITE;
constexpr std::int32_t kOpenReadWrite = OF_SHARE_EXCLUSIVE | OF_READWRITE;

constexpr std::int32_t kClosedHandle = -1;
constexpr std::uint32_t kReadError = 0xFFFFFFFFu;

// What an operation reads or writes of the record besides fileHandle and
// status, which every operation needs.
enum class Reach { kFields, kFieldsAndPath };

constexpr std::size_t kFieldsEnd = kStatusField + sizeof(std::int16_t);

// The locked data of a record for the length of one operation; not locked
// when the block cannot hold what the operation reaches.
//
// Choice: an operation on a record that cannot be locked, or is too short
// for what it reaches, fails before it reads or writes any field, with
// refusal(): FileOpen with -43 (and _lopen never sees the path), the others
// with -50, as a failed seek, read or close (no handle can be read).
class LockedRecord {
 public:
  explicit LockedRecord(HGLOBAL record, Reach reach = Reach::kFields)
      : record_(record),
        refusal_(reach == Reach::kFieldsAndPath ? Status::OpenFailed
                                                : Status::IoFailed) {
    const std::size_t bytes = BlockDataBytes(record);
    if (bytes < kFieldsEnd)
      return;
    data_ = BlockLock(record);
    if (data_ == nullptr || reach != Reach::kFieldsAndPath)
      return;
    // The path must end inside the block: _lopen reads up to its NUL.
    if (bytes <= kPathField ||
        std::memchr(data_ + kPathField, 0, bytes - kPathField) == nullptr) {
      static_cast<void>(BlockUnlock(record_));
      data_ = nullptr;
    }
  }
  LockedRecord(const LockedRecord&) = delete;
  LockedRecord& operator=(const LockedRecord&) = delete;
  ~LockedRecord() {
    if (data_ != nullptr)
      static_cast<void>(BlockUnlock(record_));
  }

  bool locked() const { return data_ != nullptr; }
  Status refusal() const { return refusal_; }

  std::int32_t handle() const {
    std::int32_t h;
    std::memcpy(&h, data_ + kHandleField, sizeof h);
    return h;
  }
  void setHandle(std::int32_t h) {
    std::memcpy(data_ + kHandleField, &h, sizeof h);
  }
  void setStatus(Status s) {
    const std::int16_t v = ToHost16(s);
    std::memcpy(data_ + kStatusField, &v, sizeof v);
  }
  const char* path() const {
    return reinterpret_cast<const char*>(data_ + kPathField);
  }

 private:
  HGLOBAL record_;
  Status refusal_;
  std::uint8_t* data_ = nullptr;
};

}  // namespace

RecordState ProbeRecord(HGLOBAL record) {
  const LockedRecord locked(record);
  // Choice: a record that cannot be locked, or whose block is too short for
  // fileHandle and status, is neither open nor closed; the readers then fail
  // as for an open failure and touch nothing, so a handle the host holds in
  // it is never overwritten.
  if (!locked.locked())
    return RecordState::kUnusable;
  return Low16(locked.handle()) == 0xFFFFu ? RecordState::kClosed
                                           : RecordState::kOpen;
}

Status FileOpen(HGLOBAL record, std::int16_t mode) {
  const std::int32_t flags = mode == kModeRead    ? kOpenRead
                             : mode == kModeWrite ? kOpenWrite
                                                  : kOpenReadWrite;
  LockedRecord locked(record, Reach::kFieldsAndPath);
  if (!locked.locked())
    return locked.refusal();
  locked.setStatus(Status::Ok);
  const HFILE file = _lopen(locked.path(), flags);
  locked.setHandle(file);
  if (file == HFILE_ERROR) {
    locked.setStatus(Status::OpenFailed);
    return Status::OpenFailed;
  }
  return Status::Ok;
}

Status FileSeek(HGLOBAL record, std::int32_t offset, std::int16_t origin) {
  LockedRecord locked(record);
  if (!locked.locked())
    return locked.refusal();
  locked.setStatus(Status::Ok);
  // The handle goes to the platform whatever it holds, -1 included.
  if (_llseek(locked.handle(), offset, origin) == HFILE_ERROR) {
    locked.setStatus(Status::IoFailed);
    return Status::IoFailed;
  }
  return Status::Ok;
}

namespace {

// One _lread of count bytes into buffer, settled into a status and the
// bytes delivered; the status is left in the record.
ReadResult ReadOnce(HGLOBAL record, void* buffer, std::uint32_t count) {
  LockedRecord locked(record);
  if (!locked.locked())
    return {locked.refusal(), 0};
  locked.setStatus(Status::Ok);
  const std::uint32_t got = _lread(locked.handle(), buffer, count);
  if (got == kReadError) {
    locked.setStatus(Status::IoFailed);
    return {Status::IoFailed, 0};
  }
  // Choice: a platform that claims more bytes than were asked for is taken
  // at the count, so no caller sizes anything from the excess.
  const std::uint32_t delivered = got > count ? count : got;
  // No bytes for a nonzero count is the end of the file; a short read that
  // delivered something is no failure.
  if (delivered == 0 && count != 0) {
    locked.setStatus(Status::EndOfFile);
    return {Status::EndOfFile, 0};
  }
  return {Status::Ok, delivered};
}

}  // namespace

ReadResult FileReadBytes(HGLOBAL record, void* buffer, std::uint16_t count) {
  return ReadOnce(record, buffer, count);
}

ReadResult FileReadWide(HGLOBAL record, void* buffer, std::uint32_t count) {
  return ReadOnce(record, buffer, count < kMaxWideRead ? count : kMaxWideRead);
}

std::uint16_t FileRead(HGLOBAL record, void* buffer, std::uint16_t count) {
  const ReadResult r = FileReadBytes(record, buffer, count);
  if (r.status != Status::Ok)
    return Low16(ToHost16(r.status));
  return Low16(r.delivered);
}

Status FileClose(HGLOBAL record) {
  LockedRecord locked(record);
  if (!locked.locked())
    return locked.refusal();
  locked.setStatus(Status::Ok);
  const std::int32_t file = locked.handle();
  if (file == kClosedHandle)
    return Status::Ok;
  if (_lclose(file) != 0) {
    // The handle stays: the record still counts as open.
    locked.setStatus(Status::IoFailed);
    return Status::IoFailed;
  }
  locked.setHandle(kClosedHandle);
  return Status::Ok;
}

}  // namespace dib::hostio
