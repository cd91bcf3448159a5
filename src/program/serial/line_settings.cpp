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

  WriteModemControl(IdleMcr());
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

uint8_t IdleMcr() { return static_cast<uint8_t>(uart::kMcrDtr | OutBits()); }

uint8_t TxMcr() { return static_cast<uint8_t>(uart::kMcrDtr | uart::kMcrRts | OutBits()); }

void WriteModemControl(uint8_t value) { Machine().PortOut(UartPort(uart::kModemControl), value); }

void ApplyOutBits() {
  uint8_t value = Machine().PortIn(UartPort(uart::kModemControl));
  WriteModemControl(static_cast<uint8_t>((value & 0xF3) | OutBits()));
}

}  // namespace korvalin
