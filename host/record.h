// record.h: the FileRecord of one import, made with the kit of dib.h and
// holding its own exclusive handle from before GETBITMAPVALID until after
// READBITMAP, so the module reads all three times through one open file.
#pragma once

#include <string>

#include "dib.h"

namespace dibtool {

class HeldRecord {
 public:
  // Makes the record for path and opens it (DibFileRecordHold); ok() is
  // false with reason() set when either fails.
  explicit HeldRecord(const std::string& path);
  // Closes the handle and frees the record.
  ~HeldRecord();
  HeldRecord(const HeldRecord&) = delete;
  HeldRecord& operator=(const HeldRecord&) = delete;

  bool ok() const { return ok_; }
  const std::string& reason() const { return reason_; }
  HGLOBAL handle() const { return record_; }

 private:
  HGLOBAL record_ = nullptr;
  bool ok_ = false;
  std::string reason_;
};

}  // namespace dibtool
