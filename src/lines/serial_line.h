// What the card's connector is wired to. The UART hands over each byte it shifts out and takes
// received bytes one at a time, only while its receiver is free: the line side holds the rest, so
// host scheduling never overruns the receiver.
#pragma once

#include <cstdint>

#include "time/machine_time.h"

namespace korvalin::pc {

// What is behind the card's connector now, as the user's window title names it.
enum class LineState { Loopback, Nothing, Connected, WaitingForDevice, Reconnecting, WaitingForPeer, PeerClosed };

class SerialLine {
 public:
  virtual ~SerialLine() = default;

  // A byte leaves the UART's shift register from start (start bit) to end (end of stop bit).
  virtual void Transmit(uint8_t byte, MachineTime start, MachineTime end) = 0;

  // The oldest byte waiting to enter the receiver and the machine time from which it is there.
  virtual bool PeekReceived(uint8_t& byte, MachineTime& since) = 0;
  virtual void PopReceived() = 0;

  // The UART's divisor and line control register once the divisor is complete (DLAB cleared).
  virtual void SetFormat(uint16_t divisor, uint8_t lineControl) = 0;
  // The modem-control register as written (DTR bit 0, RTS bit 1; LOOP is handled by the UART).
  virtual void SetModemControl(uint8_t mcr) = 0;
  // Modem status inputs in MSR positions: CTS 0x10, DSR 0x20, RI 0x40, DCD 0x80.
  virtual uint8_t ModemStatus() = 0;

  // True while bytes already handed to Transmit are still on their way out of a host device.
  virtual bool TransmitBusy(MachineTime now) {
    (void)now;
    return false;
  }

  // Host side: a descriptor to wait on (-1: none), the work when it is ready (true when it brought
  // new received bytes), and the machine time of the next thing the line must do by itself
  // (kMachineNever: nothing).
  virtual int WaitDescriptor() const { return -1; }
  virtual bool Service(MachineTime now) {
    (void)now;
    return false;
  }
  virtual MachineTime NextEvent() const { return kMachineNever; }

  // What the far side is doing (a line with none: nothing attached).
  virtual LineState State() const { return LineState::Nothing; }
};

}  // namespace korvalin::pc
