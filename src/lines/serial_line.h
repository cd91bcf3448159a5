// What the card's connector is wired to. The UART hands over each byte it shifts out, its line
// format and its modem outputs, all decoded, and the line gives back its modem inputs. The UART
// takes received bytes one at a time, only while its receiver is free: the line side holds the
// rest, so host scheduling never overruns the receiver.
#pragma once

#include <cstdint>

#include "lines/line_format.h"
#include "time/machine_time.h"

namespace korvalin::pc {

class SerialLine {
 public:
  virtual ~SerialLine() = default;

  // A byte leaves the UART's shift register from start (start bit) to end (end of stop bit).
  virtual void Transmit(uint8_t byte, MachineTime start, MachineTime end) = 0;

  // The oldest byte waiting to enter the receiver and the machine time from which it is there.
  virtual bool PeekReceived(uint8_t& byte, MachineTime& since) = 0;
  virtual void PopReceived() = 0;

  // The UART's line format once its divisor is complete (DLAB cleared), and whenever it changes.
  virtual void SetFormat(const LineFormat& format) = 0;
  // The modem outputs, at every write of the UART's modem-control register.
  virtual void SetModemOutputs(const ModemOutputs& outputs) = 0;
  // The modem inputs as they are now.
  virtual ModemInputs Inputs() = 0;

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
};

}  // namespace korvalin::pc
