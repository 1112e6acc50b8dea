// corpus.h: the shared corpus the suites read, ../shared/bmpsuite
// (DIB_BMPSUITE_DIR), never copied into the project. Where it is missing a
// corpus test skips with a message; in CI (CI=true) it fails instead, so
// that a run whose corpus tests checked nothing cannot pass.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <string_view>

namespace dib::test {

inline bool InCi() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::string_view(ci) == "true";
}

// Reports the corpus missing: a skip with `what` locally, a fatal failure
// in CI. The caller returns right after; in a fixture's SetUp either outcome
// keeps the test body from running.
inline void CorpusMissing(const std::string& what) {
  if (InCi()) {
    FAIL() << what << " (CI=true: the corpus tests may not pass unchecked)";
  }
  GTEST_SKIP() << what;
}

}  // namespace dib::test
