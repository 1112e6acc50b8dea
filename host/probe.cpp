// probe.cpp: the tool's own look at a file's first 40 bytes.
#include "probe.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace dibtool {
namespace {

// Looks at a file without the module: ProbeFile opens it, takes its size and decodes the start of
// its header into FileFacts, and the other functions work from those facts or a number out of
// them. The header fields mean something only when readable is true.
std::uint32_t Le32(const std::uint8_t* p) {
  // Each byte is widened to unsigned first; as an int, a top byte of 0x80 or more would be shifted
  // into the sign bit.
  return static_cast<std::uint32_t>(p[0]) |
         static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 |
         static_cast<std::uint32_t>(p[3]) << 24;
}

std::uint16_t Le16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

}  // namespace

FileFacts ProbeFile(const std::string& path) {
  FileFacts facts;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    facts.problem = std::string("cannot open: ") + std::strerror(errno);
    return facts;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    facts.problem = std::string("cannot read: ") + std::strerror(errno);
    close(fd);
    return facts;
  }
  if (S_ISDIR(st.st_mode)) {
    facts.problem = "cannot read: it is a directory";
    close(fd);
    return facts;
  }
  facts.size = st.st_size;
  // Zeroed so that fields past the end of a short file decode as 0; headerBytes tells how many
  // bytes are real.
  std::uint8_t header[40] = {};
  std::size_t have = 0;
  // A read may deliver less than asked or be interrupted by a signal, so it is repeated until 40
  // bytes are in or the file ends.
  while (have < sizeof header) {
    const ssize_t got = read(fd, header + have, sizeof header - have);
    if (got < 0 && errno == EINTR)
      continue;
    if (got < 0) {
      facts.problem = std::string("cannot read: ") + std::strerror(errno);
      close(fd);
      return facts;
    }
    if (got == 0)
      break;
    have += static_cast<std::size_t>(got);
  }
  close(fd);
  facts.readable = true;
  facts.headerBytes = static_cast<int>(have);
  facts.fileHeader = have >= 2 && header[0] == 'B' && header[1] == 'M';
  facts.width = static_cast<std::int32_t>(Le32(header + 4));
  facts.height = static_cast<std::int32_t>(Le32(header + 8));
  facts.bitCount = Le16(header + 14);
  facts.compression = Le32(header + 16);
  facts.clrUsed = Le32(header + 32);
  return facts;
}

std::string RefusalReason(const FileFacts& facts) {
  if (facts.headerBytes < 40)
    return "shorter than the 40-byte header (" + std::to_string(facts.size) +
           " bytes)";
  // Comes before the depth test, because a leading file header shifts the fields and bitCount
  // would then hold something else.
  if (facts.fileHeader)
    return "starts with a bitmap file header (a .bmp file, not a packed DIB)";
  const auto bits = facts.bitCount;
  if (bits != 1 && bits != 4 && bits != 8 && bits != 24)
    return "depth " + std::to_string(bits) +
           " bits (the module reads 1, 4, 8 and 24)";
  if (facts.width == 0)
    return "width 0";
  if (facts.height == 0)
    return "height 0";
  return "not a DIB the module reads";
}

std::string CompressionName(std::uint32_t compression) {
  switch (compression) {
    case 1:
      return "RLE8";
    case 2:
      return "RLE4";
    case 3:
      return "bit fields";
    case 4:
      return "JPEG";
    case 5:
      return "PNG";
    default:
      return "compression " + std::to_string(compression);
  }
}

std::int64_t ExpectedFileSize(const FileFacts& facts) {
  const std::int64_t bits = facts.bitCount;
  std::int64_t entries = facts.clrUsed;
  if (bits == 24) {
    entries = 0;
  } else if (entries == 0 && (bits == 1 || bits == 4 || bits == 8)) {
    entries = std::int64_t{1} << bits;
  }
  // Rows are padded to 4 bytes: 10 pixels of 8 bits give (80 + 31) / 32 * 4 = 12. With 2 rows and
  // 256 entries the result is 40 + 1024 + 24 = 1088.
  const std::int64_t rowBytes = (bits * facts.width + 31) / 32 * 4;
  // Negated in 64 bits, as the lowest 32-bit height has no positive counterpart in 32.
  const std::int64_t rows =
      facts.height < 0 ? -std::int64_t{facts.height} : facts.height;
  return 40 + 4 * entries + rows * rowBytes;
}

}  // namespace dibtool
