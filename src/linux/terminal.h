// The user's terminal while the emulated PC runs in it: raw input, the alternate screen, mouse
// reporting, non-blocking output, and the restore that every way out of the process goes through.
#pragma once

#include <string>
#include <string_view>

#include "terminal/output_queue.h"

namespace korvalin::host {

class UserTerminal {
 public:
  UserTerminal() = default;
  ~UserTerminal();
  UserTerminal(const UserTerminal&) = delete;
  UserTerminal& operator=(const UserTerminal&) = delete;

  // Takes over the terminal on standard input and output (or the given descriptors). False,
  // with a one-line reason, when they are not a terminal; nothing is changed then.
  bool Open(bool mouse, std::string& error) { return Open(0, 1, mouse, error); }
  bool Open(int inputFd, int outputFd, bool mouse, std::string& error);
  // Puts the terminal back as it was found. Safe to call more than once.
  void Restore();
  // Lends the terminal to another program for a while: put back as it was found (what of a frame
  // has not gone is dropped), and not taken over again by a continue after a stop, until Resume
  // takes it over again as after a stop (a redraw follows through the resize descriptor).
  void Suspend();
  void Resume();

  int InputDescriptor() const { return inputFd_; }
  int OutputDescriptor() const { return outputFd_; }
  int ResizeDescriptor() const;  // readable after the terminal's size changed
  // Empties that descriptor; after a stop and continue it also sets the window title again.
  void DrainResize();
  bool Size(int& rows, int& columns) const;

  // Output is queued and written without ever blocking; what the terminal cannot take yet stays
  // queued for the next Flush. The queue is open to a session that draws into it.
  void Write(std::string_view bytes) { output_.Append(bytes); }
  OutputQueue& Output() { return output_; }
  void Flush();
  bool OutputPending() const { return !output_.Empty(); }
  // Pushes the user's window title on the terminal's title stack; the restore pops it.
  void SaveTitle();
  // Sets the window title (queued like any output). title must hold no control characters.
  void SetTitle(std::string_view title);
  // After Restore: text for the shell's screen, written in full (blocking).
  void WriteToShell(std::string_view text);

 private:
  int inputFd_ = -1;
  int outputFd_ = -1;      // our own non-blocking description of the terminal
  bool ownOutput_ = false;  // outputFd_ was opened here
  OutputQueue output_;
  std::string title_;  // the title set last
};

// The restore run by exit and by the fatal signals; async-signal-safe.
void RestoreTerminalNow();

// Text written to standard error once the process has ended its use of the terminal, by exit or
// by a fatal signal (after anything left on the shell's screen). Up to 512 bytes.
void SetExitNote(std::string_view text);

// The user's terminal has gone without a hang-up (end of input): restores the terminal, the
// lines' devices and links, and ends the process as a hang-up signal would.
[[noreturn]] void EndAsHangup();

}  // namespace korvalin::host
