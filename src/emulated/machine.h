// The emulated PC behind MachineAccess: it decodes ports to its devices, keeps machine time,
// delivers interrupts at platform-call boundaries and lets the host feed it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "bios/interrupt_vectors.h"
#include "bios/keyboard.h"
#include "bios/mouse_driver.h"
#include "emulated/cpu.h"
#include "emulated/external_card.h"
#include "emulated/host_link.h"
#include "emulated/interrupt_controllers.h"
#include "emulated/interval_timer.h"
#include "emulated/machine_clock.h"
#include "emulated/speaker.h"
#include "emulated/trace_sink.h"
#include "emulated/uart.h"
#include "emulated/video_memory.h"
#include "lines/held_line.h"
#include "lines/serial_line.h"
#include "platform/machine_access.h"
#include "terminal/screen_view.h"
#include "time/clock.h"
#include "time/machine_time.h"

namespace korvalin::pc {

struct MachineConfig {
  uint16_t cardBase = 0x300;
  uint8_t cardIrq = 5;  // 2..15
  uint8_t rows = 25;    // 25, 43 or 50
  bool mouseInstalled = true;
  std::vector<std::string> args;  // the program's own arguments, in order
  // The card's ports belong to this (a real UART on the host's bus) instead of the emulated Uart;
  // null: the emulated Uart.
  ExternalCard* externalCard = nullptr;
};

struct CursorState {
  uint8_t column = 0;  // 0-based absolute
  uint8_t row = 0;
};

// The emulated PC. Machine time is kept by its MachineClock: it moves with the program's bus
// cycles and skips to the next device event when the program waits, within a bounded lead over the
// host clock. Devices are brought up to date only when their next event comes or the program
// touches them, and the host clock is looked at a bounded number of times per millisecond of
// machine time, so a platform call costs the host little more than the call itself. The card's
// ports may instead belong to a card outside the machine (external_card.h).
class PcMachine final : public MachineAccess, public host::ScreenView, private BiosInterruptHardware {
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

  // The host's side.
  KeyboardBuffer& Keyboard() { return keyboard_; }
  MouseDriver& Mouse() { return mouse_; }
  VideoMemory& Video() { return video_; }
  Uart& Card() { return uart_; }
  SerialLine& Line() { return line_; }
  // The line as the card sees it: received bytes held until the program has set the card up.
  const HeldLine& CardSideOfLine() const { return held_; }
  InterruptControllers& Pics() { return pics_; }
  IntervalTimer& Timer() { return timer_; }
  Cpu& Processor() { return cpu_; }
  Speaker& PcSpeaker() { return speaker_; }
  MachineTime Now() const { return time_.Now(); }
  const MachineClock& Time() const { return time_; }
  // How far machine time is behind, or ahead of, the host clock at its last reading.
  uint64_t LagNs() const { return time_.LagNs(); }
  uint64_t LeadNs() const { return time_.LeadNs(); }
  CursorState Cursor() const { return cursor_; }
  const MachineConfig& Config() const { return config_; }
  void SetTrace(TraceSink* trace) { trace_ = trace; }
  // Told of every write to video memory just before it lands (null: nobody).
  void SetScreenWatch(host::ScreenWriteWatch* watch) { screenWatch_ = watch; }
  // The earliest machine time at which a device changes by itself (kMachineNever: none).
  MachineTime NextDeviceEvent() const;

  // host::ScreenView: the text screen's rows as configured, and the BIOS cursor.
  std::span<const uint8_t> ScreenCells() const override {
    return std::span<const uint8_t>(video_.Data(), static_cast<std::size_t>(config_.rows) * VideoMemory::kBytesPerRow);
  }
  int ScreenRows() const override { return config_.rows; }
  host::CursorView ScreenCursor() const override { return host::CursorView{cursor_.column, cursor_.row, true}; }
  uint64_t ScreenGeneration() const override { return video_.Generation() + cursorMoves_; }

