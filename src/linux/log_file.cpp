#include "linux/log_file.h"

#include "linux/monotonic_clock.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <system_error>

namespace korvalin::pc {

// One log file's writer thread and all it shares with the thread that appends. The backlog is a
// ring of positions counted from the open: appended >= handed >= written. The appending thread
// moves appended and handed, the writer moves written; each publishes with a release store.
// Everything the signal path calls (RequestEnd, WaitEnded) is async-signal-safe.
class LogWriter {
 public:
  static constexpr size_t kChunk = 64 * 1024;  // at most this much in one write

  LogWriter(int fd, int wakeFd, bool regular, bool pipe)
      : fd_(fd), wakeFd_(wakeFd), regular_(regular), pipe_(pipe), ring_(new char[LogFile::kBacklog]) {}
  ~LogWriter() {
    close(fd_);
    close(wakeFd_);
  }
  LogWriter(const LogWriter&) = delete;
  LogWriter& operator=(const LogWriter&) = delete;

  char* Ring() { return ring_.get(); }
  void Run();
  void Wake() {
    const uint64_t one = 1;
    ssize_t ignored = write(wakeFd_, &one, sizeof one);
    (void)ignored;
  }
  // Hands over all that was appended and asks the thread to write out what it can and end.
  void RequestEnd() {
    handed.store(appended.load(std::memory_order_acquire), std::memory_order_release);
    ending.store(true, std::memory_order_release);
    Wake();
  }
  // Until the thread has ended; false when it is held inside a write for more than kStuckNs.
  bool WaitEnded() const;

  std::atomic<uint64_t> appended{0};
  std::atomic<uint64_t> handed{0};
  std::atomic<uint64_t> written{0};
  std::atomic<uint64_t> unnoted{0};  // bytes dropped and not yet told of in the log
  std::atomic<bool> lineOpen{false};
  std::atomic<bool> ending{false};
  std::atomic<bool> ended{false};
  std::atomic<int> error{0};

 private:
  // One write from written towards limit, into the room a pipe has: > 0 written, 0 the reader
  // takes nothing now, < 0 failed.
  ssize_t WriteUpTo(uint64_t limit);
  ssize_t Write(const char* data, size_t size);
  void Fail(int err);
  void WaitReady(bool forOutput);
  void End();
  uint64_t PipeRoom();

  const int fd_;
  const int wakeFd_;
  const bool regular_;  // writes may block (O_NONBLOCK does nothing for regular files)
  const bool pipe_;
  const size_t page_ = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  size_t pageFill_ = 0;  // what this writer has put into the pipe's last page
  std::unique_ptr<char[]> ring_;
  static constexpr uint64_t kNotWriting = UINT64_MAX;
  std::atomic<uint64_t> writingSinceNs_{kNotWriting};  // inside a blocking write since then (host time)
  char lastWritten_ = '\n';
};

static_assert(std::atomic<uint64_t>::is_always_lock_free, "the signal path reads the positions");

namespace {

constexpr int kSlots = 4;
std::atomic<LogWriter*> gWriters[kSlots];

void SleepMs() {
  struct timespec ms = {0, 1'000'000};
  nanosleep(&ms, nullptr);
}

// Decimal digits of value at out; returns the end. Async-signal-safe.
char* PutNumber(char* out, uint64_t value) {
  char digits[24];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (n > 0) *out++ = digits[--n];
  return out;
}

char* PutText(char* out, const char* text) {
  while (*text != '\0') *out++ = *text++;
  return out;
}

// Keeps every signal out for a few steps that a handler must see all or none of.
struct SignalsHeld {
  sigset_t old;
  SignalsHeld() {
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &old);
  }
  ~SignalsHeld() { pthread_sigmask(SIG_SETMASK, &old, nullptr); }
};

}  // namespace

