// container.h: an input of extract or info read whole, and which container
// it is: a PE file or an icon or cursor file. What is inside it is for the
// readers of pe/ and icon/.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "load/load.h"

namespace dibtool {

using dibload::FileId;

// The whole file in memory, read once (the library's snapshot keeps only
// what a DIB's head says it needs). Anything but a regular file is refused
// before a byte is read; a file that changes size while it is read is
// refused too.
struct WholeFile {
  bool ok = false;
  std::string reason;
  std::vector<std::uint8_t> bytes;
  FileId id;
};

WholeFile ReadWholeFile(const std::string& path);

enum class Container { kNone, kPe, kIcons };

// Which container the bytes start as.
Container ContainerOf(std::span<const std::uint8_t> b);

}  // namespace dibtool
