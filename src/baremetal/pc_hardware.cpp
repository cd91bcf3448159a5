#include "baremetal/pc_hardware.h"

#include <cstring>
#include <utility>

#include "baremetal/interrupt_controllers.h"
#include "baremetal/interrupt_table.h"
#include "baremetal/x86.h"

namespace korvalin::baremetal {

namespace {

PcHardware* g_hardware = nullptr;  // the one machine, for the interrupt path

volatile uint8_t* TextMemory() { return reinterpret_cast<volatile uint8_t*>(PcHardware::kTextMemory); }

}  // namespace

PcHardware::PcHardware(std::vector<std::string> args) : args_(std::move(args)), mouse_(kScreenRows, false) {}

void PcHardware::Start() {
  x86::Cli();
  std::memcpy(shadow_, const_cast<const uint8_t*>(TextMemory()), kTextMemoryBytes);
  g_hardware = this;
  InterruptTable::Install(&PcHardware::OnIrq);
  InterruptControllers::Initialise(InterruptTable::kIrqBase);
  // The BIOS tick: channel 0 as a square wave with reload 65536, 18.2 interrupts a second.
  x86::Out8(kTimerControl, kChannel0SquareWave);
  x86::Out8(kTimerChannel0, 0x00);
  x86::Out8(kTimerChannel0, 0x00);
  ToneOff();
  x86::Sti();
}

// ---- interrupts ----

void PcHardware::OnIrq(uint8_t line) {
  g_hardware->vectors_.Interrupt(pc::InterruptVectors::VectorOfLine(line), *g_hardware);
}

void PcHardware::EndOfInterruptMaster() { InterruptControllers::EndOfInterruptMaster(); }
void PcHardware::EndOfInterruptSlave() { InterruptControllers::EndOfInterruptSlave(); }
bool PcHardware::InService(uint8_t line) { return InterruptControllers::InService(line); }

void PcHardware::BeforeEndOfInterrupt(uint8_t line) {
  switch (line) {
    case kTimerLine:
      TimerTick();
      break;
    case kKeyboardLine:
      keys_->ScanCode(x86::In8(kKeyboardData), biosKeys_);
      break;
    case kMouseLine: {
      const uint8_t byte = x86::In8(kKeyboardData);  // read even with no mouse: the port is freed
      if (ps2Mouse_ != nullptr) ps2Mouse_->Byte(byte);
      break;
    }
    default:
      break;
  }
}

void PcHardware::AfterEndOfInterrupt(uint8_t line) {
  // The terminal is serviced with the tick acknowledged, so the next one is not held up.
  if (line == kTimerLine && terminal_ != nullptr) terminal_->TimerTick();
}

void PcHardware::TimerTick() {
  ticks_ = ticks_ + 1;
  if (beepTicksLeft_ > 0) {
    beepTicksLeft_ = beepTicksLeft_ - 1;
    if (beepTicksLeft_ == 0) ToneOff();
  }
}

pc::HostTime PcHardware::Now() {
  x86::InterruptsOff off;
  // A tick that is due but not yet taken (its request waits in the master's IRR while interrupts
  // are off) is counted; the request is read on both sides of the latch, so the count and the
  // request belong together.
  for (;;) {
    const bool pendingBefore = (x86::In8(InterruptControllers::kMasterCommand) & (1u << kTimerLine)) != 0;
    x86::Out8(kTimerControl, TimerClock::kReadBackChannel0);
    const uint8_t status = x86::In8(kTimerChannel0);
    const uint8_t low = x86::In8(kTimerChannel0);
    const uint8_t high = x86::In8(kTimerChannel0);
    const bool pendingAfter = (x86::In8(InterruptControllers::kMasterCommand) & (1u << kTimerLine)) != 0;
    if (pendingBefore != pendingAfter) continue;
    const uint32_t clocks = TimerClock::ClocksIntoTick(status, static_cast<uint16_t>(high << 8 | low));
    return clock_.Reading(TimerClock::Nanoseconds(uint64_t{ticks_} + (pendingAfter ? 1 : 0), clocks));
  }
}

pc::HostTime PcHardware::TickTime() { return clock_.Reading(TimerClock::Nanoseconds(ticks_, 0)); }

void PcHardware::KeyboardByte(uint8_t code) {
  x86::InterruptsOff off;
  keys_->ScanCode(code, biosKeys_);
}

void PcHardware::EnqueueKey(uint16_t key) {
  x86::InterruptsOff off;
  biosKeys_.Enqueue(key);
}

// ---- ports and the interrupt flag ----

uint8_t PcHardware::PortIn(uint16_t port) { return x86::In8(port); }

uint16_t PcHardware::PortInWord(uint16_t port) {
  uint16_t value;
  asm volatile("inw %1, %0" : "=a"(value) : "Nd"(port));
  return value;
}

void PcHardware::PortOut(uint16_t port, uint8_t value) { x86::Out8(port, value); }

void PcHardware::DisableInterrupts() { x86::Cli(); }
void PcHardware::EnableInterrupts() { x86::Sti(); }

void PcHardware::SaveInterruptState() {
  const uint32_t flags = x86::Flags();
  x86::Cli();
  if (flagDepth_ < kFlagStackDepth) flagStack_[flagDepth_] = flags;
  ++flagDepth_;
  if ((flags & x86::kInterruptFlag) != 0) x86::Sti();
}

void PcHardware::RestoreInterruptState() {
  // An interrupt handler's own saves and restores pair up, so the depth read here holds.
  if (flagDepth_ == 0) return;  // nothing saved: the flag stays as it is
  x86::Cli();
  --flagDepth_;
  const uint32_t flags = flagDepth_ < kFlagStackDepth ? flagStack_[flagDepth_] : x86::kInterruptFlag;
  if ((flags & x86::kInterruptFlag) != 0) x86::Sti();
}

HandlerAddress PcHardware::GetVector(uint8_t vector) {
  x86::InterruptsOff off;
  return vectors_.Get(vector);
}

void PcHardware::SetVector(uint8_t vector, HandlerAddress handler) {
  x86::InterruptsOff off;
  vectors_.Set(vector, handler);
}

// ---- mouse, video, process ----

MouseRegisters PcHardware::MouseCall(MouseRegisters in) {
  x86::InterruptsOff off;  // a pointer driver feeds the model from its interrupt
  if (ps2Mouse_ == nullptr) return mouse_.Call(in);
  PointerCell change;
  while (ps2Mouse_->NextChange(change)) mouse_.HostPointer(change.column, change.row, change.buttons);
  const MouseRegisters out = mouse_.Call(in);
  // The program put the pointer somewhere: the mouse's motion goes on from there.
  if (in.ax == pc::MouseDriver::kSetPosition) {
    ps2Mouse_->MoveTo(in.cx / pc::MouseDriver::kUnitsPerCell, in.dx / pc::MouseDriver::kUnitsPerCell);
  }
  return out;
}

uint8_t PcHardware::VideoPeek(uint16_t offset) {
  return offset < kTextMemoryBytes ? shadow_[offset] : kUnmappedVideo;
}

void PcHardware::VideoPoke(uint16_t offset, uint8_t value) {
  if (offset >= kTextMemoryBytes) return;
  if (screenWatch_ != nullptr) screenWatch_->BeforePoke(offset, value);
  shadow_[offset] = value;
  TextMemory()[offset] = value;
  ScreenWritten();
}

void PcHardware::VideoMove(uint16_t to, uint16_t from, uint16_t count) {
  if (uint32_t{to} + count <= kTextMemoryBytes && uint32_t{from} + count <= kTextMemoryBytes) {
    if (screenWatch_ != nullptr) screenWatch_->BeforeMove(to, from, count);
    std::memmove(shadow_ + to, shadow_ + from, count);
    std::memcpy(reinterpret_cast<uint8_t*>(kTextMemory) + to, shadow_ + to, count);
    ScreenWritten();
    return;
  }
  MachineAccess::VideoMove(to, from, count);  // partly beyond the text memory: byte by byte
}

void PcHardware::Terminate(int exitCode) {
  if (terminal_ != nullptr) terminal_->Finish();
  x86::Cli();
  ToneOff();
  // Under QEMU with isa-debug-exit this ends the emulator; on a PC nothing answers there.
  x86::Out8(kDebugExitPort, static_cast<uint8_t>(exitCode));
  x86::HaltForever();
}

int PcHardware::ArgCount() { return static_cast<int>(args_.size()); }

std::string PcHardware::ArgText(int index) {
  if (index < 1 || index > ArgCount()) return {};
  return args_[static_cast<std::size_t>(index - 1)];
}

// ---- BIOS ----

bool PcHardware::BiosKeyAvailable() {
  if (terminal_ != nullptr) terminal_->Service();
  x86::InterruptsOff off;
  return biosKeys_.Available();
}

uint16_t PcHardware::BiosReadKey() {
  // As INT 16h does, the wait runs with interrupts on: the keys come by interrupt. A terminal on
  // a serial port is polled, so with one the wait polls it instead of halting until an interrupt.
  const bool wereOn = x86::InterruptsEnabled();
  for (;;) {
    if (terminal_ != nullptr) terminal_->Service();
    x86::Cli();
    if (biosKeys_.Available()) break;
    if (terminal_ != nullptr) {
      x86::Sti();
    } else {
      x86::EnableAndHalt();
    }
  }
  const uint16_t key = biosKeys_.Take();
  if (wereOn) x86::Sti();
  return key;
}

uint8_t PcHardware::BiosScreenRows() { return kScreenRows; }

void PcHardware::BiosSetCursor(uint8_t column, uint8_t row) {
  const auto position = static_cast<uint16_t>(row * kColumns + column);
  x86::InterruptsOff off;
  cursorColumn_ = column;
  cursorRow_ = row;
  ScreenWritten();
  x86::Out8(kCrtcIndex, kCursorHigh);
  x86::Out8(kCrtcData, static_cast<uint8_t>(position >> 8));
  x86::Out8(kCrtcIndex, kCursorLow);
  x86::Out8(kCrtcData, static_cast<uint8_t>(position & 0xFF));
}

void PcHardware::ToneOn(uint16_t hz) {
  if (hz == 0) return ToneOff();
  uint32_t divisor = kTimerInputHz / hz;
  if (divisor > 0xFFFF) divisor = 0;  // below 19 Hz: the slowest the timer gives (reload 65536)
  x86::Out8(kTimerControl, kChannel2SquareWave);
  x86::Out8(kTimerChannel2, static_cast<uint8_t>(divisor & 0xFF));
  x86::Out8(kTimerChannel2, static_cast<uint8_t>(divisor >> 8));
  x86::Out8(kSystemControl, static_cast<uint8_t>(x86::In8(kSystemControl) | kSpeakerGate | kSpeakerData));
}

void PcHardware::ToneOff() {
  x86::Out8(kSystemControl,
            static_cast<uint8_t>(x86::In8(kSystemControl) & ~(kSpeakerGate | kSpeakerData)));
}

// The terminal cannot play a tone: the start of each tone and every console beep ring its bell.
void PcHardware::SpeakerOn(uint16_t hz) {
  {
    x86::InterruptsOff off;
    beepTicksLeft_ = 0;  // the program's tone outlasts a console beep
    ToneOn(hz);
  }
  if (!toneOn_ && terminal_ != nullptr) terminal_->Bell();
  toneOn_ = true;
}

void PcHardware::SpeakerOff() {
  x86::InterruptsOff off;
  beepTicksLeft_ = 0;
  toneOn_ = false;
  ToneOff();
}

void PcHardware::ConsoleBeep() {
  {
    x86::InterruptsOff off;
    ToneOn(kBeepHz);
    beepTicksLeft_ = kBeepTicks;
  }
  if (terminal_ != nullptr) terminal_->Bell();
}

}  // namespace korvalin::baremetal