 private:
  static constexpr uint64_t kServiceIntervalNs = 1'000'000;     // host served at least this often
  static constexpr uint64_t kLookEveryNs = 250'000;              // machine time between looks at the clock
  static constexpr int kLookEveryCalls = 4096;                   // platform calls between looks at most
  static constexpr uint64_t kIdleWaitLimitNs = 250'000'000;      // longest idle wait in the host
  static constexpr uint64_t kButtonWaitLimitNs = 10'000'000;     // wait while a button is held
  static constexpr int kHeldPollsBeforeWaiting = 8;

  static constexpr int kSenseEveryCalls = 32;  // platform calls between looks at an external card

  // At every platform call: devices whose event has come are brought up to date, the host clock is
  // looked at when that is due, and pending interrupts are delivered.
  void AtPlatformCall();
  void SpendBusCycle();
  // An external card: each access, and each look at its interrupt output, takes the host time it
  // takes, and machine time moves on by as much (an access by a bus cycle at least).
  uint8_t ReadExternalCard(uint16_t port);
  void WriteExternalCard(uint16_t port, uint8_t value);
  void SenseExternalCard();
  void SpendHostTimeSince(HostTime before);
  void SpendHostTimeBeyondBusCycle(HostTime before);
  // The machine has run its full lead ahead: the host lets the clock come level.
  void WaitForClock(HostTime until);
  // Brings the timer and the card up to machine time and notes when each next changes by itself.
  MachineTime NextDeviceEvent(MachineTime lineEvent) const;  // with the line's next event known
  void RunDevices();
  // After a card access: once the program has set the card up, the line's bytes go to it.
  void NoteCardAccess();
  void NoteCardDue();
  void LookAtHost();
  void DeliverInterrupts();
  void Dispatch(const Acknowledgement& ack);
  // BiosInterruptHardware: the BIOS's handlers reach the controllers without a port cycle.
  void EndOfInterruptMaster() override { pics_.EndOfInterruptMaster(); }
  void EndOfInterruptSlave() override { pics_.EndOfInterruptSlave(); }
  bool InService(uint8_t line) override;
  // The program is idle until the next device event, at most limitNs ahead: time skips there at
  // once when it is within the lead, else the host waits for input or for the clock to bring it
  // within the lead.
  void WaitIdle(uint64_t limitNs);
  uint64_t ActivityStamp() const;
  uint8_t ReadPort(uint16_t port);
  void WritePort(uint16_t port, uint8_t value);
  bool OnCard(uint16_t port) const;
  void TracePort(const char* kind, uint16_t port, unsigned value, int digits);

  MachineConfig config_;
  MachineClock time_;
  SerialLine& line_;
  HostLink& host_;
  TraceSink* trace_ = nullptr;
  host::ScreenWriteWatch* screenWatch_ = nullptr;
  CursorState cursor_;
  uint64_t cursorMoves_ = 0;  // times the cursor went somewhere else
  Cpu cpu_;
  ExternalCard* externalCard_;  // null: the card is uart_
  InterruptControllers pics_;
  IntervalTimer timer_;
  HeldLine held_;
  Uart uart_;
  VideoMemory video_;
  KeyboardBuffer keyboard_;
  MouseDriver mouse_;
  Speaker speaker_;
  MachineTime timerDue_;  // the timer's next output change
  MachineTime cardDue_;   // the card's next event
  MachineTime devicesDue_;
  MachineTime lookAt_;
  int callsUntilLook_ = kLookEveryCalls;
  int callsUntilSense_ = kSenseEveryCalls;
  MachineTime senseAt_;  // an external card's interrupt output is looked at again by then
  HostTime lastService_;
  // Things the program would react to or is busy with: interrupts taken by its handler; bytes at
  // the card, keys and pointer changes are counted by their devices.
  uint64_t activity_ = 0;
  uint64_t stampAtKeyCheck_ = 0;
  uint64_t mouseGenerationAtPoll_ = 0;
  int unchangedPolls_ = 0;  // polls in a row that found the same held button
};

}  // namespace korvalin::pc
