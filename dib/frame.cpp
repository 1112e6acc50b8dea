// frame.cpp: the reading frame. The decision whether this call opens the
// file is taken once, on entry, and the same decision closes it at the end:
// a file the host left open stays open (rewound to 0), one it left closed is
// closed again.
#include "dib/frame.h"

#include "hostio/file_record.h"

namespace dib::read {

ReadingFrame::ReadingFrame(HGLOBAL record)
    : record_(record), onEntry_(hostio::ProbeRecord(record)) {}

Status ReadingFrame::Open() {
  if (onEntry_ == hostio::RecordState::kUnusable)
    return Status::OpenFailed;
  if (onEntry_ == hostio::RecordState::kOpen)
    return Status::Ok;
  const Status s = hostio::FileOpen(record_, hostio::kModeRead);
  opened_ = s == Status::Ok;
  return s;
}

void ReadingFrame::Rewind() {
  // The readers act only on the open's and the close's results; a failed
  // rewind shows in the record's status and in what the reads deliver.
  static_cast<void>(hostio::FileSeek(record_, 0, FILE_BEGIN));
}

Status ReadingFrame::Close() {
  Rewind();
  if (!opened_)
    return Status::Ok;
  opened_ = false;
  return hostio::FileClose(record_);
}

}  // namespace dib::read