std::string WallStamp(int64_t unixNs) {
  const time_t seconds = static_cast<time_t>(unixNs / static_cast<int64_t>(kNsPerSecond));
  const int ms = static_cast<int>((unixNs % static_cast<int64_t>(kNsPerSecond)) / 1'000'000);
  struct tm local;
  localtime_r(&seconds, &local);
  char text[96];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%03d", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, ms);
  return text;
}

std::string WallStampNow() {
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  return WallStamp(static_cast<int64_t>(now.tv_sec) * static_cast<int64_t>(kNsPerSecond) + now.tv_nsec);
}

// ---------------------------------------------------------------- the writer thread

void LogWriter::Run() {
  for (;;) {
    uint64_t count;
    while (read(wakeFd_, &count, sizeof count) > 0) {
    }
    if (ending.load(std::memory_order_acquire)) {
      End();
      break;
    }
    const uint64_t limit = handed.load(std::memory_order_acquire);
    if (written.load(std::memory_order_relaxed) == limit) {
      WaitReady(false);
      continue;
    }
    const ssize_t n = WriteUpTo(limit);
    if (n < 0) break;
    if (n == 0) WaitReady(true);
  }
  ended.store(true, std::memory_order_release);
}

void LogWriter::WaitReady(bool forOutput) {
  struct pollfd ready[2] = {{wakeFd_, POLLIN, 0}, {fd_, POLLOUT, 0}};
  // A pipe is not ready again before its reader has emptied a whole page, though it takes more
  // once its reader has read a little of one: look again now and then.
  poll(ready, forOutput ? 2 : 1, forOutput && pipe_ ? 10 : -1);
}

