// --real-card: the card's eight ports are a real 16550 on this computer's bus, and the machine's
// card is that chip. Every access of the program goes to the chip as it is made; there is no
// kernel driver, so the card's interrupt line reaches the emulated interrupt controllers from the
// chip's IIR (bit 0 clear: an interrupt is pending), gated by MCR OUT2 as a PC card's driver is.
//
// The machine looks at IIR itself (Sense) only when it can matter (OUT2 set and some interrupt
// enabled), and never at LSR, MSR or RBR, whose reads clear what the program is to see. A read of
// IIR clears a pending transmitter-empty interrupt on a 16550, though: when the machine's read
// finds one, it is kept for the program, which gets it from its next read of IIR while it still
// holds (IER's THRE bit still set, no byte written since) and nothing of higher priority is
// pending.
//
// An access that can take the chip's interrupt output down (the receiver read, a byte written,
// IER, FCR, OUT2) takes the line down and looks at IIR again at once, so that an interrupt that
// is still or again pending reaches the controllers as a new edge.
#pragma once

#include <cstdint>

#include "emulated/external_card.h"
#include "time/machine_time.h"

namespace korvalin::host {

// The chip's eight ports, by offset from its base: inb and outb on the bus (card_ports.h), a model
// or a script in tests.
class ChipPorts {
 public:
  virtual ~ChipPorts() = default;
  virtual uint8_t In(uint8_t offset) = 0;
  virtual void Out(uint8_t offset, uint8_t value) = 0;
};

class RealCard final : public pc::ExternalCard {
 public:
  // RTS raised for a byte keeps the host's work off this long at most (RTS held on, -f1 or flow
  // control, keeps it off only once).
  static constexpr uint64_t kRtsHoldLimitNs = 20'000'000;
  // Looked at every half character time at the rate and frame the program set (the fastest until
  // it has set one), and at least every millisecond.
  static constexpr uint64_t kLongestSenseIntervalNs = 1'000'000;

  // Reads LCR, MCR and IER (the last only with DLAB clear) to start from what the chip holds.
  explicit RealCard(ChipPorts& chip);

  uint64_t SenseIntervalNs() const override;
  uint8_t Read(uint8_t offset, pc::MachineTime now) override;
  void Write(uint8_t offset, uint8_t value, pc::MachineTime now) override;
  void Sense(pc::MachineTime now) override;
  void SetIrqOutput(IrqOutput output) override { irqOutput_ = std::move(output); }
  uint64_t Generation() const override { return generation_; }
  bool HoldsHostOff(pc::MachineTime now) const override;
  void ProgramEnded() override;

  // Inspection, for tests.
  bool InterruptOutput() const { return level_; }
  bool KeepsThre() const { return threKept_; }
  uint8_t StartMcr() const { return startMcr_; }

 private:
  bool Dlab() const;
  // Reads IIR for the machine: notes what is pending and keeps a THRE interrupt the read clears.
  void ReadIirForMachine();
  uint8_t ReadIirForProgram();
  // The output from what is known: OUT2, and a pending interrupt of the chip's or a kept THRE.
  void UpdateOutput();
  // After an access that can take the chip's output down: down, then as IIR says now.
  void OutputMayHaveDropped();
  bool SenseMatters() const;

  ChipPorts& chip_;
  IrqOutput irqOutput_;
  bool level_ = false;
  bool chipPending_ = false;  // IIR bit 0 was clear at the last read
  bool threKept_ = false;
  uint8_t lcr_ = 0;
  uint8_t mcr_ = 0;
  uint8_t ier_ = 0;
  uint16_t divisor_ = 1;  // as the program last wrote it
  uint8_t startMcr_ = 0;
  uint64_t generation_ = 0;
  pc::MachineTime rtsRaisedAt_;
  bool ended_ = false;
};

}  // namespace korvalin::host
