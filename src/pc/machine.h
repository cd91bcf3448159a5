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

// Machine time follows the host clock while the program runs, and every port access costs a bus
// cycle. It may run ahead of the clock by at most kLeadLimitNs: beyond that the host waits for its
// clock, so that a bound counted in port reads spans about as long as on the real machine. It
// falls behind the clock only by host time the program never had (the host's own work in a pump,
// a wait that woke late), at most kLagLimitNs, and makes that up by skipping idle time: a program
// waiting for an event that the clock has already passed gets it at once.
class PcMachine final : public MachineAccess {
 public:
  static constexpr uint64_t kPortCycleNs = 1000;  // one ISA bus cycle, roughly
  static constexpr uint64_t kLeadLimitNs = 1'000'000;
  static constexpr uint64_t kLagLimitNs = 50'000'000;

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
  // Host time the machine is behind its clock by.
  uint64_t LagNs() const { return lagNs_; }
  CursorState Cursor() const { return cursor_; }
  const MachineConfig& Config() const { return config_; }
  void SetTrace(TraceLog* trace) { trace_ = trace; }
  // The earliest machine time at which a device changes by itself (kNever: none).
  uint64_t NextDeviceEventNs() const;

 private:
  static constexpr uint64_t kPumpIntervalNs = 1'000'000;         // host pumped at least this often
  static constexpr uint64_t kIdleWaitLimitNs = 250'000'000;      // longest idle wait in the host
  static constexpr uint64_t kButtonWaitLimitNs = 10'000'000;     // wait while a button is held
  static constexpr int kHeldPollsBeforeWaiting = 8;
  // A card on bus line 2 reaches the slave's input 1 (IRQ9); the BIOS passes IRQ9 on to vector 0x0A.
  static constexpr uint8_t kBusLine2 = 2;
  static constexpr uint8_t kRedirectedLine = 9;
  static constexpr uint8_t kRedirectVector = 0x0A;

  // A platform-call boundary: time follows the host clock, the host is pumped when due, devices
  // catch up and pending interrupts are delivered.
  void Boundary();
  void SyncClock();
  // Host time that passed while the host, not the program, was busy: the machine does not count it.
  void Withhold(uint64_t hostFromNs);
  void Spend(uint64_t ns);
  void AdvanceDevices();
  void DeliverInterrupts();
  void Dispatch(const Acknowledgement& ack);
  void BiosInterruptHandler(int line);
  // Let the host wait for input until the next device event, at most limitNs ahead.
  void WaitForHost(uint64_t limitNs);
  uint64_t ActivityStamp() const;
  uint8_t ReadPort(uint16_t port);
  void WritePort(uint16_t port, uint8_t value);
  bool OnCard(uint16_t port) const;
  void TracePort(const char* kind, uint16_t port, unsigned value, int digits);

  MachineConfig config_;
  Clock& clock_;
  SerialLine& line_;
  HostLink& host_;
  TraceLog* trace_ = nullptr;
  uint64_t nowNs_ = 0;
  uint64_t lagNs_ = 0;   // host clock minus machine time, when the machine is behind
  uint64_t hostNs_ = 0;  // the host clock at the last look
  CursorState cursor_;
  Cpu cpu_;
  InterruptControllers pics_;
  IntervalTimer timer_;
  Uart uart_;
  VideoMemory video_;
  KeyboardBuffer keyboard_;
  MouseDriver mouse_;
  Speaker speaker_;
  uint64_t lastPumpNs_ = 0;
  // Things the program would react to or is busy with: interrupts taken by its handler, bytes it
  // took from the card or gave it to send, bytes becoming ready; keys and pointer changes are
  // counted by their devices.
  uint64_t activity_ = 0;
  uint64_t stampAtKeyCheck_ = 0;
  uint64_t mouseGenerationAtPoll_ = 0;
  int unchangedPolls_ = 0;  // polls in a row that found the same held button
  bool cardDataReady_ = false;
};

}  // namespace korvalin::pc
