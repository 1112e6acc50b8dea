// callback.cpp: the saved host progress function and user value, and the
// forwarding function that takes the host function's place in its
// CallbackRecord. These two variables are all the module keeps between
// calls; the last READBITMAP or WRITEBITMAP wins.
#include "interface/callback.h"

#include "common/narrow.h"
#include "common/status.h"

namespace dib {
namespace {

DibProgressProc savedProgress = nullptr;
std::int32_t savedUserValue = 0;

}  // namespace

void SubstituteCallback(CallbackRecord* callbacks) {
  const DibProgressProc supplied = callbacks->progress;
  // A record handed in again already holds the forwarding function; saving
  // that would make every call through the record forward to itself. The
  // host function last supplied is kept instead.
  if (supplied != &ForwardProgress)
    savedProgress = supplied;
  savedUserValue = callbacks->userValue;
  callbacks->progress = &ForwardProgress;
}

std::int32_t ForwardProgress(std::int32_t /*first*/, std::int32_t progress) {
  const DibProgressProc host = savedProgress;
  if (host == nullptr)
    return 0;
  return host(savedUserValue, SignExtend16(progress));
}

}  // namespace dib
