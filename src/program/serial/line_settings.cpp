#include "program/serial/line_settings.h"

#include "program/core/state.h"
#include "platform/machine_access.h"
#include "platform/text_console.h"
#include "program/serial/frames.h"
#include "program/serial/receive.h"
#include "program/serial/uart_registers.h"
#include "program/timing/delay.h"
#include "program/ui/status_line.h"

namespace korvalin {

namespace {

uint8_t OutBits() {
  return static_cast<uint8_t>((Term.Out1On ? uart::kMcrOut1 : 0) | (Term.Out2On ? uart::kMcrOut2 : 0));
}

bool RtsWanted(bool sending) {
  switch (Term.Rts) {
    case RtsMode::kPerByte: return sending;
    case RtsMode::kOn: return true;
    case RtsMode::kOff: return false;
    case RtsMode::kFlowControl: return Term.RxRoom;
  }
  return sending;
}

uint8_t ModemControlValue(bool sending) {
  return static_cast<uint8_t>((Term.DtrOn ? uart::kMcrDtr : 0) | (RtsWanted(sending) ? uart::kMcrRts : 0) |
                              OutBits());
}

void WriteModemControl(uint8_t value) { Machine().PortOut(UartPort(uart::kModemControl), value); }

// Only under flow control does the receive handler write the modem-control register; then every
// write of the main loop is formed and made with interrupts held off (true: they are). In the
// other modes the accesses are the plain ones.
bool HoldInterruptsForModemControl() {
  if (Term.Rts != RtsMode::kFlowControl) return false;
  Machine().SaveInterruptState();
  Machine().DisableInterrupts();
  return true;
}

void ReleaseInterrupts(bool held) {
  if (held) Machine().RestoreInterruptState();
}

void WriteModemControlValue(uint8_t (*value)()) {
  const bool held = HoldInterruptsForModemControl();
  WriteModemControl(value());
  ReleaseInterrupts(held);
}

void ChangeModemControlBits(uint8_t mask, uint8_t bits) {
  const bool held = HoldInterruptsForModemControl();
  uint8_t value = Machine().PortIn(UartPort(uart::kModemControl));
  WriteModemControl(static_cast<uint8_t>((value & ~mask) | (bits & mask)));
  ReleaseInterrupts(held);
}

}  // namespace

void SetLine(uint16_t rate, uint8_t format) {
  Term.BaudRate = rate;
  UseFormat(format);

  // The status line shows the new settings before the UART is touched; the cursor stays put.
  TextConsole& console = Console();
  int column = console.CursorColumn();
  int row = console.CursorRow();
  DrawStatusLine();
  console.MoveCursor(column, row);

  auto divisor = static_cast<uint16_t>(rate == 0 ? 1u : 115200u / rate);

  // While the divisor latch is exposed, offset 0 is not the receiver buffer: keep the receive
  // handler out so that it cannot take the divisor's low byte for a received byte.
  MachineAccess& machine = Machine();
  machine.SaveInterruptState();
  machine.DisableInterrupts();
  machine.PortOut(UartPort(uart::kLineControl), uart::kLcrDivisorLatch);
  machine.PortOut(UartPort(uart::kData), static_cast<uint8_t>(divisor & 0xFF));
  machine.PortOut(UartPort(uart::kInterruptEnable), static_cast<uint8_t>(divisor >> 8));
  machine.PortOut(UartPort(uart::kLineControl), Term.LineControl);
  machine.RestoreInterruptState();

  WriteIdleMcr();
  SettleReceiver();
}

void UseFormat(uint8_t format) {
  // Only the two format codes: every other code, a frame's among them, keeps the format.
  if (format == uart::kLcr7E1 || format == uart::kLcr8N1) UseFrame(format);
}

void UseFrame(uint8_t lineControl) {
  Term.LineControl = static_cast<uint8_t>(lineControl & ~(uart::kLcrBreak | uart::kLcrDivisorLatch));
  Term.FormatText = FrameText(Term.LineControl);
}

void HoldBreak(uint16_t ms) {
  MachineAccess& machine = Machine();
  machine.PortOut(UartPort(uart::kLineControl), static_cast<uint8_t>(Term.LineControl | uart::kLcrBreak));
  DelayMs(ms);
  machine.PortOut(UartPort(uart::kLineControl), Term.LineControl);
}

uint8_t IdleMcr() { return ModemControlValue(false); }

uint8_t TxMcr() { return ModemControlValue(true); }

void WriteIdleMcr() { WriteModemControlValue(&IdleMcr); }

void WriteTxMcr() { WriteModemControlValue(&TxMcr); }

void ApplyOutBits() { ChangeModemControlBits(uart::kMcrOut1 | uart::kMcrOut2, OutBits()); }

void ApplyDtr() { ChangeModemControlBits(uart::kMcrDtr, IdleMcr()); }

void ApplyRts() { ChangeModemControlBits(uart::kMcrRts, IdleMcr()); }

}  // namespace korvalin
