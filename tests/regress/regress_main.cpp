// regress_main: runs one fuzz target over its regression inputs and checks
// the statuses each must return. The folder holds the inputs, each named
// for the fault it found, and expected.txt, one line per input:
//   NAME  STATUS...
// where STATUS... is what the target records for the input, in call order
// (for fuzz_read "GETBITMAPVALID=-1 GETBITMAPINFO=0 READBITMAP=0"). The
// target's own invariants run as well and abort on a violation. An input
// without a line, or a line without an input, fails the run.
#include <cstdint>
#include <cstdio>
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

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
    return 2;
  }
  const std::filesystem::path dir = argv[1];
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
    std::ifstream in(dir / name, std::ios::binary);
    if (!in) {
      std::printf("FAIL %s: no such input\n", name.c_str());
      ++failed;
      continue;
    }
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in),
                                          std::istreambuf_iterator<char>()};
    std::fprintf(stderr, "%s\n", name.c_str());
    LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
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
