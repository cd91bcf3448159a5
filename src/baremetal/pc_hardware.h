// The real PC behind MachineAccess, for the program booted with no operating system: port I/O,
// the interrupt flag and the interrupt controllers' interrupts are the processor's own; the
// interrupt vectors are the BIOS's table (bios/interrupt_vectors.h), whose unhooked entries run
// what the BIOS's own handlers do; text memory is at 0xB8000, with a copy in main memory that
// reads come from. The BIOS keyboard services read the BIOS key buffer, which IRQ 1's KeySource
// and a serial console both fill, and INT 33h goes to the mouse driver model.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "baremetal/key_source.h"
#include "baremetal/ps2_mouse.h"
#include "baremetal/timer_clock.h"
#include "bios/interrupt_vectors.h"
#include "bios/keyboard.h"
#include "bios/mouse_driver.h"
#include "platform/machine_access.h"
#include "terminal/screen_view.h"

namespace korvalin::baremetal {

// The user's terminal when it is not the PC's own screen and keyboard (a console on a serial
// port). It has no interrupt of its own: the machine services it from the program's keyboard
// calls and from the timer tick, and gives it back when the program ends.
class TerminalLink {
 public:
  // From the program's keyboard calls.
  virtual void Service() = 0;
  // From IRQ 0, interrupts off (after the controller's EOI). Returns at once while Service is
  // under way: the console is never entered twice.
  virtual void TimerTick() = 0;
  virtual void Bell() = 0;
  // The program ends: the terminal is given back, within a bounded time.
  virtual void Finish() = 0;

 protected:
  ~TerminalLink() = default;
};

class PcHardware final : public MachineAccess, public host::ScreenView, private pc::BiosInterruptHardware {
 public:
  static constexpr uintptr_t kTextMemory = 0xB8000;
  static constexpr uint16_t kTextMemoryBytes = 0x8000;
  static constexpr uint8_t kUnmappedVideo = 0xFF;  // what reads beyond the text memory give
  static constexpr uint8_t kScreenRows = 25;
  static constexpr int kColumns = 80;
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
  static constexpr uint8_t kTimerLine = pc::InterruptVectors::kTimerLine;
  static constexpr uint8_t kKeyboardLine = 1;
  static constexpr uint8_t kMouseLine = 12;

  explicit PcHardware(std::vector<std::string> args);

  // Sets up the machine as a BIOS leaves it (interrupt table, controllers, timer) and enables
  // interrupts. Called once, before the program starts.
  void Start();

  // Plugging in devices. The key source is given every scan code of IRQ 1 and puts the keys it
  // makes of them into the BIOS key buffer; without one no key comes from IRQ 1.
  void SetKeySource(KeySource* keys) { keys_ = keys != nullptr ? keys : &noKeys_; }
  // A scan code read outside IRQ 1 (met while the mouse is set up), for the key source.
  void KeyboardByte(uint8_t code);
  // The PS/2 mouse's packets (IRQ 12) as the INT 33h driver's pointer; null: none found.
  void SetPs2Mouse(Ps2MouseDecoder* mouse) { ps2Mouse_ = mouse; }
  // A user's terminal besides (or instead of) the PC's own screen and keyboard.
  void SetTerminal(TerminalLink* terminal) { terminal_ = terminal; }
  // Told of every write to text memory just before it lands (null: nobody).
  void SetScreenWatch(host::ScreenWriteWatch* watch) { screenWatch_ = watch; }
  pc::MouseDriver& Mouse() { return mouse_; }
  // A key word (scan code << 8 | character code) into the BIOS key buffer.
  void EnqueueKey(uint16_t key);

  // The BIOS tick count (18.2 a second since Start).
  uint32_t Ticks() const { return ticks_; }
  // The time since Start, to a timer input clock: the ticks and channel 0's count. Not from an
  // interrupt handler (the program may be between a latch and the reads of channel 0).
  pc::HostTime Now();
  // The time of the latest tick, for IRQ 0's own work.
  pc::HostTime TickTime();

  // host::ScreenView: text memory's first kScreenRows rows (character, attribute), the hardware
  // cursor, and a count that rises with every write to text memory or the cursor.
  std::span<const uint8_t> ScreenCells() const override {
    return std::span<const uint8_t>(shadow_, static_cast<std::size_t>(kScreenRows) * kColumns * 2);
  }
  int ScreenRows() const override { return kScreenRows; }
  host::CursorView ScreenCursor() const override { return host::CursorView{cursorColumn_, cursorRow_, true}; }
  uint64_t ScreenGeneration() const override { return screenGeneration_; }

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

 private:
  static void OnIrq(uint8_t line);  // from the interrupt table, interrupts off
  // BiosInterruptHardware: the controllers, and the BIOS's work for the timer, keyboard and mouse.
  void EndOfInterruptMaster() override;
  void EndOfInterruptSlave() override;
  bool InService(uint8_t line) override;
  void BeforeEndOfInterrupt(uint8_t line) override;
  void AfterEndOfInterrupt(uint8_t line) override;
  void TimerTick();
  void ToneOn(uint16_t hz);
  void ToneOff();
  void ScreenWritten() { screenGeneration_ = screenGeneration_ + 1; }

  std::vector<std::string> args_;
  // Written only with interrupts off; read by the interrupt path.
  pc::InterruptVectors vectors_;
  uint32_t flagStack_[kFlagStackDepth] = {};
  int flagDepth_ = 0;
  NoKeys noKeys_;
  KeySource* keys_ = &noKeys_;
  // Filled by IRQ 1 and the terminal, read by the BIOS calls: touched with interrupts off only.
  pc::KeyboardBuffer biosKeys_;
  TerminalLink* terminal_ = nullptr;
  host::ScreenWriteWatch* screenWatch_ = nullptr;
  Ps2MouseDecoder* ps2Mouse_ = nullptr;  // IRQ 12 writes it; MouseCall takes its changes
  pc::MouseDriver mouse_;
  TimerClock clock_;
  volatile uint32_t ticks_ = 0;
  volatile int beepTicksLeft_ = 0;
  bool toneOn_ = false;
  uint8_t shadow_[kTextMemoryBytes] = {};
  uint8_t cursorColumn_ = 0;
  uint8_t cursorRow_ = 0;
  volatile uint32_t screenGeneration_ = 0;
};

}  // namespace korvalin::baremetal
