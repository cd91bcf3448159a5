// The user's window title while Korvalin runs: "korvalin: NAME STATE", the line's name and what its
// far side is doing (asked of the line itself), and, when a log stopped, why, or that its reader
// fell behind. Its host timer falls
// due as soon as any of that differs from what the title shows (the host looks on each of its
// turns, so a quiet host never wakes for it), and the title is written again then. None of this
// reaches the program: its screen, keys and status line are its own.
#pragma once

#include <functional>
#include <string>

#include "linux/host_timers.h"
#include "linux/lines/line_log.h"
#include "linux/trace.h"
#include "lines/serial_line.h"

namespace korvalin::host {

using pc::LineState;

const char* LineStateText(LineState state);

// Control characters in the name are left out, so that a device path can never end the title
// sequence early.
std::string WindowTitle(const std::string& lineName, LineState state, const std::string& notes);

class WindowTitleTimer final : public HostTimer {
 public:
  using TitleSink = std::function<void(const std::string& title)>;

  // line: what the card is wired to (asked for its state through any wrapping); log and trace may
  // be null. The first title goes to sink at once.
  WindowTitleTimer(const pc::SerialLine& line, std::string lineName, LineLog* log, pc::TraceLog* trace,
                   TitleSink sink);

  const char* Name() const override { return "window title"; }
  // Now when the line's state or a log's state differs from what the title shows; else never.
  pc::HostTime Due() const override;
  void Run(pc::HostTime now) override;

 private:
  bool LogFailed() const { return log_ != nullptr && log_->File().Failed(); }
  bool TraceFailed() const { return trace_ != nullptr && trace_->File().Failed(); }
  bool LogBehind() const { return log_ != nullptr && log_->File().Behind(); }
  bool TraceBehind() const { return trace_ != nullptr && trace_->File().Behind(); }
  void Show();

  const pc::SerialLine& line_;
  std::string lineName_;
  LineLog* log_;
  pc::TraceLog* trace_;
  TitleSink sink_;
  // What the title shown was made of.
  LineState state_ = LineState::Nothing;
  bool logFailed_ = false;
  bool traceFailed_ = false;
  bool logBehind_ = false;
  bool traceBehind_ = false;
};

}  // namespace korvalin::host
