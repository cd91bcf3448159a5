// What the card's connector is wired to. The UART hands over each byte it shifts out, its line
// format and its modem outputs, all decoded; the line gives back its modem inputs. Received bytes
// wait on the line side until the UART's receiver can take them: the line pushes them in behind
// the receiver's gate, so host scheduling never overruns the receiver.
#pragma once

#include <cstddef>
#include <cstdint>

#include "lines/line_format.h"
#include "time/machine_time.h"

namespace korvalin::pc {

// The card's receiver as a line sees it.
class LineReceiver {
 public:
  // Whether a byte that has been on the line since `since` can go in now. Only asks.
  virtual bool CanReceive(MachineTime since) const = 0;
  // The byte goes in now, with what the line noticed about it.
  virtual void Receive(uint8_t byte, MachineTime since, LineConditions conditions) = 0;

 protected:
  ~LineReceiver() = default;
};

// What is behind the card's connector now, as the user's window title names it.
enum class LineState { Loopback, Nothing, Connected, WaitingForDevice, Reconnecting, WaitingForPeer, PeerClosed };

// What a line carries to its far side of what the UART asks for, so that the user can be told what
// it does not (see linux/lines/line_watch.h). A line that lacks something says so here; the UART itself
// never knows.
struct LineCarriage {
  bool told = true;        // false: nothing is attached, so nothing is worth telling
  bool wire = true;        // a wire (device, plug); a pty or TCP has none: the frame the program
                           // starts with is not told there, only one it asks for later
  bool breaks = true;      // a break reaches the far side
  bool modemLines = true;  // DTR and RTS reach the far side, and CTS, DSR, RI and DCD come back
  bool portSettings = true;  // false: a serial server passes the bytes but keeps its port's
                             // settings to itself (none of the card's reaches the port)
  LineFormat held{};       // the rate and frame the far side gets now (breakOn plays no part)

  bool operator==(const LineCarriage&) const = default;
};

class SerialLine {
 public:
  virtual ~SerialLine() = default;

  // A byte leaves the UART's shift register from start (start bit) to end (end of stop bit).
  virtual void Transmit(uint8_t byte, MachineTime start, MachineTime end) = 0;

  // Received bytes, each stamped with when it was there: bytes that share a stamp came together,
  // back to back on the wire, the first of them complete at the stamp.
  //
  // The stamp of the oldest byte waiting to go in (false: none waits). Only looks.
  virtual bool NextReceived(MachineTime& since) const = 0;
  // Hands waiting bytes to the receiver, oldest first, each once CanReceive lets it in, and stops
  // at the first it does not (a line that maps bytes may drop one instead of handing it over).
  virtual void Deliver(LineReceiver& receiver) = 0;

  // The UART's line format once its divisor is complete (DLAB cleared), and whenever it changes;
  // it holds from machine time now (a break starts or ends then).
  virtual void SetFormat(const LineFormat& format, MachineTime now) = 0;
  // The modem outputs, at every write of the UART's modem-control register, from machine time now.
  virtual void SetModemOutputs(const ModemOutputs& outputs, MachineTime now) = 0;
  // The modem inputs as they are now.
  virtual ModemInputs Inputs() = 0;

  // True while bytes already handed to Transmit are still on their way out of a host device. A
  // device that stops draining holds the transmitter only for a bounded time, as a wire that
  // nobody reads never holds a UART.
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
  // The descriptor the line's bytes travel through (a device, a pty's master, a socket), for a
  // program the user runs on the line meanwhile; -1 when there is none now (the loopback plug,
  // nothing attached, a device unplugged, a connection lost).
  virtual int DataDescriptor() const { return -1; }

  // What the far side is doing (a line with none: nothing attached).
  virtual LineState State() const { return LineState::Nothing; }
  // What the line carries of what the UART asks for while the UART asks for `asked` (see
  // LineCarriage). By default, everything.
  virtual LineCarriage Carriage(const LineFormat& asked) const { return LineCarriage{.held = asked}; }
  // Sent bytes dropped because the host's queue towards the far side was full (a peer that never
  // reads), since the line opened, and the bytes waiting in that queue now.
  virtual uint64_t DroppedForTransmit() const { return 0; }
  virtual size_t QueuedForTransmit() const { return 0; }
};

}  // namespace korvalin::pc
