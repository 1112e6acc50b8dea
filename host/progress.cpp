// progress.cpp: the bar and its throttle.
#include "host/progress.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "host/interrupt.h"
#include "host/messages.h"

namespace dibtool {
namespace {

constexpr auto kInterval = std::chrono::milliseconds(100);
constexpr std::size_t kCells = 30;
constexpr std::size_t kFewestCells = 10;
constexpr std::size_t kLabel = 20;  // columns kept for the name, if it can

// The terminal's width on stderr, read at each drawing (it may be
// resized); 80 where it does not say.
std::size_t Columns() {
  struct winsize size {};
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_col == 0)
    return 80;
  return size.ws_col;
}

// The end of label in at most room bytes, "..." in front of what was cut,
// starting on a whole UTF-8 character. A character takes no more columns
// than it has bytes, so the label fits room columns too.
std::string Tail(const std::string& label, std::size_t room) {
  if (label.size() <= room)
    return label;
  if (room < 4)
    return "";
  std::size_t from = label.size() - (room - 3);
  while (from < label.size() &&
         (static_cast<unsigned char>(label[from]) & 0xC0) == 0x80)
    ++from;
  return "..." + label.substr(from);
}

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
  // "[###...] done/total name" in one column less than the terminal has,
  // so that the cursor stays on the line: the cells shrink on a narrow
  // terminal, and the name is cut to what is left.
  const std::string counts =
      std::to_string(done) + "/" + std::to_string(total_);
  const std::size_t width = Columns() - 1;
  const std::size_t fixed = 3 + counts.size();  // "[", "] ", the counts
  // Up to 30 cells; fewer, down to 10, where that leaves the name 20
  // columns; fewer still where the line would not fit at all.
  std::size_t cells = kCells;
  if (width < fixed + 1 + kLabel + cells)
    cells = std::max(kFewestCells, width - std::min(width, fixed + 1 + kLabel));
  cells = std::min(cells, width > fixed ? width - fixed : 0);
  const std::size_t filled = total_ == 0 ? cells : done * cells / total_;
  std::string bar(filled, '#');
  bar.resize(cells, '.');
  const std::size_t used = fixed + cells + 1;  // and the space before it
  const std::string label = Tail(Quoted(name), width > used ? width - used : 0);
  std::fprintf(stderr, "\r\033[K[%s] %s%s%s", bar.c_str(), counts.c_str(),
               label.empty() ? "" : " ", label.c_str());
  std::fflush(stderr);
  shown_ = true;
  SetBarOnScreen(true);
}

void ProgressBar::Clear() {
  if (!shown_)
    return;
  std::fprintf(stderr, "\r\033[K");
  std::fflush(stderr);
  shown_ = false;
  SetBarOnScreen(false);
}

ProgressBar::~ProgressBar() {
  Clear();
}

}  // namespace dibtool
