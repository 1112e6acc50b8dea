// record_checks.h: checks shared by the suites that hand the module a
// FileRecord: that the bytes the module must never write are as the host
// left them, that the record is not left locked, and that no file or block
// outlives a call. The counts come from the stand-in's test seam; built
// against the real kernel (no seam) only the record's bytes are checked.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "dib.h"
#include "tests/support/host_file.h"

#ifdef WINKERNEL_FAULT_SEAM
#include "winkernel/testing.h"
#endif

namespace dib::test {

// The length prefix, the host's 20 bytes and the path, as HostFile made
// them; and, with the seam, a lock count back at 0.
inline void ExpectRecordIntact(const HostFile& file, const std::string& path) {
  EXPECT_EQ(file.lengthPrefix(),
            static_cast<std::int32_t>(26 + path.size() + 1))
      << "the length prefix was written";
  EXPECT_TRUE(file.HostBytesIntact()) << "the host's 20 bytes were written";
  const auto* p = static_cast<const char*>(GlobalLock(file.handle()));
  const bool pathIntact =
      std::memcmp(p + 30, path.c_str(), path.size() + 1) == 0;
  GlobalUnlock(file.handle());
  EXPECT_TRUE(pathIntact) << "the path was written";
#ifdef WINKERNEL_FAULT_SEAM
  EXPECT_EQ(winkernel::testing::LockCount(file.handle()), 0u)
      << "the record was left locked";
#endif
}

// What is alive in the kernel: open files and global blocks. Without the
// seam there is nothing to count and every snapshot compares equal.
struct KernelSnapshot {
  std::size_t files = 0;
  std::size_t blocks = 0;

  static KernelSnapshot Take() {
    KernelSnapshot s;
#ifdef WINKERNEL_FAULT_SEAM
    s.files = winkernel::testing::OpenFiles();
    s.blocks = winkernel::testing::LiveGlobalBlocks();
#endif
    return s;
  }
};

inline void ExpectNothingLeft(const KernelSnapshot& before) {
  const KernelSnapshot now = KernelSnapshot::Take();
  EXPECT_EQ(now.files, before.files)
      << "have " << now.files << " open files, want " << before.files;
  EXPECT_EQ(now.blocks, before.blocks)
      << "have " << now.blocks << " global blocks, want " << before.blocks;
}

// A fixture whose tests start with no fault armed and must end with as many
// open files and global blocks as they began with.
class KernelCheckedTest : public ::testing::Test {
 protected:
  void SetUp() override {
#ifdef WINKERNEL_FAULT_SEAM
    winkernel::testing::ResetFaults();
#endif
    before_ = KernelSnapshot::Take();
  }
  void TearDown() override {
#ifdef WINKERNEL_FAULT_SEAM
    winkernel::testing::ResetFaults();
#endif
    ExpectNothingLeft(before_);
  }

  KernelSnapshot before_;
};

}  // namespace dib::test
