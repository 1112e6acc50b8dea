// record.cpp: the held FileRecord.
#include "record.h"

namespace dibtool {

HeldRecord::HeldRecord(const std::string& path)
    : record_(DibFileRecordNew(path.c_str())) {
  if (record_ == nullptr) {
    reason_ = "no memory for the file record";
    return;
  }
  if (const std::int32_t s = DibFileRecordHold(record_); s != DIB_OK) {
    reason_ = std::string("cannot open the private copy: ") + DibStatusText(s);
    return;
  }
  ok_ = true;
}

HeldRecord::~HeldRecord() {
  // DibFileRecordFree closes a handle the record still holds.
  DibFileRecordFree(record_);
}

}  // namespace dibtool
