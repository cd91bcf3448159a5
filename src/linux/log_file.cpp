#include "linux/log_file.h"

#include "linux/monotonic_clock.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cstring>

namespace korvalin::pc {

namespace {

constexpr int kSlots = 4;
std::atomic<LogFile*> gFiles[kSlots];

constexpr int kFatalSignals[] = {SIGTERM, SIGHUP, SIGINT, SIGQUIT};

// Keeps the fatal signals out while the buffer's written part moves, so a handler never writes a
// piece twice.
struct SignalsHeld {
  sigset_t old;
  SignalsHeld() {
    sigset_t held;
    sigemptyset(&held);
    for (int signal : kFatalSignals) sigaddset(&held, signal);
    sigprocmask(SIG_BLOCK, &held, &old);
  }
  ~SignalsHeld() { sigprocmask(SIG_SETMASK, &old, nullptr); }
};

}  // namespace

LogFile::~LogFile() { Close(); }

bool LogFile::Open(const std::string& path, std::string& error) {
  Close();
  // Non-blocking, so that a FIFO with no reader (or a device waiting for a carrier) is refused at
  // once instead of holding the start for ever.
  const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0644);
  if (fd < 0) {
    struct stat st;
    error = errno == ENXIO && stat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode) ? "a pipe that nothing is reading"
                                                                                  : std::strerror(errno);
    return false;
  }
  // Opened: from here on writes wait as they would on any file.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  fd_ = fd;
  start_.store(0);
  end_.store(0);
  failed_.store(false);
  failure_.clear();
  for (int i = 0; i < kSlots; ++i) {
    LogFile* expected = nullptr;
    if (gFiles[i].compare_exchange_strong(expected, this)) {
      slot_ = i;
      break;
    }
  }
  return true;
}

void LogFile::Close() {
  if (fd_ < 0) return;
  Flush();
  if (lineOpen_.load() && !failed_) WriteAll("\n", 1);
  lineOpen_.store(false);
  if (slot_ >= 0) gFiles[slot_].store(nullptr);
  slot_ = -1;
  close(fd_);
  fd_ = -1;
}

void LogFile::Append(std::string_view first, std::string_view second) {
  if (fd_ < 0 || failed_) return;
  const size_t size = first.size() + second.size();
  if (end_.load() + size > kCapacity) Flush();
  if (size > kCapacity) {
    SignalsHeld held;
    if (WriteAll(first.data(), first.size())) WriteAll(second.data(), second.size());
    return;
  }
  const size_t end = end_.load();
  if (end == start_.load()) pendingSince_ = MonotonicNow();
  if (!first.empty()) std::memcpy(buffer_ + end, first.data(), first.size());
  if (!second.empty()) std::memcpy(buffer_ + end + first.size(), second.data(), second.size());
  end_.store(end + size);  // from here a handler writes it
}

void LogFile::Flush() {
  if (fd_ < 0 || failed_ || end_.load() == start_.load()) return;
  SignalsHeld held;
  WriteOut();
}

void LogFile::FlushIfDue(HostTime now) {
  if (now >= FlushDue()) Flush();
}

HostTime LogFile::FlushDue() const {
  if (fd_ < 0 || failed_ || end_.load() == start_.load()) return kHostNever;
  return pendingSince_ + kFlushAfterNs;
}

void LogFile::WriteOut() {
  const size_t start = start_.load();
  const size_t end = end_.load();
  if (end > start && !WriteAll(buffer_ + start, end - start)) return;
  start_.store(0);
  end_.store(0);
}

bool LogFile::WriteAll(const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = write(fd_, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      Stop(errno);
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

void LogFile::Stop(int err) {
  failed_.store(true);
  start_.store(0);
  end_.store(0);
  lineOpen_.store(false);
  failure_ = std::strerror(err);
}

void FlushLogFilesNow() {
  for (std::atomic<LogFile*>& slot : gFiles) {
    LogFile* file = slot.load();
    if (file == nullptr || file->fd_ < 0 || file->failed_.load()) continue;
    size_t start = file->start_.load();
    const size_t end = file->end_.load();
    while (start < end) {
      const ssize_t n = write(file->fd_, file->buffer_ + start, end - start);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      start += static_cast<size_t>(n);
    }
    file->start_.store(start);
    if (file->lineOpen_.exchange(false)) {
      ssize_t ignored = write(file->fd_, "\n", 1);
      (void)ignored;
    }
  }
}

}  // namespace korvalin::pc