ssize_t LogWriter::Write(const char* data, size_t size) {
  for (;;) {
    if (regular_) writingSinceNs_.store(MonotonicNow().ns);
    const ssize_t n = write(fd_, data, size);
    if (regular_) writingSinceNs_.store(kNotWriting);
    if (n > 0) {
      lastWritten_ = data[n - 1];
      pageFill_ = (pageFill_ + static_cast<size_t>(n)) % page_;
      return n;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return 0;
    Fail(n < 0 ? errno : EIO);
    return -1;
  }
}

ssize_t LogWriter::WriteUpTo(uint64_t limit) {
  const uint64_t from = written.load(std::memory_order_relaxed);
  const size_t at = static_cast<size_t>(from % LogFile::kBacklog);
  const size_t size = static_cast<size_t>(std::min<uint64_t>({limit - from, LogFile::kBacklog - at, kChunk, PipeRoom()}));
  if (size == 0) return 0;
  const ssize_t n = Write(ring_.get() + at, size);
  if (n > 0) written.store(from + static_cast<uint64_t>(n), std::memory_order_release);
  return n;
}

void LogWriter::Fail(int err) {
  error.store(err);
  // Past the file size limit: the signal came to this thread, which keeps every signal out. It
  // ends the process as it would have without a thread of its own.
  sigset_t pending;
  if (err == EFBIG && sigpending(&pending) == 0 && sigismember(&pending, SIGXFSZ)) kill(getpid(), SIGXFSZ);
}

// What goes into the pipe now: its room less LogFile::kLastLineRoom, and while its last page is
// part filled no more than that page takes. A write that does not fit there starts a new page,
// and the space left behind would be lost to every later write, the last line's too.
uint64_t LogWriter::PipeRoom() {
  if (!pipe_) return UINT64_MAX;
  int queued = 0;
  const int size = fcntl(fd_, F_GETPIPE_SZ);
  if (size <= 0 || ioctl(fd_, FIONREAD, &queued) != 0) return UINT64_MAX;
  if (queued == 0) pageFill_ = 0;  // an empty pipe starts on a new page
  const int room = size - queued - static_cast<int>(LogFile::kLastLineRoom);
  if (room <= 0) return 0;
  return pageFill_ == 0 ? static_cast<uint64_t>(room) : std::min<uint64_t>(static_cast<uint64_t>(room), page_ - pageFill_);
}

// What can go without waiting goes; what cannot is counted in the last line, for which a pipe
// has room kept. A regular file is written until kEndGraceNs have passed, a write at least.
void LogWriter::End() {
  if (error.load() != 0) return;
  const uint64_t target = appended.load(std::memory_order_acquire);
  const uint64_t deadline = MonotonicNow().ns + LogFile::kEndGraceNs;
  while (written.load() < target && WriteUpTo(target) > 0 && (!regular_ || MonotonicNow().ns < deadline)) {
  }
  if (error.load() != 0) return;
  const uint64_t lost = target - written.load() + unnoted.load();
  if (lost == 0) {
    if (lineOpen.load()) Write("\n", 1);
    return;
  }
  char line[LogFile::kLastLineRoom];
  char* end = line;
  if (lastWritten_ != '\n') *end++ = '\n';
  end = PutText(end, "-- ");
  end = PutNumber(end, lost);
  end = PutText(end, " bytes not written: the reader was behind when korvalin ended\n");
  Write(line, static_cast<size_t>(end - line));  // tried once, like the rest
}

bool LogWriter::WaitEnded() const {
  while (!ended.load(std::memory_order_acquire)) {
    const uint64_t now = MonotonicNow().ns;
    const uint64_t since = writingSinceNs_.load();
    if (since != kNotWriting && now > since + LogFile::kStuckNs) return false;
    SleepMs();
  }
  return true;
}

// ---------------------------------------------------------------- the log file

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
  struct stat st;
  const bool known = fstat(fd, &st) == 0;
  // A pipe, socket or terminal stays non-blocking: the writer waits for its reader in poll().
  const bool regular = !known || !(S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode) || S_ISCHR(st.st_mode));
  if (regular) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  const int wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wakeFd < 0) {
    error = std::strerror(errno);
    close(fd);
    return false;
  }
  auto writer = std::make_shared<LogWriter>(fd, wakeFd, regular, known && S_ISFIFO(st.st_mode));
  {
    SignalsHeld held;  // the writer thread starts with every signal kept out, and keeps them out
    try {
      thread_ = std::thread([writer] { writer->Run(); });
    } catch (const std::system_error& failure) {
      error = failure.what();
      return false;
    }
  }
  writer_ = std::move(writer);
  pendingSince_ = HostTime{};
  lastWasLineEnd_ = true;
  dropping_ = false;
  dropped_ = 0;
  dropSince_.clear();
  failure_.clear();
  for (int i = 0; i < kSlots; ++i) {
    LogWriter* expected = nullptr;
    if (gWriters[i].compare_exchange_strong(expected, writer_.get())) {
      slot_ = i;
      break;
    }
  }
  return true;
}

void LogFile::Close() {
  if (writer_ == nullptr) return;
  if (dropping_) CatchUp();
  Failed();  // keeps the reason past the close
  writer_->RequestEnd();
  const bool ended = writer_->WaitEnded();
  if (slot_ >= 0) gWriters[slot_].store(nullptr);
  slot_ = -1;
  if (ended) {
    thread_.join();
  } else {
    thread_.detach();  // held by the file system: it ends with the process
  }
  writer_.reset();
}

void LogFile::SetLineOpen(bool open) {
  if (writer_ != nullptr) writer_->lineOpen.store(open);
}

std::string LogFile::Stamp() const { return stamp_ ? stamp_() : WallStampNow(); }

bool LogFile::Append(std::string_view first, std::string_view second) {
  if (writer_ == nullptr || Failed()) return false;
  const size_t size = first.size() + second.size();
  if (dropping_ && !CatchUp()) {
    Drop(size);
    return false;
  }
  const uint64_t appended = writer_->appended.load(std::memory_order_relaxed);
  if (appended + size - writer_->written.load(std::memory_order_acquire) > kBacklog) {
    Drop(size);
    return false;
  }
  Put(first, second);
  return true;
}

