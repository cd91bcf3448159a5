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

PcHardware::PcHardware(std::vector<std::string> args)
    : args_(std::move(args)), mouse_(kScreenRows, false) {
  for (int vector = 0; vector < 256; ++vector) vectors_[vector] = BiosHandler(static_cast<uint8_t>(vector));
}

HandlerAddress PcHardware::BiosHandler(uint8_t vector) {
  return HandlerAddress{kBiosSegment, static_cast<uint16_t>(kBiosHandlerBase + vector * kBiosHandlerStride),
                        nullptr};
}

uint8_t PcHardware::VectorOfLine(uint8_t line) {
  return static_cast<uint8_t>(line < 8 ? kMasterVectorBase + line : kSlaveVectorBase + (line - 8));
}

void PcHardware::Start() {
  x86::Cli();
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

void PcHardware::OnIrq(uint8_t line) { g_hardware->Interrupt(line); }

void PcHardware::Interrupt(uint8_t line) {
  const HandlerAddress& handler = vectors_[VectorOfLine(line)];
  if (handler.routine != nullptr) {
    handler.routine();
    return;
  }
  BiosInterruptHandler(line);
}

void PcHardware::BiosInterruptHandler(uint8_t line) {
  if (line == InterruptControllers::kSpuriousInput && !InterruptControllers::InService(line)) return;
  if (line == 8 + InterruptControllers::kSpuriousInput && !InterruptControllers::InService(line)) {
    // A spurious request on the slave: the master did take its cascade input.
    InterruptControllers::EndOfInterruptMaster();
    return;
  }
  switch (line) {
    case kTimerLine:
      TimerTick();
      break;
    case kKeyboardLine:
      keys_->ScanCode(x86::In8(kKeyboardData));
      break;
    case kRedirectedLine: {
      // The BIOS acknowledges the slave and hands the interrupt to the line-2 vector.
      InterruptControllers::EndOfInterruptSlave();
      const HandlerAddress& redirect = vectors_[kRedirectVector];
      if (redirect.routine != nullptr) {
        redirect.routine();
      } else {
        InterruptControllers::EndOfInterruptMaster();
      }
      return;
    }
    default:
      break;
  }
  if (line >= 8) InterruptControllers::EndOfInterruptSlave();
  InterruptControllers::EndOfInterruptMaster();
}

void PcHardware::TimerTick() {
  ticks_ = ticks_ + 1;
  if (beepTicksLeft_ > 0) {
    beepTicksLeft_ = beepTicksLeft_ - 1;
    if (beepTicksLeft_ == 0) ToneOff();
  }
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
  return vectors_[vector];
}

void PcHardware::SetVector(uint8_t vector, HandlerAddress handler) {
  x86::InterruptsOff off;
  vectors_[vector] = handler;
}

// ---- mouse, video, process ----

MouseRegisters PcHardware::MouseCall(MouseRegisters in) {
  x86::InterruptsOff off;  // a pointer driver feeds the model from its interrupt
  return mouse_.Call(in);
}

uint8_t PcHardware::VideoPeek(uint16_t offset) {
  return offset < kTextMemoryBytes ? TextMemory()[offset] : kUnmappedVideo;
}

void PcHardware::VideoPoke(uint16_t offset, uint8_t value) {
  if (offset < kTextMemoryBytes) TextMemory()[offset] = value;
}

void PcHardware::VideoMove(uint16_t to, uint16_t from, uint16_t count) {
  if (uint32_t{to} + count <= kTextMemoryBytes && uint32_t{from} + count <= kTextMemoryBytes) {
    auto* base = reinterpret_cast<uint8_t*>(kTextMemory);
    std::memmove(base + to, base + from, count);
    return;
  }
  MachineAccess::VideoMove(to, from, count);  // partly beyond the text memory: byte by byte
}

void PcHardware::Terminate(int exitCode) {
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
  keys_->Poll();
  x86::InterruptsOff off;
  return keys_->KeyAvailable();
}

uint16_t PcHardware::BiosReadKey() {
  // As INT 16h does, the wait runs with interrupts on: the keys come by interrupt.
  const bool wereOn = x86::InterruptsEnabled();
  for (;;) {
    keys_->Poll();
    x86::Cli();
    if (keys_->KeyAvailable()) break;
    x86::EnableAndHalt();
  }
  const uint16_t key = keys_->ReadKey();
  if (wereOn) x86::Sti();
  return key;
}

uint8_t PcHardware::BiosScreenRows() { return kScreenRows; }

void PcHardware::BiosSetCursor(uint8_t column, uint8_t row) {
  const auto position = static_cast<uint16_t>(row * kColumns + column);
  x86::InterruptsOff off;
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

void PcHardware::SpeakerOn(uint16_t hz) {
  x86::InterruptsOff off;
  beepTicksLeft_ = 0;  // the program's tone outlasts a console beep
  ToneOn(hz);
}

void PcHardware::SpeakerOff() {
  x86::InterruptsOff off;
  beepTicksLeft_ = 0;
  ToneOff();
}

void PcHardware::ConsoleBeep() {
  x86::InterruptsOff off;
  ToneOn(kBeepHz);
  beepTicksLeft_ = kBeepTicks;
}

}  // namespace korvalin::baremetal
