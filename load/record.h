// record.h: the FileRecord of one import, laid out as dib.h describes it
// and holding its own exclusive handle from before GETBITMAPVALID until
// after READBITMAP, so the module reads all three times through one open
// file. It is made with the module's own kernel functions (module.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "load/module.h"

namespace dibload {

class HeldRecord {
 public:
  // Makes the record for path and opens it; ok() is false with reason()
  // set when either fails. Where the file is not sealed (Windows), it is
  // read back through the held handle and must hold `expected`, the bytes
  // the host checked.
  HeldRecord(const Kernel& kernel,
             const std::string& path,
             const std::uint8_t* expected = nullptr,
             std::size_t expectedSize = 0);
  // Closes the handle and frees the record.
  ~HeldRecord();
  HeldRecord(const HeldRecord&) = delete;
  HeldRecord& operator=(const HeldRecord&) = delete;

  bool ok() const { return ok_; }
  const std::string& reason() const { return reason_; }
  HGLOBAL handle() const { return record_; }

 private:
  const Kernel& kernel_;
  HGLOBAL record_ = nullptr;
  HFILE file_ = -1;
  bool ok_ = false;
  std::string reason_;
};

}  // namespace dibload
