// scratch_file.h: the one file a fuzz target that reads through a path
// keeps per process, on tmpfs where there is one, rewritten for every
// input and removed at exit: /dev/shm/dib-<target>-<pid>.dib.
// scripts/fuzz.sh removes those that processes which died left behind.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "fuzz/harness.h"

namespace dib::fuzz {

class ScratchFile {
 public:
  explicit ScratchFile(const char* target) {
    std::filesystem::path dir = "/dev/shm";
    std::error_code error;
    if (!std::filesystem::is_directory(dir, error))
      dir = std::filesystem::temp_directory_path();
    path_ = (dir / ("dib-" + std::string(target) + "-" +
                    std::to_string(getpid()) + ".dib"))
                .string();
  }
  ~ScratchFile() { unlink(path_.c_str()); }
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;

  const std::string& path() const { return path_; }

  void Write(const std::uint8_t* data, std::size_t size) const {
    const int fd =
        open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    DIB_FUZZ_CHECK(fd >= 0, "cannot write %s", path_.c_str());
    std::size_t done = 0;
    while (done < size) {
      const ssize_t n = write(fd, data + done, size - done);
      DIB_FUZZ_CHECK(n > 0, "cannot write %s", path_.c_str());
      done += static_cast<std::size_t>(n);
    }
    close(fd);
  }

 private:
  std::string path_;
};

}  // namespace dib::fuzz
