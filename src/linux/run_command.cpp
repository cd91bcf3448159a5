#include "linux/run_command.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>

namespace korvalin::host {

namespace {

// The child, between fork and exec: only async-signal-safe calls.
[[noreturn]] void StartChild(const char* command, int descriptor) {
  // Every signal as a freshly started program has it (Korvalin ignores SIGPIPE and blocks some).
  struct sigaction plain;
  std::memset(&plain, 0, sizeof plain);
  plain.sa_handler = SIG_DFL;
  sigemptyset(&plain.sa_mask);
  for (int signal = 1; signal < NSIG; ++signal) sigaction(signal, &plain, nullptr);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  if (dup2(descriptor, STDIN_FILENO) < 0 || dup2(descriptor, STDOUT_FILENO) < 0) _exit(127);
  if (descriptor > STDERR_FILENO) close(descriptor);
  execl("/bin/sh", "sh", "-c", command, static_cast<char*>(nullptr));
  _exit(127);
}

std::string Ending(int status) {
  if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "killed by signal " + std::to_string(WTERMSIG(status));
  return "ended";
}

}  // namespace

std::string RunWithLine(const std::string& command, int descriptor, std::string& error) {
  const int flags = fcntl(descriptor, F_GETFL);
  if (flags < 0) {
    error = std::string("the line's descriptor: ") + std::strerror(errno);
    return "";
  }
  // As system() does: the keys that interrupt or quit are the command's while it runs.
  struct sigaction ignore, oldInterrupt, oldQuit;
  std::memset(&ignore, 0, sizeof ignore);
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGINT, &ignore, &oldInterrupt);
  sigaction(SIGQUIT, &ignore, &oldQuit);
  fcntl(descriptor, F_SETFL, flags & ~O_NONBLOCK);
  // A serial device is set to return at once with nothing read, which the command would take for
  // the end of its input: it waits for a byte instead while the command runs.
  struct termios kept;
  const bool device = tcgetattr(descriptor, &kept) == 0;
  if (device) {
    struct termios waiting = kept;
    waiting.c_cc[VMIN] = 1;
    waiting.c_cc[VTIME] = 0;
    tcsetattr(descriptor, TCSANOW, &waiting);
  }

  const pid_t child = fork();
  if (child == 0) StartChild(command.c_str(), descriptor);
  std::string ending;
  if (child < 0) {
    error = std::string("cannot start a process: ") + std::strerror(errno);
  } else {
    int status = 0;
    pid_t waited;
    do {
      waited = waitpid(child, &status, 0);
    } while (waited < 0 && errno == EINTR);
    ending = waited == child ? Ending(status) : "ended";
  }

  if (device) tcsetattr(descriptor, TCSANOW, &kept);
  fcntl(descriptor, F_SETFL, flags);
  sigaction(SIGINT, &oldInterrupt, nullptr);
  sigaction(SIGQUIT, &oldQuit, nullptr);
  return ending;
}

}  // namespace korvalin::host
