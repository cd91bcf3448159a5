#include "host/terminal.h"

#include "host/line_exit.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace korvalin::host {

namespace {

// Everything the restore needs lives here, set up before the terminal is touched, so that a
// signal handler can use it with write() and tcsetattr() alone.
struct termios g_saved;
volatile sig_atomic_t g_active = 0;
int g_inputFd = STDIN_FILENO;
int g_outputFd = STDOUT_FILENO;  // the description the shell shares: blocking
int g_resizePipe[2] = {-1, -1};
bool g_handlersInstalled = false;

// Cancel any half-written sequence, plain colours, no scroll region, mouse reports off, Alt back
// as it was, line wrap on, cursor on, and back to the screen the shell was using.
constexpr char kRestore[] =
    "\x18\x1b[0m\x1b[r\x1b[?1003l\x1b[?1006l\x1b[?1002l\x1b[?1000l\x1b[?1036r\x1b[?7h\x1b[?25h\x1b[?1049l";

constexpr int kFatalSignals[] = {SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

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

void OnFatalSignal(int signal) {
  RestoreTerminalNow();
  RestoreLinesForExit();
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(signal, &action, nullptr);
  raise(signal);  // delivered with the default action once this handler returns
}

void OnResize(int) {
  int saved = errno;
  if (g_resizePipe[1] >= 0) {
    ssize_t ignored = write(g_resizePipe[1], "w", 1);
    (void)ignored;
  }
  errno = saved;
}

void AtExit() { RestoreTerminalNow(); }

void InstallHandlers() {
  if (g_handlersInstalled) return;
  g_handlersInstalled = true;
  if (pipe2(g_resizePipe, O_NONBLOCK | O_CLOEXEC) != 0) g_resizePipe[0] = g_resizePipe[1] = -1;

  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  sigemptyset(&action.sa_mask);
  for (int signal : kFatalSignals) sigaddset(&action.sa_mask, signal);
  action.sa_handler = OnFatalSignal;
  for (int signal : kFatalSignals) sigaction(signal, &action, nullptr);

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
  if (!g_active) return;
  g_active = 0;
  WriteAll(g_outputFd, kRestore, sizeof kRestore - 1);
  // Input not read yet (a key, a late pointer report) is dropped rather than left for the shell.
  tcsetattr(g_inputFd, TCSAFLUSH, &g_saved);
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
  sigset_t fatal, old;
  sigemptyset(&fatal);
  for (int signal : kFatalSignals) sigaddset(&fatal, signal);
  sigprocmask(SIG_BLOCK, &fatal, &old);
  tcsetattr(inputFd, TCSAFLUSH, &raw);
  g_active = 1;
  sigprocmask(SIG_SETMASK, &old, nullptr);

  pending_.clear();
  sent_ = 0;
  // Alternate screen; Alt sends ESC first (the old setting saved); no line wrap; cursor off.
  Write("\x1b[?1049h\x1b[?1036s\x1b[?1036h\x1b[?7l\x1b[?25l\x1b[0m\x1b[2J");
  if (mouse) Write("\x1b[?1003h\x1b[?1006h");  // every pointer move, SGR coordinates
  Flush();
  return true;
}

void UserTerminal::Restore() {
  sigset_t fatal, old;
  sigemptyset(&fatal);
  for (int signal : kFatalSignals) sigaddset(&fatal, signal);
  sigprocmask(SIG_BLOCK, &fatal, &old);
  RestoreTerminalNow();
  sigprocmask(SIG_SETMASK, &old, nullptr);
  pending_.clear();
  sent_ = 0;
}

void UserTerminal::WriteToShell(std::string_view text) { WriteAll(g_outputFd, text.data(), text.size()); }

int UserTerminal::ResizeDescriptor() const { return g_resizePipe[0]; }

void UserTerminal::DrainResize() {
  char buffer[64];
  while (g_resizePipe[0] >= 0 && read(g_resizePipe[0], buffer, sizeof buffer) > 0) {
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
  while (sent_ < pending_.size()) {
    if (!ownOutput_) {
      // The shared description is blocking: write only what poll says the terminal takes now.
      struct pollfd ready = {outputFd_, POLLOUT, 0};
      if (poll(&ready, 1, 0) <= 0 || !(ready.revents & POLLOUT)) return;
    }
    ssize_t n = write(outputFd_, pending_.data() + sent_, pending_.size() - sent_);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return;
      pending_.clear();  // the terminal is gone: drop what it cannot take
      sent_ = 0;
      return;
    }
    sent_ += static_cast<size_t>(n);
  }
  pending_.clear();
  sent_ = 0;
}

}  // namespace korvalin::host
