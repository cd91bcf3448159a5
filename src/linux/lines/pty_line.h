// A pseudo-terminal behind the card's connector: Korvalin holds the master side, another program
// opens the slave side (its path is SlavePath(), and with a link, the link points to it for as long
// as the line exists).
//
// The slave starts raw (no echo, no processing). The UART's rate and frame are applied to it, so
// that the program on the other side sees them with tcgetattr; the kernel keeps 8 data bits
// without parity on a pty whatever is asked (the stop bits stay). A pty has no modem lines and no
// break: DTR, RTS and a break go nowhere and the modem status reads 0 (Carriage says so).
//
// Until a program opens the slave, and after it closes it, the line is quiet (bytes sent meanwhile
// go nowhere) and Korvalin keeps the master; data flows as soon as a program opens the slave.
#pragma once

#include <memory>
#include <string>

#include "linux/lines/line_exit.h"
#include "linux/lines/stream_line.h"
#include "linux/trace.h"

namespace korvalin::host {

class PtyLine final : public StreamLine {
 public:
  static constexpr uint64_t kRetryNs = 500'000'000;

  // link may be empty (no link). Nothing already at link is ever replaced: Korvalin creates the
  // link and removes only the link it created. Null with a one-line reason in error on failure.
  static std::unique_ptr<PtyLine> Open(const std::string& link, pc::TraceLog* trace,
                                       std::string& error);
  ~PtyLine() override;

  void SetFormat(const pc::LineFormat& format, pc::MachineTime now) override;
  // No wire: the rate and frame the slave holds (8 data bits without parity, whatever is asked),
  // no break, no modem lines.
  pc::LineCarriage Carriage(const pc::LineFormat& asked) const override {
    return {.wire = false, .breaks = false, .modemLines = false, .held = heldKnown_ ? held_ : asked};
  }
  // Up only once a service has found a program on the slave side (until then the master counts
  // itself as up).
  pc::LineState State() const override {
    if (Serviced() && Connected()) return pc::LineState::Connected;
    return EverConnected() ? pc::LineState::PeerClosed : pc::LineState::WaitingForPeer;
  }

  const std::string& SlavePath() const { return slavePath_; }
  const std::string& LinkPath() const { return link_; }

 private:
  explicit PtyLine(pc::TraceLog* trace) : StreamLine(kRetryNs), trace_(trace) {}

  // Quiet keeps the master: the slave can be opened again at the same path.
  bool TryTakeUp(pc::MachineTime now) override;
  void RemoveLink();

  pc::TraceLog* trace_;
  std::string slavePath_;
  std::string link_;
  LinkIdentity linkIdentity_;
  int linkSlot_ = -1;
  bool heldKnown_ = false;
  pc::LineFormat held_;  // the rate and frame the slave holds, as read back
};

}  // namespace korvalin::host
