// replay_main: runs a fuzz target's LLVMFuzzerTestOneInput over every file
// of the folders (or the files) named on the command line, in name order,
// so each target also builds with gcc and replays its corpus under CTest.
// A failed invariant aborts inside the target; a clean run prints how many
// inputs it replayed. A folder with no input is an error, so a corpus that
// went missing cannot pass as an empty one.
#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size);

namespace {

// The input being replayed, named when a failed invariant aborts.
std::string current;

void NameInputAndAbort(int number) {
  std::fprintf(stderr, "while replaying %s\n", current.c_str());
  std::signal(number, SIG_DFL);
  std::raise(number);
}

std::vector<std::uint8_t> ReadAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s DIR|FILE...\n", argv[0]);
    return 2;
  }
  std::signal(SIGABRT, NameInputAndAbort);
  std::size_t replayed = 0;
  for (int a = 1; a < argc; ++a) {
    const std::filesystem::path root = argv[a];
    std::vector<std::filesystem::path> inputs;
    if (std::filesystem::is_directory(root)) {
      for (const auto& entry : std::filesystem::directory_iterator(root)) {
        if (entry.is_regular_file())
          inputs.push_back(entry.path());
      }
      if (inputs.empty()) {
        std::fprintf(stderr, "%s: no input in %s\n", argv[0], argv[a]);
        return 1;
      }
    } else if (std::filesystem::is_regular_file(root)) {
      inputs.push_back(root);
    } else {
      std::fprintf(stderr, "%s: %s is no file or folder\n", argv[0], argv[a]);
      return 1;
    }
    std::sort(inputs.begin(), inputs.end());
    for (const auto& path : inputs) {
      const std::vector<std::uint8_t> bytes = ReadAll(path);
      current = path.string();
      LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
      ++replayed;
    }
  }
  std::printf("replayed %zu inputs\n", replayed);
  return 0;
}
