#include "program/serial/receive.h"

#include "program/core/state.h"
#include "platform/machine_access.h"
#include "program/serial/line_settings.h"
#include "program/serial/uart_registers.h"
#include "program/timing/delay.h"

namespace korvalin {

namespace {

constexpr uint16_t kMasterCommand = 0x20;
constexpr uint16_t kMasterMask = 0x21;
constexpr uint16_t kSlaveCommand = 0xA0;
constexpr uint16_t kSlaveMask = 0xA1;
constexpr uint8_t kEndOfInterrupt = 0x20;
constexpr uint16_t kSettleMs = 50;

// Where the receive handler sits in the program's code segment.
constexpr uint16_t kProgramSegment = 0x1000;
constexpr uint16_t kReceiveIsrOffset = 0x0120;

HandlerAddress g_savedIrqVector{};
uint8_t g_armedIrqLine = 0;
bool g_irqWasMasked = false;

bool OnSlave(uint8_t line) { return line > 7; }

uint8_t VectorOf(uint8_t line) {
  return static_cast<uint8_t>(OnSlave(line) ? line + 0x68 : line + 0x08);
}

uint16_t MaskPortOf(uint8_t line) { return OnSlave(line) ? kSlaveMask : kMasterMask; }

uint8_t MaskBitOf(uint8_t line) {
  return static_cast<uint8_t>(1u << (OnSlave(line) ? line - 8 : line));
}

// Non-specific end of interrupt to the controller(s) that carry the line.
void Acknowledge(uint8_t line) {
  MachineAccess& machine = Machine();
  machine.PortOut(kMasterCommand, kEndOfInterrupt);
  if (OnSlave(line)) machine.PortOut(kSlaveCommand, kEndOfInterrupt);
}

bool IsHardwareLine(uint8_t line) { return line >= 2 && line <= 15; }

// One byte taken from the receiver: into RxBuffer, and under flow control RTS drops once the
// buffer reaches its high-water mark.
void TakeReceived(uint8_t byte) {
  AppendReceived(byte);
  Term.RxPending = true;
  if (Term.RxRoom && Term.RxCount >= kRxHighWater) {
    Term.RxRoom = false;
    if (Term.Rts == RtsMode::kFlowControl) WriteIdleMcr();
  }
}

}  // namespace

void ReceiveIsr() {
  MachineAccess& machine = Machine();
  uint8_t iir = machine.PortIn(UartPort(uart::kInterruptId));
  if ((iir & uart::kIirReceivedData) == uart::kIirReceivedData) {
    TakeReceived(machine.PortIn(UartPort(uart::kData)));
  }
  Acknowledge(g_armedIrqLine);
}

void PollReceive() {
  MachineAccess& machine = Machine();
  uint8_t status = machine.PortIn(UartPort(uart::kLineStatus));
  // Where nothing answers the bus floats and reads all ones. A working UART never shows 0xFF
  // (bit 7 stays clear with the FIFO off, and the error bits clear with the read), so that is no
  // byte: taking it would fill the window with 0xFF on every pass.
  if (status == uart::kLsrFloatingBus) return;
  if ((status & uart::kLsrDataReady) == uart::kLsrDataReady) {
    TakeReceived(machine.PortIn(UartPort(uart::kData)));
  }
}

void InstallIrq(uint8_t line) {
  MachineAccess& machine = Machine();
  // Line 1 (and anything above 15) is never offered; should one arrive, it is served by polling
  // rather than by hooking a vector that belongs to another device.
  if (!IsHardwareLine(line)) {
    Term.PollingMode = true;
    machine.PortOut(UartPort(uart::kInterruptEnable), 0x00);
    WriteIdleMcr();
    g_armedIrqLine = 0;
    return;
  }
  Term.PollingMode = false;

  uint8_t vector = VectorOf(line);
  uint16_t maskPort = MaskPortOf(line);
  uint8_t bit = MaskBitOf(line);

  g_savedIrqVector = machine.GetVector(vector);
  machine.DisableInterrupts();
  machine.SetVector(vector, HandlerAddress{kProgramSegment, kReceiveIsrOffset, &ReceiveIsr});
  g_armedIrqLine = line;
  uint8_t mask = machine.PortIn(maskPort);
  g_irqWasMasked = (mask & bit) != 0;
  machine.PortOut(maskPort, static_cast<uint8_t>(mask & ~bit));
  machine.EnableInterrupts();
  Acknowledge(line);
  machine.PortOut(UartPort(uart::kInterruptEnable), uart::kIerReceivedData);
  Acknowledge(line);
  WriteIdleMcr();
}

void RemoveIrq() {
  MachineAccess& machine = Machine();
  uint8_t line = g_armedIrqLine;
  if (line == 0) {
    machine.PortOut(UartPort(uart::kInterruptEnable), 0x00);
    machine.PortOut(kMasterCommand, kEndOfInterrupt);
    WriteIdleMcr();
    return;
  }

  uint16_t maskPort = MaskPortOf(line);
  machine.PortOut(UartPort(uart::kInterruptEnable), 0x00);
  Acknowledge(line);
  machine.DisableInterrupts();
  if (g_irqWasMasked) {
    uint8_t mask = machine.PortIn(maskPort);
    machine.PortOut(maskPort, static_cast<uint8_t>(mask | MaskBitOf(line)));
  }
  machine.SetVector(VectorOf(line), g_savedIrqVector);
  g_armedIrqLine = 0;
  machine.EnableInterrupts();
  Acknowledge(line);
  WriteIdleMcr();
}

void ChangeIrq(uint8_t line) {
  RemoveIrq();
  InstallIrq(line);
  SettleReceiver();
  Term.IrqLine = line;
}

void NoteReceiveBufferEmptied() {
  if (Term.RxRoom) return;
  Term.RxRoom = true;
  if (Term.Rts == RtsMode::kFlowControl) WriteIdleMcr();
}

void DiscardReceivedByte() { (void)Machine().PortIn(UartPort(uart::kData)); }

void SettleReceiver() {
  for (int read = 0; read < 2; ++read) {
    DelayMs(kSettleMs);
    DiscardReceivedByte();
  }
}

void ResetReceive() {
  g_savedIrqVector = HandlerAddress{};
  g_armedIrqLine = 0;
  g_irqWasMasked = false;
}

uint8_t ArmedIrqLine() { return g_armedIrqLine; }

}  // namespace korvalin
