// The add-in card's 16550A-family UART: registers, divisor and frame timing, interrupt output.
#pragma once

#include <cstdint>
#include <functional>

#include "pc/serial_line.h"

namespace korvalin::pc {

class Uart {
 public:
  // Called with the card's interrupt output each time it changes: INTR gated by OUT2.
  using IrqOutput = std::function<void(bool level)>;

  explicit Uart(SerialLine& line);

  // Register access at offset 0..7 from the base; each first brings the UART up to nowNs.
  uint8_t Read(uint8_t offset, uint64_t nowNs);
  void Write(uint8_t offset, uint8_t value, uint64_t nowNs);

  // Let the transmitter and the receiver progress to nowNs.
  void AdvanceTo(uint64_t nowNs);
  // When the UART next changes by itself (kNever: nothing pending).
  uint64_t NextEventNs() const;

  bool InterruptOutput() const;
  void SetIrqOutput(IrqOutput output);

  // Inspection, for tests and the trace; no side effects.
  uint8_t Ier() const;
  uint8_t Lcr() const;
  uint8_t Mcr() const;
  uint16_t Divisor() const;
  bool DataReady() const;

 private:
  // Registers, FIFO and timing state are added with the implementation.
  SerialLine& line_;
};

}  // namespace korvalin::pc
