// The user's window title while Korvalin runs: "korvalin: NAME STATE", the line's name and what its
// far side is doing (asked of the line itself); the card's modem lines where they are worth telling
// (", DTR off, RTS on, CTS DSR on"; see LineWatch); what the line does not carry of what the card
// asks; and, when a log stopped, why, or that its reader fell behind, and sent bytes the line
// dropped. Its host timer falls
// due as soon as any of that differs from what the title shows (the host looks on each of its
// turns, so a quiet host never wakes for it), and the title is written again then. None of this
// reaches the program: its screen, keys and status line are its own.
#pragma once

#include <functional>
#include <string>

#include "linux/host_timers.h"
#include "linux/lines/line_log.h"
#include "linux/lines/line_watch.h"
#include "linux/trace.h"
#include "lines/serial_line.h"

namespace korvalin::host {

using pc::LineState;

const char* LineStateText(LineState state);

// Control characters in the name are left out, so that a device path can never end the title
// sequence early. signals: as SignalsText gives them; notes: "; "-separated.
std::string WindowTitle(const std::string& lineName, LineState state, const std::string& signals,
                        const std::string& notes);

// "DTR off, RTS on, CTS DSR on": DTR while off, RTS while it differs from sending per byte, and the
// modem inputs that are on; empty when there is nothing to tell.
std::string SignalsText(const LineWatch::Signals& signals);

// Sent bytes that a line on a host descriptor dropped because its queue was full (a peer that
// never reads), told in runs: a run starts with the first byte dropped and ends once the queue has
// emptied. While it lasts the title counts the run's bytes, brought up to date once every
// kReportNs; the log gets a note of what was dropped at the same pace and when the run ends.
class SendDrops {
 public:
  static constexpr uint64_t kReportNs = 1'000'000'000;

  // dropped: the line's count since it opened; queueEmpty: nothing waits for the descriptor.
  void Update(uint64_t dropped, bool queueEmpty, pc::HostTime now, LineLog* log);
  // When Update has something to do, for the same counts (pc::kHostNever: nothing).
  pc::HostTime Due(uint64_t dropped, bool queueEmpty) const;
  // The title's note, e.g. "line full: 2048 sent bytes dropped"; empty outside a run.
  std::string TitleNote() const;

 private:
  bool running_ = false;
  uint64_t runStart_ = 0;  // the line's count when the run began
  uint64_t noted_ = 0;     // the line's count at the last report
  uint64_t shown_ = 0;     // the run's bytes as the title shows them
  pc::HostTime reportedAt_;
  std::string since_;  // the log's stamp of the first byte not noted yet
};

class WindowTitleTimer final : public HostTimer {
 public:
  using TitleSink = std::function<void(const std::string& title)>;

  // line: what the card is wired to (asked for its state through any wrapping); log, trace and
  // watch (the modem lines and what the line does not carry) may be null. The first title goes to
  // sink at once.
  WindowTitleTimer(const pc::SerialLine& line, std::string lineName, LineLog* log, pc::TraceLog* trace,
                   TitleSink sink, const LineWatch* watch = nullptr);

  const char* Name() const override { return "window title"; }
  // Now when the line's state, its modem lines, what it does not carry or a log's state differs
  // from what the title shows, or sent bytes dropped are to be told; else never.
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
  const LineWatch* watch_;
  // What the title shown was made of.
  LineState state_ = LineState::Nothing;
  LineWatch::Signals signals_;
  std::string refusals_;
  bool logFailed_ = false;
  bool traceFailed_ = false;
  bool logBehind_ = false;
  bool traceBehind_ = false;
  SendDrops drops_;
};

}  // namespace korvalin::host
