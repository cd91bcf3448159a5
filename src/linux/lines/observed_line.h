// The host's watch on the line: a line that wraps the one chosen with --line (after any mapping
// next to the card) and passes everything through, while it
// - records what the line carries in the --log file,
// - keeps the log and the trace written out as they go, and
// - keeps the user's window title showing the line and its state, and any log that stopped or
//   whose reader fell behind.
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
