// faults.cpp: the fault seam of winkernel/testing.h: call counters and the
// failures a test has asked for. Compiled only into winkernel_testing; the
// shipped libwinkernel.so gets an empty file. The kernel functions consult
// it through Inject (faults.h) before doing anything else, so a chosen
// failure has no side effect; what each function returns then is written
// next to its Inject call.
#ifdef WINKERNEL_FAULT_SEAM

#include <array>
#include <mutex>
#include <vector>

#include "faults.h"

namespace winkernel {
namespace {

struct Seam {
  std::mutex mutex;
  std::array<int, testing::kCallKinds> calls{};
  // For each function, the call numbers (counted since the last reset)
  // that are to fail.
  std::array<std::vector<int>, testing::kCallKinds> doomed;
};

Seam& TheSeam() {
  static Seam seam;
  return seam;
}

std::size_t Index(Call call) {
  return static_cast<std::size_t>(call);
}

}  // namespace

bool Inject(Call call) {
  Seam& seam = TheSeam();
  const std::lock_guard<std::mutex> hold(seam.mutex);
  const int number = ++seam.calls[Index(call)];
  auto& doomed = seam.doomed[Index(call)];
  for (auto it = doomed.begin(); it != doomed.end(); ++it) {
    if (*it == number) {
      doomed.erase(it);
      return true;
    }
  }
  return false;
}

namespace testing {

void FailCall(Call call, int nth) {
  if (nth < 1)
    return;  // "from now": the call already made cannot fail
  Seam& seam = TheSeam();
  const std::lock_guard<std::mutex> hold(seam.mutex);
  seam.doomed[Index(call)].push_back(seam.calls[Index(call)] + nth);
}

void ResetFaults() {
  Seam& seam = TheSeam();
  const std::lock_guard<std::mutex> hold(seam.mutex);
  seam.calls.fill(0);
  for (auto& doomed : seam.doomed)
    doomed.clear();
}

int CallCount(Call call) {
  Seam& seam = TheSeam();
  const std::lock_guard<std::mutex> hold(seam.mutex);
  return seam.calls[Index(call)];
}

}  // namespace testing
}  // namespace winkernel

#endif  // WINKERNEL_FAULT_SEAM
