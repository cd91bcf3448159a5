// The Linux host's own housekeeping, on the host clock and apart from the machine: each timer has
// a name, says when it next falls due, and does its work then. The host's one wait ends at the
// earliest of them (besides the session's time and the line's next event).
#pragma once

#include <vector>

#include "linux/log_file.h"
#include "time/machine_time.h"

namespace korvalin::host {

class HostTimer {
 public:
  virtual ~HostTimer() = default;
  virtual const char* Name() const = 0;
  // When the work falls due (pc::kHostNever: nothing to do until something changes).
  virtual pc::HostTime Due() const = 0;
  virtual void Run(pc::HostTime now) = 0;
};

class HostTimers {
 public:
  // The timer must outlive the host.
  void Add(HostTimer& timer) { timers_.push_back(&timer); }
  // The earliest time a timer falls due (pc::kHostNever: none).
  pc::HostTime Next() const;
  // Runs every timer that is due by now.
  void RunDue(pc::HostTime now);
  const std::vector<HostTimer*>& All() const { return timers_; }

 private:
  std::vector<HostTimer*> timers_;
};

// Writes a log file out once its oldest buffered byte has waited its time.
class LogFlushTimer final : public HostTimer {
 public:
  LogFlushTimer(const char* name, pc::LogFile& file) : name_(name), file_(file) {}
  const char* Name() const override { return name_; }
  pc::HostTime Due() const override { return file_.FlushDue(); }
  void Run(pc::HostTime now) override { file_.FlushIfDue(now); }

 private:
  const char* name_;
  pc::LogFile& file_;
};

}  // namespace korvalin::host
