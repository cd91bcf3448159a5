// The one shared record of settings, flags and the pending receive buffer.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "program/ui/status_line.h"

namespace korvalin {

inline constexpr int kRxBufferSize = 255;
// Under RTS/CTS flow control RTS drops once this many received bytes wait: the 32 places left take
// what is still on its way when the far side sees RTS fall (its transmitter's FIFO, up to 16 bytes,
// and what our own receiver's FIFO holds).
inline constexpr int kRxHighWater = kRxBufferSize - 32;
inline constexpr char kHexDigits[] = "0123456789ABCDEF";

// The nine selectable rates, indexed 1..9 (index 0 is unused).
inline constexpr std::array<uint16_t, 10> kBaudTable = {0,     1200,  2400,  4800, 9600,
                                                          14400, 19200, 28800, 38400, 57600};

// The index 1..9 of a rate in kBaudTable, or 0 for a rate that is not one of the nine.
inline int BaudTableIndex(uint16_t rate) {
  for (int index = 1; index <= 9; ++index) {
    if (kBaudTable[index] == rate) return index;
  }
  return 0;
}

// What RTS does, stepped through by Alt+R in this order.
enum class RtsMode : uint8_t {
  kPerByte,      // on from before each byte is handed to the UART until the transmitter is empty
  kOn,           // held on, also around bytes
  kOff,          // held off, also around bytes (the bytes still go out)
  kFlowControl,  // on while RxBuffer has room; a byte leaves only while CTS is on
};

struct TermState {
  uint16_t PortBase = 0x0300;
  uint8_t IrqLine = 0;  // 0 = polling, else 2..15
  bool PollingMode = false;
  uint16_t BaudRate = 0;  // 0 selects divisor 1 and shows as 0
  uint8_t LineControl = 0;  // the frame's line control value (frames.h): 0x1A for 7E1, 0x03 for 8N1...
  std::string FormatText;   // the frame's three-character name, "7E1"
  bool Out1On = false;
  bool Out2On = false;
  bool DtrOn = true;  // DTR wanted: Alt+T and -c
  RtsMode Rts = RtsMode::kPerByte;  // Alt+R and -f
  bool DebugMode = false;
  bool MousePresent = false;
  bool ExitRequested = false;
  bool RxPending = false;
  std::array<uint8_t, kRxBufferSize> RxBuffer{};  // oldest first
  uint16_t RxCount = 0;
  // RxBuffer is below kRxHighWater, or has been drained since it reached it. Kept by whoever
  // changes the fill: the receive handler or the poll, and DrainReceived. RTS follows it under flow
  // control.
  bool RxRoom = true;
  uint8_t ScreenRows = 0;
  Zone HoverZone = Zone::kNone;  // under the pointer on the last pass
  Zone DrawnZone = Zone::kNone;  // highlighted by the last hover redraw
  bool BeepActive = false;
  uint16_t BeepCounter = 0;
  bool BaseGiven = false;
  bool BaseRefused = false;  // the last -a named a system-board address, RefusedBase
  uint16_t RefusedBase = 0;
  bool BaudGiven = false;
  bool IrqGiven = false;
  bool FormatGiven = false;
};

extern TermState Term;

// Appends one received byte; a byte that finds the buffer full is dropped.
void AppendReceived(uint8_t byte);

// Puts the record and every module's private data back to their start values (for a new run).
void ResetProgramState();

}  // namespace korvalin
