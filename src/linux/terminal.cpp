#include "linux/terminal.h"

#include "linux/card_ports.h"
#include "linux/lines/line_exit.h"
#include "terminal/terminal_sequences.h"
#include "linux/log_file.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace korvalin::host {

namespace {

// Everything the restore and the set-up again after a stop need lives here, set up before the
// terminal is touched, so that a signal handler can use it with write() and tcsetattr() alone.
struct termios g_saved;
struct termios g_raw;
volatile sig_atomic_t g_active = 0;  // the terminal is in Korvalin's state now
volatile sig_atomic_t g_wanted = 0;  // ... and should be, once back from a stop
volatile sig_atomic_t g_mouse = 0;
int g_inputFd = STDIN_FILENO;
int g_outputFd = STDOUT_FILENO;  // the description the shell shares: blocking
int g_resizePipe[2] = {-1, -1};
bool g_handlersInstalled = false;
volatile sig_atomic_t g_titlePushed = 0;  // the user's title is on the terminal's title stack
volatile sig_atomic_t g_titleSaved = 0;   // the user's title is to be kept while we run
volatile sig_atomic_t g_titleLost = 0;    // taken over again after a stop: our title must be set anew
char g_exitNote[512];
volatile sig_atomic_t g_exitNoteSize = 0;

// The sequences themselves are shared with the bare-metal build's serial console.

// The signals whose default action ends the process (SIGPIPE aside: ignored, so that a line's
// peer going away cannot end Korvalin). Each restores everything first, then ends the process
// with the same signal. The real-time signals (SIGRTMIN..SIGRTMAX) are handled the same way.
constexpr int kFatalSignals[] = {SIGTERM, SIGHUP,  SIGINT,    SIGQUIT, SIGSEGV, SIGBUS,  SIGFPE,
                                 SIGILL,  SIGABRT, SIGXFSZ,   SIGXCPU, SIGUSR1, SIGUSR2, SIGALRM,
                                 SIGVTALRM, SIGPROF, SIGSYS,  SIGTRAP, SIGSTKFLT, SIGIO, SIGPWR};
// Job control: on a stop the terminal is restored first; on continuing it is set up again.
constexpr int kStopSignals[] = {SIGTSTP, SIGTTIN, SIGTTOU};

// Every signal with a handler here: blocked while any of the handlers runs, and around the
// changes of state the handlers look at.
sigset_t HandledSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (int s : kFatalSignals) sigaddset(&set, s);
  for (int s = SIGRTMIN; s <= SIGRTMAX; ++s) sigaddset(&set, s);
  for (int s : kStopSignals) sigaddset(&set, s);
  sigaddset(&set, SIGCONT);
  return set;
}

void WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // the terminal is gone; nothing more can be done
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
}

void WriteExitNote() {
  const sig_atomic_t size = g_exitNoteSize;
  g_exitNoteSize = 0;
  if (size > 0) WriteAll(STDERR_FILENO, g_exitNote, static_cast<size_t>(size));
}

void SetDefaultAction(int signal) {
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(signal, &action, nullptr);
}

// Raises signal with its default action, with it unblocked: the process ends (or stops) as it
// would have without Korvalin's handler.
void RaiseDefault(int signal) {
  SetDefaultAction(signal);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  raise(signal);
  sigprocmask(SIG_UNBLOCK, &only, nullptr);  // delivered here if it was blocked
}

// Puts the terminal back as it was found, keeping g_wanted (a stop comes back).
void PutBack() {
  if (!g_active) return;
  g_active = 0;
  WriteAll(g_outputFd, kTerminalRestore, sizeof kTerminalRestore - 1);
  if (g_titlePushed) {
    g_titlePushed = 0;
    WriteAll(g_outputFd, "\x1b[23;0t", 7);  // the title the user had
  }
  // Input not read yet (a key, a late pointer report) is dropped rather than left for the shell.
  tcsetattr(g_inputFd, TCSAFLUSH, &g_saved);
}

void OnFatalSignal(int signal) {
  int saved = errno;
  RestoreTerminalNow();
  RestoreLinesForExit();
  RestoreCardForExit();
  WriteExitNote();
  pc::EndLogFilesNow();  // last: what a log's reader cannot take now is not waited for
  RaiseDefault(signal);
  errno = saved;  // only reached for a signal whose default is not to end (none handled here)
}

