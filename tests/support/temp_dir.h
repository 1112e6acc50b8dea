// temp_dir.h: a fresh folder per test, removed with everything in it, and
// a way to bring a shared input file into it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace dib::test {

class TempDir {
 public:
  TempDir() {
    auto base = std::filesystem::temp_directory_path();
    for (int i = 0;; ++i) {
      path_ = base /
              ("dib-test-" + std::to_string(Seed()) + "-" + std::to_string(i));
      if (std::filesystem::create_directory(path_))
        break;
    }
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }

  const std::filesystem::path& path() const { return path_; }

  // Writes bytes to name inside the folder and returns its full path.
  std::string Write(const std::string& name,
                    const std::vector<std::uint8_t>& bytes) const {
    const auto file = path_ / name;
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    return file.string();
  }

 private:
  static unsigned long long Seed() {
    return static_cast<unsigned long long>(
        std::filesystem::file_time_type::clock::now()
            .time_since_epoch()
            .count());
  }
  std::filesystem::path path_;
};

// Copies the regular file source into dir under its own file name and
// returns the copy's path; "" when source cannot be read. The
// module and the kernel stand-in open every file exclusively, across
// processes, so tests running side by side that opened one shared file
// (samples/, the BMP suite) would make each other's opens fail. Each test
// opens its own copy instead; the source is read with a plain stream, which
// takes no share lock.
inline std::string CopyIntoTempDir(const TempDir& dir,
                                   const std::filesystem::path& source) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(source, error))
    return {};
  const auto size = std::filesystem::file_size(source, error);
  std::ifstream in(source, std::ios::binary);
  if (error || !in)
    return {};
  std::vector<char> bytes(static_cast<std::size_t>(size));
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (static_cast<std::uintmax_t>(in.gcount()) != size)
    return {};
  const auto copy = dir.path() / source.filename();
  std::ofstream out(copy, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out)
    return {};
  return copy.string();
}

// The bytes of the file at path; empty when it cannot be read.
inline std::vector<std::uint8_t> ReadBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace dib::test
