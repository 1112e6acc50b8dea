// replay_main: the main of a fuzz target outside the fuzz build, so each
// target also builds with gcc (and for 32-bit and Windows) and runs under
// CTest. Two modes over the target's LLVMFuzzerTestOneInput:
//   TARGET DIR|FILE...     replays every file of the folders (or the files)
//                          in name order; a folder with no input is an error,
//                          so a corpus that went missing cannot pass as empty
//   TARGET --regress DIR   runs the regression inputs of DIR and checks the
//                          statuses each must return, listed in
//                          DIR/expected.txt, one line per input:
//                            NAME  STATUS...
//                          STATUS... being what the target records, in call
//                          order (for fuzz_read "GETBITMAPVALID=-1
//                          GETBITMAPINFO=0 READBITMAP=0"); an input without
//                          a line, or a line without an input, fails the run
// Either way the target's own invariants run and abort on a violation,
// naming the input.
#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "fuzz/harness.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size);

namespace {

// The input being run, named when a failed invariant aborts.
std::string current;

void NameInputAndAbort(int number) {
  std::fprintf(stderr, "while running %s\n", current.c_str());
  std::signal(number, SIG_DFL);
  std::raise(number);
}

std::vector<std::uint8_t> ReadAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void Run(const std::filesystem::path& path) {
  const std::vector<std::uint8_t> bytes = ReadAll(path);
  current = path.string();
  LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
}

int Replay(const char* program, int count, char** roots) {
  std::size_t replayed = 0;
  for (int a = 0; a < count; ++a) {
    const std::filesystem::path root = roots[a];
    std::vector<std::filesystem::path> inputs;
    if (std::filesystem::is_directory(root)) {
      for (const auto& entry : std::filesystem::directory_iterator(root)) {
        if (entry.is_regular_file())
          inputs.push_back(entry.path());
      }
      if (inputs.empty()) {
        std::fprintf(stderr, "%s: no input in %s\n", program, roots[a]);
        return 1;
      }
    } else if (std::filesystem::is_regular_file(root)) {
      inputs.push_back(root);
    } else {
      std::fprintf(stderr, "%s: %s is no file or folder\n", program, roots[a]);
      return 1;
    }
    std::sort(inputs.begin(), inputs.end());
    for (const auto& path : inputs) {
      Run(path);
      ++replayed;
    }
  }
  std::printf("replayed %zu inputs\n", replayed);
  return 0;
}

int Regress(const std::filesystem::path& dir) {
  std::ifstream table(dir / "expected.txt");
  if (!table) {
    std::fprintf(stderr, "no %s\n", (dir / "expected.txt").string().c_str());
    return 1;
  }
  std::set<std::string> listed;
  int passed = 0;
  int failed = 0;
  std::string line;
  while (std::getline(table, line)) {
    if (line.empty() || line[0] == '#')
      continue;
    std::istringstream fields(line);
    std::string name;
    fields >> name;
    std::string want;
    for (std::string word; fields >> word;)
      want += (want.empty() ? "" : " ") + word;
    listed.insert(name);
    if (!std::filesystem::is_regular_file(dir / name)) {
      std::printf("FAIL %s: no such input\n", name.c_str());
      ++failed;
      continue;
    }
    std::fprintf(stderr, "%s\n", name.c_str());
    Run(dir / name);
    const std::string have = dib::fuzz::LastOutcome().Text();
    if (have == want) {
      ++passed;
    } else {
      std::printf("FAIL %s: have \"%s\", want \"%s\"\n", name.c_str(),
                  have.c_str(), want.c_str());
      ++failed;
    }
  }
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (name != "expected.txt" && listed.count(name) == 0) {
      std::printf("FAIL %s: not in expected.txt\n", name.c_str());
      ++failed;
    }
  }
  if (passed + failed == 0) {
    std::printf("FAIL: expected.txt lists no input\n");
    return 1;
  }
  std::printf("regress: %d passed, %d failed\n", passed, failed);
  return failed == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const bool regress = argc >= 2 && std::strcmp(argv[1], "--regress") == 0;
  if (argc < 2 || (regress && argc != 3)) {
    std::fprintf(stderr, "usage: %s DIR|FILE... | %s --regress DIR\n", argv[0],
                 argv[0]);
    return 2;
  }
  std::signal(SIGABRT, NameInputAndAbort);
  return regress ? Regress(argv[2]) : Replay(argv[0], argc - 1, argv + 1);
}
