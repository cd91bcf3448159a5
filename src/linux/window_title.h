// The user's window title while Korvalin runs: "korvalin: NAME STATE", the line's name and what its
// far side is doing (asked of the line itself), and, when a log stopped, why. It is looked at by a
// host timer every kIntervalNs and written only when it changed. None of this reaches the
// program: its screen, keys and status line are its own.
#pragma once

#include <cstdint>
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
  static constexpr uint64_t kIntervalNs = 250'000'000;
  using TitleSink = std::function<void(const std::string& title)>;

  // line: what the card is wired to (asked for its state through any wrapping); log and trace may
  // be null. The first title goes to sink at once.
  WindowTitleTimer(const pc::SerialLine& line, std::string lineName, LineLog* log, pc::TraceLog* trace,
                   TitleSink sink);

  const char* Name() const override { return "window title"; }
  pc::HostTime Due() const override { return next_; }
  void Run(pc::HostTime now) override;

 private:
  std::string Title() const;

  const pc::SerialLine& line_;
  std::string lineName_;
  LineLog* log_;
  pc::TraceLog* trace_;
  TitleSink sink_;
  std::string shown_;
  pc::HostTime next_;
};

}  // namespace korvalin::host
