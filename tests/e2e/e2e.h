// e2e.h: what the end-to-end tests share: where the programs and the
// samples are, and a few file helpers.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "run_tool.h"
#include "sample_art.h"
#include "tests/support/temp_dir.h"

namespace dib::e2e {

inline const std::string kDibtool = DIBTOOL_PATH;
inline const std::string kModule = DIB_MODULE_PATH;
inline const std::string kWinkernel = DIB_WINKERNEL_PATH;
inline const std::string kMakeSamples = MAKE_SAMPLES_PATH;
inline const std::filesystem::path kSamplesDir = DIB_SAMPLES_DIR;

// The committed sample. Tests give the tool a copy (CopySample): some
// rewrite or replace their inputs, and tests running side by side share
// samples/.
inline std::string SamplePath(const samples::Sample& s) {
  return (kSamplesDir / s.name).string();
}

// A copy of the sample in dir, under the sample's name.
inline std::string CopySample(const test::TempDir& dir,
                              const samples::Sample& s) {
  std::string copy = test::CopyIntoTempDir(dir, SamplePath(s));
  if (copy.empty())
    ADD_FAILURE() << "cannot copy " << SamplePath(s);
  return copy;
}

// Copies of every sample in dir, in the order of AllSamples().
inline std::vector<std::string> CopySamples(const test::TempDir& dir) {
  std::vector<std::string> copies;
  for (const auto& s : samples::AllSamples())
    copies.push_back(CopySample(dir, s));
  return copies;
}

// The PNG that topng -o DIR makes of path.
inline std::string PngFor(const std::filesystem::path& dir,
                          const std::string& path) {
  return (dir /
          std::filesystem::path(path).filename().replace_extension(".png"))
      .string();
}

// The eight bytes every PNG starts with: an old PNG in a test starts so.
inline constexpr std::uint8_t kPngSignature[8] = {0x89, 'P',  'N',  'G',
                                                  '\r', '\n', 0x1A, '\n'};

// Whether the file system of dir makes unnamed files (O_TMPFILE), which
// dibtool writes its outputs to where it can.
inline bool MakesUnnamedFiles(const std::filesystem::path& dir) {
  const int fd = open(dir.c_str(), O_TMPFILE | O_WRONLY, 0600);
  if (fd < 0)
    return false;
  close(fd);
  return true;
}

// The names in dir (and below it) that dibtool's temporary files take.
inline std::vector<std::string> Leftovers(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (name.find(".dibtool-") != std::string::npos)
      names.push_back(name);
  }
  return names;
}

using test::ReadBytes;

// dibtool with these arguments.
inline RunResult Dibtool(std::vector<std::string> args,
                         const std::vector<std::string>& extraEnv = {}) {
  args.insert(args.begin(), kDibtool);
  return RunProgram(args, extraEnv);
}

inline RunResult Dibtool(std::vector<std::string> args,
                         const RunOptions& options) {
  args.insert(args.begin(), kDibtool);
  return RunProgram(args, options);
}

}  // namespace dib::e2e
