// The emulated PC behind MachineAccess: it decodes ports to its devices, keeps machine time,
// delivers interrupts at platform-call boundaries and lets the host feed it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pc/clock.h"
#include "pc/cpu.h"
#include "pc/host_link.h"
#include "pc/interrupt_controllers.h"
#include "pc/interval_timer.h"
#include "pc/keyboard.h"
#include "pc/mouse_driver.h"
#include "pc/serial_line.h"
#include "pc/speaker.h"
#include "pc/trace.h"
#include "pc/uart.h"
#include "pc/video_memory.h"
#include "platform/machine_access.h"

namespace korvalin::pc {

struct MachineConfig {
  uint16_t cardBase = 0x300;
  uint8_t cardIrq = 5;  // 2..15
  uint8_t rows = 25;    // 25, 43 or 50
  bool mouseInstalled = true;
  std::vector<std::string> args;  // the program's own arguments, in order
};

struct CursorState {
  uint8_t column = 0;  // 0-based absolute
  uint8_t row = 0;
};

class PcMachine final : public MachineAccess {
 public:
  static constexpr uint64_t kPortCycleNs = 1000;  // one ISA bus cycle, roughly

  PcMachine(const MachineConfig& config, Clock& clock, SerialLine& line, HostLink& host);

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

  // The host's side.
  KeyboardBuffer& Keyboard() { return keyboard_; }
  MouseDriver& Mouse() { return mouse_; }
  VideoMemory& Video() { return video_; }
  Uart& Card() { return uart_; }
  SerialLine& Line() { return line_; }
  InterruptControllers& Pics() { return pics_; }
  IntervalTimer& Timer() { return timer_; }
  Cpu& Processor() { return cpu_; }
  Speaker& PcSpeaker() { return speaker_; }
  uint64_t NowNs() const { return nowNs_; }
  CursorState Cursor() const { return cursor_; }
  const MachineConfig& Config() const { return config_; }
  void SetTrace(TraceLog* trace) { trace_ = trace; }
  // The earliest machine time at which a device changes by itself (kNever: none).
  uint64_t NextDeviceEventNs() const;

 private:
  // Implementation details (boundary handling, time keeping, delivery) belong to machine.cpp.
  MachineConfig config_;
  Clock& clock_;
  SerialLine& line_;
  HostLink& host_;
  TraceLog* trace_ = nullptr;
  uint64_t nowNs_ = 0;
  CursorState cursor_;
  Cpu cpu_;
  InterruptControllers pics_;
  IntervalTimer timer_;
  Uart uart_;
  VideoMemory video_;
  KeyboardBuffer keyboard_;
  MouseDriver mouse_;
  Speaker speaker_;
};

}  // namespace korvalin::pc
