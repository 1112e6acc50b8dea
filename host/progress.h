// progress.h: a one-line progress bar on stderr for batches, drawn only
// when stderr is a terminal and at most about ten times a second.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

namespace dibtool {

class ProgressBar {
 public:
  ProgressBar(std::size_t total, bool wanted);
  // Clears the bar: the line is finished on every way out (a signal's
  // handler clears it too).
  ~ProgressBar();
  ProgressBar(const ProgressBar&) = delete;
  ProgressBar& operator=(const ProgressBar&) = delete;
  // Files done so far and the one under way; drawn when the last drawing is
  // a tenth of a second old, and always for the first and the last.
  void Show(std::size_t done, const std::string& name);
  // Clears the bar so that a message can take the line.
  void Clear();

 private:
  void Draw(std::size_t done, const std::string& name);
  std::size_t total_;
  bool enabled_;
  bool shown_ = false;
  bool drawnOnce_ = false;
  std::chrono::steady_clock::time_point last_{};
};

}  // namespace dibtool