void WakeForRedraw() {
  if (g_resizePipe[1] >= 0) {
    ssize_t ignored = write(g_resizePipe[1], "w", 1);
    (void)ignored;
  }
}

// Raw mode, the alternate screen, mouse reporting, and a full redraw at the host's next look.
void SetUpAgain() {
  tcsetattr(g_inputFd, TCSAFLUSH, &g_raw);
  g_active = 1;
  WriteAll(g_outputFd, kTerminalSetUp, sizeof kTerminalSetUp - 1);
  if (g_mouse) WriteAll(g_outputFd, kMouseReportingOn, sizeof kMouseReportingOn - 1);
  // The stop gave the user's title back: keep it again, and have ours set at the redraw.
  if (g_titleSaved && !g_titlePushed) {
    WriteAll(g_outputFd, "\x1b[22;0t", 7);
    g_titlePushed = 1;
    g_titleLost = 1;
  }
  WakeForRedraw();  // the host redraws everything after a size change: the same path
}

void InstallStopHandler(int signal);

// The terminal goes back to the shell, then the process stops. SIGCONT (blocked while this runs)
// sets it up again once the handler has returned.
void OnStopSignal(int signal) {
  int saved = errno;
  PutBack();
  RaiseDefault(signal);  // stopped here until continued
  InstallStopHandler(signal);
  errno = saved;
}

// After our own stop, or one that could not be caught (SIGSTOP): whatever the shell did to the
// terminal meanwhile, take it over again and redraw everything.
void OnContinue(int) {
  int saved = errno;
  if (g_wanted) SetUpAgain();
  errno = saved;
}

void OnResize(int) {
  int saved = errno;
  WakeForRedraw();
  errno = saved;
}

void Install(int signal, void (*handler)(int), int flags) {
  struct sigaction old;
  if (sigaction(signal, nullptr, &old) == 0 && old.sa_handler == SIG_IGN && signal != SIGCONT) {
    return;  // ignored by whoever started us (nohup, a job-control-less shell): leave it so
  }
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_mask = HandledSignals();
  action.sa_handler = handler;
  action.sa_flags = flags;
  sigaction(signal, &action, nullptr);
}

void InstallStopHandler(int signal) { Install(signal, OnStopSignal, SA_RESTART); }

void AtExit() {
  RestoreTerminalNow();
  WriteExitNote();
  pc::EndLogFilesNow();  // all of them at once, before the files' own ends
}

void InstallHandlers() {
  if (g_handlersInstalled) return;
  g_handlersInstalled = true;
  if (pipe2(g_resizePipe, O_NONBLOCK | O_CLOEXEC) != 0) g_resizePipe[0] = g_resizePipe[1] = -1;

  for (int signal : kFatalSignals) Install(signal, OnFatalSignal, 0);
  for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) Install(signal, OnFatalSignal, 0);
  for (int signal : kStopSignals) InstallStopHandler(signal);
  Install(SIGCONT, OnContinue, SA_RESTART);

  struct sigaction resize;
  std::memset(&resize, 0, sizeof resize);
  sigemptyset(&resize.sa_mask);
  resize.sa_handler = OnResize;
  resize.sa_flags = SA_RESTART;
  sigaction(SIGWINCH, &resize, nullptr);

  std::atexit(AtExit);
}

}  // namespace

void RestoreTerminalNow() {
  g_wanted = 0;
  PutBack();
}

void EndAsHangup() {
  const sigset_t handled = HandledSignals();
  sigprocmask(SIG_BLOCK, &handled, nullptr);
  RestoreTerminalNow();
  RestoreLinesForExit();
  RestoreCardForExit();
  WriteExitNote();
  pc::EndLogFilesNow();
  RaiseDefault(SIGHUP);
  _exit(128 + SIGHUP);  // not reached
}

UserTerminal::~UserTerminal() {
  Restore();
  if (ownOutput_ && outputFd_ >= 0) close(outputFd_);
}

