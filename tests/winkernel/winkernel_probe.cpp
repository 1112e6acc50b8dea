// winkernel_probe.cpp: a second process for test_posix.cpp, linked against
// the shipped libwinkernel.so as any host is. It prints nothing unless told
// to; the verdict is the exit status.
//
//   winkernel_probe open PATH MODE   0 when _lopen(PATH, MODE) succeeds, 1 not
//   winkernel_probe hold PATH MODE   opens, writes "y" (or "n") to stdout,
//                                    keeps the file until stdin ends
//   winkernel_probe holds PATH       0 when no descriptor of this process
//                                    refers to PATH, 1 when one does
//   winkernel_probe move             0 when an unlocked movable block moved
//                                    at its next lock, 1 when it stayed,
//                                    2 when its contents were lost, 3 when a
//                                    fresh block lacked the debug fill
//   winkernel_probe stale            reads through a pointer kept past its
//                                    unlock, after the block moved
#include <limits.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "winkernel.h"

namespace {

constexpr int kUsage = 64;

int Open(const char* path, const char* mode) {
  const HFILE file = _lopen(path, std::atoi(mode));
  if (file == HFILE_ERROR)
    return 1;
  _lclose(file);
  return 0;
}

int Hold(const char* path, const char* mode) {
  const HFILE file = _lopen(path, std::atoi(mode));
  const char answer = file == HFILE_ERROR ? 'n' : 'y';
  if (write(STDOUT_FILENO, &answer, 1) != 1)
    return kUsage;
  char sink[64];
  while (read(STDIN_FILENO, sink, sizeof sink) > 0) {
  }
  if (file != HFILE_ERROR)
    _lclose(file);
  return 0;
}

int Holds(const char* path) {
  std::error_code error;
  const auto target = std::filesystem::canonical(path, error);
  if (error)
    return kUsage;
  for (const auto& entry :
       std::filesystem::directory_iterator("/proc/self/fd", error)) {
    std::error_code ignored;
    const auto link = std::filesystem::read_symlink(entry.path(), ignored);
    if (!ignored && link == target)
      return 1;
  }
  return error ? kUsage : 0;
}

int Move() {
  constexpr std::size_t kSize = 256;
  const char* setting = std::getenv("WINKERNEL_MOVE_BLOCKS");
  const bool on = setting != nullptr && std::strcmp(setting, "1") == 0;
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, kSize);
  if (block == nullptr)
    return kUsage;
  auto* first = static_cast<std::uint8_t*>(GlobalLock(block));
  if (first == nullptr)
    return kUsage;
  if (on) {
    for (std::size_t i = 0; i < kSize; ++i) {
      if (first[i] != 0xCD)
        return 3;
    }
  }
  for (std::size_t i = 0; i < kSize; ++i)
    first[i] = static_cast<std::uint8_t>(i);
  // A nested lock of a locked block never moves it.
  if (GlobalLock(block) != first)
    return 2;
  GlobalUnlock(block);
  GlobalUnlock(block);
  const auto* second = static_cast<const std::uint8_t*>(GlobalLock(block));
  if (second == nullptr)
    return kUsage;
  for (std::size_t i = 0; i < kSize; ++i) {
    if (second[i] != static_cast<std::uint8_t>(i))
      return 2;
  }
  const bool moved = second != first;
  GlobalUnlock(block);
  GlobalFree(block);
  return moved ? 0 : 1;
}

int Stale() {
  HGLOBAL block = GlobalAlloc(GHND, 64);
  if (block == nullptr)
    return kUsage;
  auto* kept = static_cast<volatile std::uint8_t*>(GlobalLock(block));
  GlobalUnlock(block);
  GlobalLock(block);          // with the debug setting on, the data moves here
  const int value = kept[0];  // the fault the setting is there to expose
  GlobalUnlock(block);
  GlobalFree(block);
  return value == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string verb = argc > 1 ? argv[1] : "";
  if (verb == "open" && argc == 4)
    return Open(argv[2], argv[3]);
  if (verb == "hold" && argc == 4)
    return Hold(argv[2], argv[3]);
  if (verb == "holds" && argc == 3)
    return Holds(argv[2]);
  if (verb == "move" && argc == 2)
    return Move();
  if (verb == "stale" && argc == 2)
    return Stale();
  std::fprintf(stderr, "usage: winkernel_probe open|hold|holds|move|stale\n");
  return kUsage;
}
