// A file written as a log: appended, buffered in memory and written out in pieces at most a few
// tens of milliseconds old, so that `tail -f` follows it without a write per event. Whatever is
// buffered can be written out from a signal handler (FlushLogFilesNow), so the file is complete
// however the process ends. A write that fails (disk full) stops the log; the process carries on.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "time/machine_time.h"

namespace korvalin::pc {

class LogFile {
 public:
  static constexpr size_t kCapacity = 64 * 1024;
  static constexpr uint64_t kFlushAfterNs = 20'000'000;  // the oldest buffered byte waits this long

  LogFile() = default;
  ~LogFile();
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;

  // Opens for appending, creating the file when missing. False with a reason when it cannot.
  bool Open(const std::string& path, std::string& error);
  bool IsOpen() const { return fd_ >= 0; }
  void Close();  // writes out what is buffered first

  // Buffers bytes; one call is never split by a write from a signal handler.
  void Append(std::string_view bytes) { Append(bytes, std::string_view()); }
  void Append(std::string_view first, std::string_view second);
  // While true, a record is half written: a write from a way out ends it with a line end.
  void SetLineOpen(bool open) { lineOpen_.store(open); }

  // Writes out everything buffered.
  void Flush();
  // Writes out the buffer once its oldest byte has waited kFlushAfterNs (host time).
  void FlushIfDue(HostTime now);
  // The host time at which a flush falls due (kHostNever: nothing is buffered).
  HostTime FlushDue() const;

  // The log stopped because a write failed; Failure() says why.
  bool Failed() const { return failed_; }
  const std::string& Failure() const { return failure_; }

  // Writes out the buffers of every open log file: async-signal-safe (write only).
  friend void FlushLogFilesNow();

 private:
  void WriteOut();            // with fatal signals blocked
  bool WriteAll(const char* data, size_t size);  // false on failure (and the log is stopped)
  void Stop(int err);

  int fd_ = -1;
  int slot_ = -1;
  char buffer_[kCapacity];
  std::atomic<size_t> start_{0};
  std::atomic<size_t> end_{0};
  std::atomic<bool> lineOpen_{false};
  std::atomic<bool> failed_{false};
  HostTime pendingSince_;  // when the oldest buffered byte came
  std::string failure_;
};

void FlushLogFilesNow();

}  // namespace korvalin::pc
