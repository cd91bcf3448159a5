#include "program/serial/transmit.h"

#include <string>
#include <string_view>

#include "program/core/state.h"
#include "platform/machine_access.h"
#include "platform/text_console.h"
#include "program/serial/line_settings.h"
#include "program/serial/uart_registers.h"
#include "program/timing/delay.h"

namespace korvalin {

namespace {

constexpr uint8_t kTestByte = 0x55;
// Under flow control a byte waits at most this long for CTS, on the interval timer.
constexpr uint16_t kCtsWaitMs = 1000;

// Whether CTS came on (or was on) within kCtsWaitMs.
bool WaitForCts() {
  MachineAccess& machine = Machine();
  TimerWait wait = StartTimerWait(kCtsWaitMs);
  do {
    if ((machine.PortIn(UartPort(uart::kModemStatus)) & uart::kMsrCts) != 0) return true;
  } while (!TimerWaitOver(wait));
  return false;
}

void EchoTestByte(uint8_t value) {
  const char text[1] = {static_cast<char>(value)};
  Console().PutText(std::string_view(text, 1));
}

}  // namespace

void SendByte(uint8_t value, EchoRoutine echo) {
  // Under flow control the far side takes a byte only while it holds CTS on. One that stays off
  // for the whole wait costs the byte, which is neither sent nor echoed, and the send ends there.
  if (Term.Rts == RtsMode::kFlowControl && !WaitForCts()) {
    Console().PutLine(kNoCtsLine);
    return;
  }
  WriteTxMcr();  // per byte: RTS on before the byte reaches the UART
  WaitLineStatus(uart::kLsrHoldingEmpty, 1);
  Machine().PortOut(UartPort(uart::kData), value);
  echo(value);
  WaitLineStatus(uart::kLsrHoldingEmpty, 2);
  WaitLineStatus(uart::kLsrTransmitterEmpty, 3);
  WriteIdleMcr();  // per byte: RTS drops after the stop bit
}

void SendTestPattern() { SendByte(kTestByte, &EchoTestByte); }

void WaitLineStatus(uint8_t mask, uint8_t number) {
  MachineAccess& machine = Machine();
  uint16_t counter = 65535;
  uint8_t status = 0;
  do {
    --counter;
    status = machine.PortIn(UartPort(uart::kLineStatus));
  } while ((status & mask) == 0 && counter != 0);
  // The bound ran out only if the last read still lacked the bit: a status that arrives on the
  // very last permitted read is a success, not a failure.
  if ((status & mask) == 0) {
    Console().PutLine("Hardware transmission failure #" + std::to_string(number) + "!");
  }
}

}  // namespace korvalin
