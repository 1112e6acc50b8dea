// make_samples: writes the sample pictures of sample_art.h as packed DIB
// files into a folder (samples/ of the repository by default). The files in
// samples/ are exactly what this program writes; a test regenerates them and
// compares byte for byte.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "sample_art.h"

int main(int argc, char** argv) {
  if (argc != 2 || std::strcmp(argv[1], "--help") == 0 ||
      std::strcmp(argv[1], "-h") == 0) {
    std::fprintf(argc == 2 ? stdout : stderr,
                 "usage: make_samples DIR\n"
                 "Writes the sample packed DIB files into DIR.\n");
    return argc == 2 ? 0 : 2;
  }
  const std::filesystem::path dir = argv[1];
  std::error_code error;
  std::filesystem::create_directories(dir, error);
  if (error) {
    std::fprintf(stderr, "make_samples: cannot create %s: %s\n",
                 dir.string().c_str(), error.message().c_str());
    return 1;
  }
  for (const auto& sample : dib::samples::AllSamples()) {
    const auto bytes = dib::samples::EncodeDib(sample);
    const auto path = dir / sample.name;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) {
      std::fprintf(stderr, "make_samples: cannot write %s: %s\n",
                   path.string().c_str(), std::strerror(errno));
      return 1;
    }
    std::printf("%s: %d x %d, %d bits, %zu bytes\n", path.string().c_str(),
                sample.width, sample.height, sample.bits, bytes.size());
  }
  return 0;
}
