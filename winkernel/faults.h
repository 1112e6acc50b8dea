// faults.h: how each kernel function asks the fault seam whether this call
// is to fail. In the shipped library the answer is a constant "no", so the
// check compiles away and no host can reach the seam; only the
// winkernel_testing build (WINKERNEL_FAULT_SEAM) counts calls and fails the
// ones a test chose through winkernel/testing.h.
#pragma once

#include "testing.h"

namespace winkernel {

using testing::Call;

#ifdef WINKERNEL_FAULT_SEAM
// Counts the call; true when a test asked for this one to fail.
bool Inject(Call call);
#else
constexpr bool Inject(Call) {
  return false;
}
#endif

}  // namespace winkernel
