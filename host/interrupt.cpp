// interrupt.cpp: the signal handler, the one temporary name it knows, and
// the bar's line.
#include "host/interrupt.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstring>

namespace dibtool {
namespace {

constexpr int kSignals[] = {SIGINT,  SIGTERM, SIGHUP,   SIGQUIT,
                            SIGPIPE, SIGUSR1, SIGUSR2,  SIGALRM,
                            SIGXCPU, SIGPROF, SIGVTALRM};

// Written only with the signals blocked, read only by the handler.
char g_temporary[4096];
volatile sig_atomic_t g_folder = AT_FDCWD;
volatile sig_atomic_t g_registered = 0;
volatile sig_atomic_t g_barShown = 0;

void OnInterrupt(int signal) {
  if (g_registered != 0)
    unlinkat(g_folder, g_temporary, 0);
  if (g_barShown != 0) {
    static const char kClear[] = "\r\033[K";
    // Nothing to do about a failure here: the program is ending.
    if (write(STDERR_FILENO, kClear, sizeof kClear - 1) < 0) {
    }
  }
  // SA_RESETHAND has put the default action back: once this handler
  // returns, the signal, raised again, ends the program with its status.
  raise(signal);
}

sigset_t Set() {
  sigset_t set;
  sigemptyset(&set);
  for (const int s : kSignals)
    sigaddset(&set, s);
  return set;
}

}  // namespace

void InstallInterruptHandlers() {
  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  action.sa_flags = static_cast<int>(SA_RESETHAND);
  action.sa_mask = Set();
  for (const int s : kSignals) {
    struct sigaction old {};
    if (sigaction(s, nullptr, &old) == 0 && old.sa_handler == SIG_IGN)
      continue;
    sigaction(s, &action, nullptr);
  }
}

InterruptsHeld::InterruptsHeld() {
  const sigset_t set = Set();
  sigprocmask(SIG_BLOCK, &set, &saved_);
}

InterruptsHeld::~InterruptsHeld() {
  sigprocmask(SIG_SETMASK, &saved_, nullptr);
}

bool RegisterTemporary(int folder, const char* name) {
  const std::size_t n = std::strlen(name);
  if (n >= sizeof g_temporary)
    return false;
  std::memcpy(g_temporary, name, n + 1);
  g_folder = folder;
  g_registered = 1;
  return true;
}

void ForgetTemporary() {
  g_registered = 0;
}

void SetBarOnScreen(bool shown) {
  g_barShown = shown ? 1 : 0;
}

}  // namespace dibtool