bool UserTerminal::Open(int inputFd, int outputFd, bool mouse, std::string& error) {
  if (!isatty(inputFd) || !isatty(outputFd)) {
    error = "korvalin: standard input and output must be a terminal";
    return false;
  }
  struct termios saved;
  if (tcgetattr(inputFd, &saved) != 0) {
    error = std::string("korvalin: cannot read the terminal's settings: ") + std::strerror(errno);
    return false;
  }
  g_saved = saved;
  g_inputFd = inputFd;
  g_outputFd = outputFd;
  InstallHandlers();

  // A description of the terminal of our own, so that O_NONBLOCK does not reach the shell's.
  outputFd_ = -1;
  if (const char* name = ttyname(outputFd)) {
    outputFd_ = open(name, O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  }
  ownOutput_ = outputFd_ >= 0;
  if (!ownOutput_) outputFd_ = outputFd;
  inputFd_ = inputFd;

  struct termios raw = saved;
  cfmakeraw(&raw);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  const sigset_t handled = HandledSignals();
  sigset_t old;
  sigprocmask(SIG_BLOCK, &handled, &old);
  g_raw = raw;
  g_mouse = mouse ? 1 : 0;
  tcsetattr(inputFd, TCSAFLUSH, &raw);
  g_active = 1;
  g_wanted = 1;
  sigprocmask(SIG_SETMASK, &old, nullptr);

  output_.Clear();
  Write(kTerminalSetUp);
  if (mouse) Write(kMouseReportingOn);
  Flush();
  return true;
}

void UserTerminal::Restore() {
  const sigset_t handled = HandledSignals();
  sigset_t old;
  sigprocmask(SIG_BLOCK, &handled, &old);
  RestoreTerminalNow();
  sigprocmask(SIG_SETMASK, &old, nullptr);
  output_.Clear();
}

void UserTerminal::Suspend() {
  Flush();
  output_.DropUnsent();  // the rest of a character cut in two is written, nothing more
  const std::string rest(output_.Front());
  output_.Clear();
  WriteAll(outputFd_, rest.data(), rest.size());
  Restore();
}

void UserTerminal::Resume() {
  const sigset_t handled = HandledSignals();
  sigset_t old;
  sigprocmask(SIG_BLOCK, &handled, &old);
  g_wanted = 1;
  SetUpAgain();
  sigprocmask(SIG_SETMASK, &old, nullptr);
}

void UserTerminal::SaveTitle() {
  Write("\x1b[22;0t");
  g_titlePushed = 1;
  g_titleSaved = 1;
}

void UserTerminal::SetTitle(std::string_view title) {
  title_.assign(title);
  std::string text = "\x1b]2;";
  text.append(title);
  text += "\x1b\\";
  Write(text);
}

void SetExitNote(std::string_view text) {
  g_exitNoteSize = 0;
  const size_t size = std::min(text.size(), sizeof g_exitNote);
  std::memcpy(g_exitNote, text.data(), size);
  g_exitNoteSize = static_cast<sig_atomic_t>(size);
}

void UserTerminal::WriteToShell(std::string_view text) { WriteAll(g_outputFd, text.data(), text.size()); }

int UserTerminal::ResizeDescriptor() const { return g_resizePipe[0]; }

void UserTerminal::DrainResize() {
  char buffer[64];
  while (g_resizePipe[0] >= 0 && read(g_resizePipe[0], buffer, sizeof buffer) > 0) {
  }
  if (g_titleLost) {
    g_titleLost = 0;
    if (!title_.empty()) SetTitle(std::string(title_));
  }
}

bool UserTerminal::Size(int& rows, int& columns) const {
  struct winsize size;
  if (ioctl(outputFd_ >= 0 ? outputFd_ : g_outputFd, TIOCGWINSZ, &size) != 0 || size.ws_row == 0 ||
      size.ws_col == 0) {
    return false;
  }
  rows = size.ws_row;
  columns = size.ws_col;
  return true;
}

void UserTerminal::Flush() {
  while (!output_.Empty()) {
    if (!ownOutput_) {
      // The shared description is blocking: write only what poll says the terminal takes now.
      struct pollfd ready = {outputFd_, POLLOUT, 0};
      if (poll(&ready, 1, 0) <= 0 || !(ready.revents & POLLOUT)) return;
    }
    const std::string_view bytes = output_.Front();
    ssize_t n = write(outputFd_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return;
      output_.Clear();  // the terminal is gone: drop what it cannot take
      return;
    }
    output_.Consume(static_cast<size_t>(n));
  }
}

}  // namespace korvalin::host