void LogFile::Put(std::string_view first, std::string_view second) {
  const uint64_t appended = writer_->appended.load(std::memory_order_relaxed);
  const uint64_t handed = writer_->handed.load(std::memory_order_relaxed);
  if (appended == handed) pendingSince_ = MonotonicNow();
  uint64_t at = appended;
  for (std::string_view piece : {first, second}) {
    while (!piece.empty()) {
      const size_t offset = static_cast<size_t>(at % kBacklog);
      const size_t size = std::min(piece.size(), kBacklog - offset);
      std::memcpy(writer_->Ring() + offset, piece.data(), size);
      at += size;
      piece.remove_prefix(size);
    }
  }
  if (at == appended) return;
  lastWasLineEnd_ = writer_->Ring()[(at - 1) % kBacklog] == '\n';
  writer_->appended.store(at, std::memory_order_release);  // from here the end writes it
  if (at - handed >= kCapacity) Flush();
}

void LogFile::Drop(size_t size) {
  if (!dropping_) {
    dropping_ = true;
    dropSince_ = Stamp();
    looked_ = MonotonicNow();
    Flush();
  }
  dropped_ += size;
  writer_->unnoted.fetch_add(size);
}

bool LogFile::CatchUp() {
  const uint64_t behind = writer_->appended.load() - writer_->written.load(std::memory_order_acquire);
  if (behind > kBacklog / 2) return false;
  const std::string note = std::string(lastWasLineEnd_ ? "" : "\n") + Stamp() + " -- " +
                           std::to_string(writer_->unnoted.load()) + " bytes dropped since " + dropSince_ +
                           ": the reader fell behind\n";
  SignalsHeld held;  // the end sees the note and the count it replaces together
  Put(note, std::string_view());
  writer_->unnoted.store(0);
  dropping_ = false;
  return true;
}

void LogFile::Flush() {
  if (writer_ == nullptr) return;
  const uint64_t appended = writer_->appended.load(std::memory_order_relaxed);
  if (writer_->handed.load(std::memory_order_relaxed) == appended) return;
  writer_->handed.store(appended, std::memory_order_release);
  writer_->Wake();
}

void LogFile::FlushIfDue(HostTime now) {
  if (dropping_ && now >= looked_ + kFlushAfterNs) {
    looked_ = now;
    if (CatchUp()) Flush();
  }
  if (now >= FlushDue()) Flush();
}

HostTime LogFile::FlushDue() const {
  if (writer_ == nullptr || Failed()) return kHostNever;
  HostTime due = kHostNever;
  if (writer_->appended.load(std::memory_order_relaxed) != writer_->handed.load(std::memory_order_relaxed)) {
    due = pendingSince_ + kFlushAfterNs;
  }
  if (dropping_) due = std::min(due, looked_ + kFlushAfterNs);
  return due;
}

bool LogFile::Failed() const {
  if (failure_.empty() && writer_ != nullptr) {
    const int err = writer_->error.load();
    if (err != 0) failure_ = std::strerror(err);
  }
  return !failure_.empty();
}

const std::string& LogFile::Failure() const {
  Failed();
  return failure_;
}

bool LogFile::WaitWritten(uint64_t timeoutNs) const {
  if (writer_ == nullptr) return false;
  const uint64_t deadline = MonotonicNow().ns + timeoutNs;
  while (!Failed()) {
    if (writer_->written.load(std::memory_order_acquire) == writer_->handed.load(std::memory_order_relaxed)) {
      return true;
    }
    if (MonotonicNow().ns >= deadline) return false;
    SleepMs();
  }
  return false;
}

void EndLogFilesNow() {
  for (std::atomic<LogWriter*>& slot : gWriters) {
    if (LogWriter* writer = slot.load()) writer->RequestEnd();
  }
  for (std::atomic<LogWriter*>& slot : gWriters) {
    if (LogWriter* writer = slot.load()) writer->WaitEnded();
  }
}

}  // namespace korvalin::pc
