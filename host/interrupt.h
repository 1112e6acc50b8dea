// interrupt.h: what an interruption (SIGINT, SIGTERM, SIGHUP) may leave
// behind: nothing. While an output is being written its temporary file is
// registered here; the handler removes only that file, then lets the
// signal end the program as it would have.
#pragma once

#include <signal.h>

namespace dibtool {

void InstallInterruptHandlers();

// Blocks the interruptions while it lives, so that a temporary file and its
// registration appear and go together.
class InterruptsHeld {
 public:
  InterruptsHeld();
  ~InterruptsHeld();
  InterruptsHeld(const InterruptsHeld&) = delete;
  InterruptsHeld& operator=(const InterruptsHeld&) = delete;

 private:
  sigset_t saved_;
};

// Call with the interruptions held. False when the path is too long to
// keep, which the caller treats as a failure to write.
bool RegisterTemporary(const char* path);
void ForgetTemporary();

}  // namespace dibtool
