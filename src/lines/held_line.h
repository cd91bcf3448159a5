// The line as the card sees it before the program has set the card up: received bytes wait, as a
// device's bytes wait in the kernel until a program opens it, instead of landing in a receiver
// that nobody reads yet (and that the program's own start-up reads would empty). Everything else
// passes straight through.
//
// While held, what arrives is taken off the line at once into a queue of up to kHeldBytes (so the
// line's log records each byte when it arrived, and the line goes on reading); beyond that the
// line keeps the rest and holds its peer back as it does for a full receiver. Once opened, the
// queue goes to the card first, each byte with the stamp it came with, then the line's own bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>

#include "lines/serial_line.h"

namespace korvalin::pc {

class HeldLine final : public SerialLine {
 public:
  static constexpr size_t kHeldBytes = 4096;

  explicit HeldLine(SerialLine& line) : line_(line) {}

  // Takes what the line has into the queue while held (a look when nothing waits).
  void HoldArrivals();
  // From now on bytes go to the card. Once open, it stays open.
  void Open() { open_ = true; }
  bool IsOpen() const { return open_; }
  size_t Held() const { return held_.size(); }

  void Transmit(uint8_t byte, MachineTime start, MachineTime end) override { line_.Transmit(byte, start, end); }
  bool NextReceived(MachineTime& since) const override;
  void Deliver(LineReceiver& receiver) override;
  void SetFormat(const LineFormat& format, MachineTime now) override { line_.SetFormat(format, now); }
  void SetModemOutputs(const ModemOutputs& outputs, MachineTime now) override { line_.SetModemOutputs(outputs, now); }
  ModemInputs Inputs() override { return line_.Inputs(); }
  bool TransmitBusy(MachineTime now) override { return line_.TransmitBusy(now); }
  int WaitDescriptor() const override { return line_.WaitDescriptor(); }
  bool Service(MachineTime now) override { return line_.Service(now); }
  MachineTime NextEvent() const override { return line_.NextEvent(); }
  LineState State() const override { return line_.State(); }
  LineCarriage Carriage(const LineFormat& asked) const override { return line_.Carriage(asked); }
  uint64_t DroppedForTransmit() const override { return line_.DroppedForTransmit(); }
  size_t QueuedForTransmit() const override { return line_.QueuedForTransmit(); }

 private:
  struct Byte {
    uint8_t value;
    MachineTime since;
    LineConditions conditions;
  };

  SerialLine& line_;
  bool open_ = false;
  std::deque<Byte> held_;
};

}  // namespace korvalin::pc
