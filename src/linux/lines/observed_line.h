// The host's watch on the line: a line that wraps the one chosen with --line (after any mapping
// next to the card) and passes everything through, while it
// - records what the line carries in the --log file,
// - keeps the log and the trace written out as they go, and
// - keeps the user's window title showing the line and its state, any log that stopped or whose
//   reader fell behind, and sent bytes the line dropped.
// None of this reaches the program: its screen, keys and status line are its own.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "linux/lines/forwarding_line.h"
#include "linux/lines/line_log.h"
#include "linux/lines/stream_line.h"
#include "lines/serial_line.h"
#include "linux/trace.h"

namespace korvalin::host {

enum class LineState { Loopback, Nothing, Connected, WaitingForDevice, Reconnecting, WaitingForPeer, PeerClosed };

const char* LineStateText(LineState state);

// The window title: "korvalin: NAME STATE" and, when a log stopped, why. Control characters in
// the name are left out, so that a device path can never end the title sequence early.
std::string WindowTitle(const std::string& lineName, LineState state, const std::string& notes);

// Sent bytes that a line on a host descriptor dropped because its queue was full (a peer that
// never reads), told in runs: a run starts with the first byte dropped and ends once the queue has
// emptied. While it lasts the title counts the run's bytes, brought up to date once every
// kReportNs; the log gets a note of what was dropped at the same pace and when the run ends.
class SendDrops {
 public:
  static constexpr uint64_t kReportNs = 1'000'000'000;

  // dropped: the line's count since it opened; queueEmpty: nothing waits for the descriptor.
  void Update(uint64_t dropped, bool queueEmpty, pc::MachineTime now, LineLog* log);
  // When Update next has something to report (pc::kMachineNever: outside a run).
  pc::MachineTime NextEvent() const { return running_ ? reportedAt_ + kReportNs : pc::kMachineNever; }
  // The title's note, e.g. "line full: 2048 sent bytes dropped"; empty outside a run.
  std::string TitleNote() const;

 private:
  bool running_ = false;
  uint64_t runStart_ = 0;  // the line's count when the run began
  uint64_t noted_ = 0;     // the line's count at the last report
  uint64_t shown_ = 0;     // the run's bytes as the title shows them
  pc::MachineTime reportedAt_;
  std::string since_;  // the log's stamp of the first byte not noted yet
};

class ObservedLine final : public ForwardingLine {
 public:
  using TitleSink = std::function<void(const std::string& title)>;

  // inner: the line as opened (log and state are read from it); outer: what the card is wired to
  // (inner itself, or a mapping around it). log and trace may be null.
  ObservedLine(std::unique_ptr<pc::SerialLine> outer, pc::SerialLine& inner, std::string lineName,
               LineLog* log, pc::TraceLog* trace);

  // Where titles go; the current one is sent at once.
  void SetTitleSink(TitleSink sink);

  bool Service(pc::MachineTime now) override;
  pc::MachineTime NextEvent() const override;

  LineState State() const { return state_; }

 private:
  LineState CurrentState();
  void UpdateTitle(bool force);

  enum class Kind { Loopback, Other, Pty, Tcp, Device };

  Kind kind_ = Kind::Other;
  const StreamLine* stream_ = nullptr;  // the line as opened, when it is one on a host descriptor
  std::string lineName_;
  LineLog* log_;
  pc::TraceLog* trace_;
  TitleSink sink_;
  LineState state_;
  bool serviced_ = false;
  bool everConnected_ = false;
  SendDrops drops_;
  std::string shownTitle_;
  pc::MachineTime service_;              // the last Service
  uint64_t serviceMonotonicNs_ = 0;  // and the monotonic time then
};

// The line the log sees: wraps the line as opened and reports each byte taken in and sent out.
// Put it where the mapping would wrap the opened line, so that the log has the bytes of the wire.
class LoggedLine final : public ForwardingLine {
 public:
  LoggedLine(std::unique_ptr<pc::SerialLine> inner, LineLog& log) : ForwardingLine(std::move(inner)), log_(log) {}

  void Transmit(uint8_t byte, pc::MachineTime start, pc::MachineTime end) override {
    log_.Sent(byte, start);
    inner_->Transmit(byte, start, end);
  }
  void Deliver(pc::LineReceiver& receiver) override;
  bool Service(pc::MachineTime now) override {
    now_ = std::max(now_, now);
    return inner_->Service(now);
  }

 private:
  LineLog& log_;
  pc::MachineTime now_;
};

}  // namespace korvalin::host
