// interrupt.cpp: the signal handler and the temporary files it knows.
#include "interrupt.h"

#include <signal.h>
#include <unistd.h>

#include <cstring>

namespace dibtool {
namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Written only with the signals blocked, read only by the handler.
char g_temporary[kTemporarySlots][4096];
volatile sig_atomic_t g_registered[kTemporarySlots] = {};

void OnInterrupt(int signal) {
  for (int i = 0; i < kTemporarySlots; ++i)
    if (g_registered[i] != 0)
      unlink(g_temporary[i]);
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
  sigemptyset(&action.sa_mask);
  for (const int s : kSignals) {
    // An interruption the caller ignores (nohup) stays ignored.
    struct sigaction old {};
    if (sigaction(s, nullptr, &old) == 0 && old.sa_handler == SIG_IGN)
      continue;
    action.sa_mask = Set();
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

int RegisterTemporary(const char* path) {
  const std::size_t n = std::strlen(path);
  if (n >= sizeof g_temporary[0])
    return -1;
  for (int i = 0; i < kTemporarySlots; ++i) {
    if (g_registered[i] == 0) {
      std::memcpy(g_temporary[i], path, n + 1);
      g_registered[i] = 1;
      return i;
    }
  }
  return -1;
}

void ForgetTemporary(int slot) {
  if (slot >= 0 && slot < kTemporarySlots)
    g_registered[slot] = 0;
}

}  // namespace dibtool
