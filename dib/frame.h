// frame.h: the reading frame shared by every reading worker. It decides once,
// on entry, whether the host's file is closed; a closed file is opened for
// reading (exclusively) and closed again by Close. The file is rewound to
// offset 0 before the header is read and again before the call returns.
#pragma once

#include "common/status.h"
#include "hostio/file_record.h"
#include "hostio/kernel.h"

namespace dib::read {

class ReadingFrame {
 public:
  explicit ReadingFrame(HGLOBAL record);
  ReadingFrame(const ReadingFrame&) = delete;
  ReadingFrame& operator=(const ReadingFrame&) = delete;

  // Opens the file when it was closed on entry; Ok when it was open. A
  // record that could not be locked on entry gives -43 with nothing done.
  Status Open();
  // Rewinds to offset 0; the seek's result is not consulted by any reader.
  void Rewind();
  // Rewinds, then closes the file if Open opened it. Returns the close's
  // status (Ok when this frame did not open the file).
  Status Close();

 private:
  HGLOBAL record_;
  hostio::RecordState onEntry_;
  bool opened_ = false;
};

}  // namespace dib::read
