// interrupt.h: what a signal that ends dibtool may leave behind: nothing.
// Outputs are normally unnamed (O_TMPFILE) until they are whole, so there
// is nothing to remove; where the file system cannot make unnamed files,
// the named temporary file of the output being written is registered here
// (with the folder it is in), and the handler removes only that file. The
// handler also finishes the progress bar's line, then lets the signal end
// the program as it would have.
#pragma once

#include <signal.h>

namespace dibtool {

// The signals handled: every one whose default action ends the program
// and that a program can catch (INT, TERM, HUP, QUIT, PIPE, USR1, USR2,
// ALRM, XCPU, VTALRM, PROF). One the caller ignores (nohup) stays ignored.
void InstallInterruptHandlers();

// Blocks those signals while it lives, so that a temporary name and its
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

// Call with the signals held. name is relative to the folder descriptor
// folder. False when the name is too long to keep, which the caller
// treats as a failure to write.
bool RegisterTemporary(int folder, const char* name);
void ForgetTemporary();

// Whether the progress bar stands on stderr's current line; the handler
// clears it so that the shell's prompt starts on a clean line.
void SetBarOnScreen(bool shown);

}  // namespace dibtool
