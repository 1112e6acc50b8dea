// e2e.h: what the end-to-end tests share: where the programs and the
// samples are, and a few file helpers.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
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

// The committed sample. dibtool opens its input exclusively, so a test
// reads this only with a plain stream and gives the tool a copy
// (CopySample): tests running side by side share samples/.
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

inline std::vector<std::uint8_t> ReadBytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// dibtool with these arguments.
inline RunResult Dibtool(std::vector<std::string> args,
                         const std::vector<std::string>& extraEnv = {}) {
  args.insert(args.begin(), kDibtool);
  return RunProgram(args, extraEnv);
}

}  // namespace dib::e2e
