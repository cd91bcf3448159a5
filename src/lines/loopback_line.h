// A loopback plug on the card's connector: TX wired to RX, RTS to CTS, DTR to DSR and DCD.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>

#include "lines/serial_line.h"

namespace korvalin::pc {

class LoopbackLine final : public SerialLine {
 public:
  // The plug itself stores nothing; this queue only stands for bytes the UART has not taken yet
  // (its receiver full). Beyond this many waiting bytes further ones are dropped, so a program
  // that sends without ever reading cannot grow the queue without bound.
  static constexpr size_t kMaxQueued = 1 << 20;

  void Transmit(uint8_t byte, MachineTime start, MachineTime end) override;
  bool NextReceived(MachineTime& since) const override;
  void Deliver(LineReceiver& receiver) override;
  void SetFormat(const LineFormat& format) override;
  void SetModemOutputs(const ModemOutputs& outputs) override;
  ModemInputs Inputs() override;
  LineState State() const override { return LineState::Loopback; }

  size_t Queued() const { return queue_.size(); }
  uint64_t Dropped() const { return dropped_; }

 private:
  struct Pending {
    uint8_t byte;
    MachineTime since;
  };
  std::deque<Pending> queue_;
  uint64_t dropped_ = 0;
  ModemOutputs outputs_;
};

}  // namespace korvalin::pc
