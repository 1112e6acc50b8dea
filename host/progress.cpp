// progress.cpp: the bar and its throttle.
#include "progress.h"

#include <unistd.h>

#include <cstdio>

namespace dibtool {
namespace {

constexpr auto kInterval = std::chrono::milliseconds(100);
constexpr std::size_t kCells = 30;

}  // namespace

ProgressBar::ProgressBar(std::size_t total, bool wanted)
    : total_(total), enabled_(wanted && isatty(STDERR_FILENO) == 1) {}

void ProgressBar::Show(std::size_t done, const std::string& name) {
  if (!enabled_)
    return;
  const auto now = std::chrono::steady_clock::now();
  if (drawnOnce_ && done != total_ && now - last_ < kInterval)
    return;
  last_ = now;
  drawnOnce_ = true;
  Draw(done, name);
}

void ProgressBar::Draw(std::size_t done, const std::string& name) {
  const std::size_t filled = total_ == 0 ? kCells : done * kCells / total_;
  std::string bar(filled, '#');
  bar.resize(kCells, '.');
  const std::string label =
      name.size() > 40 ? "..." + name.substr(name.size() - 37) : name;
  std::fprintf(stderr, "\r\033[K[%s] %zu/%zu %s", bar.c_str(), done, total_,
               label.c_str());
  std::fflush(stderr);
  shown_ = true;
}

void ProgressBar::Clear() {
  if (!shown_)
    return;
  std::fprintf(stderr, "\r\033[K");
  std::fflush(stderr);
  shown_ = false;
}

}  // namespace dibtool
