// The add-in card's eight ports when they belong to hardware outside the emulated PC (a real UART
// on the host's bus) instead of the emulated Uart: the machine's seam for such a card.
//
// Such a card runs on the host clock, not on machine time: it cannot say when it will next change,
// so the machine looks at its interrupt output (Sense) at platform calls and while the program
// waits, at least every SenseIntervalNs of host time, and lets it tell the machine of each change
// of that output. An access to its ports takes real time, which the machine measures and counts
// as machine time.
#pragma once

#include <cstdint>
#include <functional>

#include "time/machine_time.h"

namespace korvalin::pc {

class ExternalCard {
 public:
  // Called with the card's interrupt output each time it changes: INTR gated by OUT2.
  using IrqOutput = std::function<void(bool level)>;

  virtual ~ExternalCard() = default;

  // Register access at offset 0..7 from the base, at machine time now.
  virtual uint8_t Read(uint8_t offset, MachineTime now) = 0;
  virtual void Write(uint8_t offset, uint8_t value, MachineTime now) = 0;

  // The longest the program may wait without the machine looking at the card (or, polling, without
  // looking itself): a received byte must be taken within a character time when the chip has no
  // FIFO.
  virtual uint64_t SenseIntervalNs() const = 0;
  // Looks at the card's interrupt output now; tells the output when it changed.
  virtual void Sense(MachineTime now) = 0;
  virtual void SetIrqOutput(IrqOutput output) = 0;

  // Counts what a program at the card reacts to or is busy with (a byte read from the receiver,
  // a byte written to send), as Uart::Generation does.
  virtual uint64_t Generation() const = 0;

  // A byte is on its way with RTS raised for it: the host's own work waits until RTS drops, so
  // that RTS is held after the stop bit no longer than the program takes to see it.
  virtual bool HoldsHostOff(MachineTime now) const = 0;

  // The program ended by its own way out, which leaves the card as it wants it.
  virtual void ProgramEnded() = 0;
};

}  // namespace korvalin::pc
