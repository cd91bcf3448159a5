// A loopback plug on the card's connector: TX wired to RX, RTS to CTS, DTR to DSR and DCD.
//
// A break comes back as the card's receiver sees one: the line held at space for a whole character
// (start, data, parity and stop bits) is one break, a 0x00 with the break condition, one character
// after the break began, however long it lasts. A break shorter than that is a character whose
// bits were sampled at space while it lasted and at mark afterwards (see SpaceReceivedAs). A byte
// still on its way when a break begins, and every byte sent while it lasts, is lost in it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>

#include "lines/serial_line.h"

namespace korvalin::pc {

// What a receiver set to `format` takes in from the line held at space for spaceNs from the start
// of a character, then at mark: nothing for less than half a bit (no start bit), a break from a
// whole character on, otherwise the character its mid-bit samples spell, with a parity error
// where its parity bit does not match (the stop bit is at mark then).
struct SpaceCharacter {
  uint8_t byte = 0;
  LineConditions conditions;
  bool operator==(const SpaceCharacter&) const = default;
};
std::optional<SpaceCharacter> SpaceReceivedAs(uint64_t spaceNs, const LineFormat& format);

class LoopbackLine final : public SerialLine {
 public:
  // The plug itself stores nothing; this queue only stands for bytes the UART has not taken yet
  // (its receiver full). Beyond this many waiting bytes further ones are dropped, so a program
  // that sends without ever reading cannot grow the queue without bound.
  static constexpr size_t kMaxQueued = 1 << 20;

  void Transmit(uint8_t byte, MachineTime start, MachineTime end) override;
  bool NextReceived(MachineTime& since) const override;
  void Deliver(LineReceiver& receiver) override;
  void SetFormat(const LineFormat& format, MachineTime now) override;
  void SetModemOutputs(const ModemOutputs& outputs, MachineTime now) override;
  ModemInputs Inputs() override;
  LineState State() const override { return LineState::Loopback; }

  size_t Queued() const { return queue_.size(); }
  uint64_t Dropped() const { return dropped_; }

 private:
  struct Pending {
    uint8_t byte;
    MachineTime since;
    LineConditions conditions;
  };
  void Push(const Pending& pending);

  std::deque<Pending> queue_;
  uint64_t dropped_ = 0;
  ModemOutputs outputs_;
  LineFormat format_;
  bool breakOn_ = false;
  MachineTime breakStart_;
  bool breakQueued_ = false;  // the back of the queue is the break begun at breakStart_
};

}  // namespace korvalin::pc
