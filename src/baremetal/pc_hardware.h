// The real PC behind MachineAccess, for the program booted with no operating system: port I/O,
// the interrupt flag and the interrupt controllers' interrupts are the processor's own; the
// interrupt vectors are a table in BIOS numbering (lines 0..7 at 0x08..0x0F, 8..15 at
// 0x70..0x77) whose unhooked entries run what a BIOS's default handlers do; text memory is at
// 0xB8000. The BIOS keyboard asks a KeySource, and INT 33h goes to the mouse driver model.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "baremetal/key_source.h"
#include "pc/mouse_driver.h"
#include "platform/machine_access.h"

namespace korvalin::baremetal {

class PcHardware final : public MachineAccess {
 public:
  static constexpr uintptr_t kTextMemory = 0xB8000;
  static constexpr uint16_t kTextMemoryBytes = 0x8000;
  static constexpr uint8_t kUnmappedVideo = 0xFF;  // what reads beyond the text memory give
  static constexpr uint8_t kScreenRows = 25;
  static constexpr int kColumns = 80;
  // The BIOS's default handlers, as segment:offset values in its ROM segment.
  static constexpr uint16_t kBiosSegment = 0xF000;
  static constexpr uint16_t kBiosHandlerBase = 0xE000;
  static constexpr uint16_t kBiosHandlerStride = 4;
  static constexpr uint8_t kMasterVectorBase = 0x08;
  static constexpr uint8_t kSlaveVectorBase = 0x70;
  // Timer.
  static constexpr uint16_t kTimerChannel0 = 0x40;
  static constexpr uint16_t kTimerChannel2 = 0x42;
  static constexpr uint16_t kTimerControl = 0x43;
  static constexpr uint8_t kChannel0SquareWave = 0x36;  // channel 0, low/high byte, mode 3, binary
  static constexpr uint8_t kChannel2SquareWave = 0xB6;  // channel 2, the same
  static constexpr uint32_t kTimerInputHz = 1193182;
  // Keyboard controller and the speaker gate.
  static constexpr uint16_t kKeyboardData = 0x60;
  static constexpr uint16_t kSystemControl = 0x61;
  static constexpr uint8_t kSpeakerGate = 0x01;  // timer channel 2 runs
  static constexpr uint8_t kSpeakerData = 0x02;  // its output reaches the speaker
  // CRT controller: cursor location high and low.
  static constexpr uint16_t kCrtcIndex = 0x3D4;
  static constexpr uint16_t kCrtcData = 0x3D5;
  static constexpr uint8_t kCursorHigh = 0x0E;
  static constexpr uint8_t kCursorLow = 0x0F;
  // QEMU's isa-debug-exit, as the run scripts place it: QEMU exits with (code << 1) | 1.
  static constexpr uint16_t kDebugExitPort = 0xF4;
  // The console's beep: the BIOS's tone, for a few ticks of the BIOS clock.
  static constexpr uint16_t kBeepHz = 896;
  static constexpr int kBeepTicks = 4;
  // Depth of the saved interrupt states (PUSHF) kept; deeper saves are dropped.
  static constexpr int kFlagStackDepth = 64;
  // A card on bus line 2 reaches the slave's input 1 (IRQ9); the BIOS passes it on to 0x0A.
  static constexpr uint8_t kRedirectedLine = 9;
  static constexpr uint8_t kRedirectVector = 0x0A;
  static constexpr uint8_t kTimerLine = 0;
  static constexpr uint8_t kKeyboardLine = 1;

  explicit PcHardware(std::vector<std::string> args);

  // Sets up the machine as a BIOS leaves it (interrupt table, controllers, timer) and enables
  // interrupts. Called once, before the program starts.
  void Start();

  // Plugging in devices. The key source is asked by the BIOS keyboard calls and given every scan
  // code of IRQ 1; without one no key comes.
  void SetKeySource(KeySource* keys) { keys_ = keys != nullptr ? keys : &noKeys_; }
  pc::MouseDriver& Mouse() { return mouse_; }
  // The BIOS tick count (18.2 a second since Start).
  uint32_t Ticks() const { return ticks_; }

  // MachineAccess
  uint8_t PortIn(uint16_t port) override;
  uint16_t PortInWord(uint16_t port) override;
  void PortOut(uint16_t port, uint8_t value) override;
  void DisableInterrupts() override;
  void EnableInterrupts() override;
  void SaveInterruptState() override;
  void RestoreInterruptState() override;
  HandlerAddress GetVector(uint8_t vector) override;
  void SetVector(uint8_t vector, HandlerAddress handler) override;
  MouseRegisters MouseCall(MouseRegisters in) override;
  uint8_t VideoPeek(uint16_t offset) override;
  void VideoPoke(uint16_t offset, uint8_t value) override;
  void VideoMove(uint16_t to, uint16_t from, uint16_t count) override;
  [[noreturn]] void Terminate(int exitCode) override;
  int ArgCount() override;
  std::string ArgText(int index) override;
  bool BiosKeyAvailable() override;
  uint16_t BiosReadKey() override;
  uint8_t BiosScreenRows() override;
  void BiosSetCursor(uint8_t column, uint8_t row) override;
  void SpeakerOn(uint16_t hz) override;
  void SpeakerOff() override;
  void ConsoleBeep() override;

  static HandlerAddress BiosHandler(uint8_t vector);
  static uint8_t VectorOfLine(uint8_t line);

 private:
  static void OnIrq(uint8_t line);  // from the interrupt table, interrupts off
  void Interrupt(uint8_t line);
  void BiosInterruptHandler(uint8_t line);
  void TimerTick();
  void ToneOn(uint16_t hz);
  void ToneOff();

  std::vector<std::string> args_;
  // Written only with interrupts off; read by the interrupt path.
  std::array<HandlerAddress, 256> vectors_;
  uint32_t flagStack_[kFlagStackDepth] = {};
  int flagDepth_ = 0;
  NoKeys noKeys_;
  KeySource* keys_ = &noKeys_;
  pc::MouseDriver mouse_;
  volatile uint32_t ticks_ = 0;
  volatile int beepTicksLeft_ = 0;
};

}  // namespace korvalin::baremetal
