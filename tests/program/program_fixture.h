// A fixture for the driver and application modules: a recording machine with a running interval
// timer, scriptable ports and interrupt delivery, under the real video console.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "program/core/state.h"
#include "platform/video_console.h"
#include "support/recording_machine.h"

namespace korvalin::coretest {

using test::Access;
using test::ProgramEnded;

inline constexpr uint8_t kAttrWhiteOnBlue = 0x1F;
inline constexpr uint8_t kAttrBlueOnGrey = 0x71;
inline constexpr uint8_t kAttrBlueOnGreen = 0x21;
inline constexpr uint8_t kAttrYellowOnBlue = 0x1E;
inline constexpr uint8_t kAttrGreenOnBlue = 0x12;

inline constexpr uint16_t kTimerData = 0x40;
inline constexpr uint16_t kTimerCommand = 0x43;

// Scan codes used by the tests.
inline constexpr uint8_t kScanAltX = 0x2D;

// The recording machine with three additions:
// - channel 0 of the interval timer counts down by `timerStep` at every latched reading (or serves
//   `timerReadings` one by one when that list is given);
// - every other port read is answered by `ports` (default 0xFF), and `onOut` sees every write;
// - while `pendingInterrupts` is above 0, an interrupt through `interruptVector` is delivered at
//   each port access and each point where the interrupt flag comes back on, if the flag is set
//   and the vector holds a program routine.
class ScriptedMachine : public test::RecordingMachine {
 public:
  ScriptedMachine() {
    portReader = [this](uint16_t port) -> uint8_t {
      if (port == kTimerData) return TimerByte();
      return ports ? ports(port) : 0xFF;
    };
  }

  uint8_t PortIn(uint16_t port) override {
    uint8_t value = RecordingMachine::PortIn(port);
    Deliver();
    return value;
  }
  void PortOut(uint16_t port, uint8_t value) override {
    RecordingMachine::PortOut(port, value);
    if (onOut) onOut(port, value);
    Deliver();
  }
  void EnableInterrupts() override {
    RecordingMachine::EnableInterrupts();
    Deliver();
  }
  void RestoreInterruptState() override {
    RecordingMachine::RestoreInterruptState();
    Deliver();
  }

  std::function<uint8_t(uint16_t)> ports;
  std::function<void(uint16_t, uint8_t)> onOut;

  uint16_t timerCount = 0xF000;
  uint16_t timerStep = 1000;
  std::optional<std::vector<uint16_t>> timerReadings;  // readings as ReadTimer returns them
  size_t timerReadingsUsed = 0;

  int pendingInterrupts = 0;
  uint8_t interruptVector = 0;
  int delivered = 0;

 private:
  uint8_t TimerByte() {
    if (!highNext_) {
      if (timerReadings) {
        if (timerReadingsUsed >= timerReadings->size()) throw std::runtime_error("timer script ran out");
        latched_ = static_cast<uint16_t>(~(*timerReadings)[timerReadingsUsed++]);
      } else {
        latched_ = timerCount;
        timerCount = static_cast<uint16_t>(timerCount - timerStep);
      }
      highNext_ = true;
      return static_cast<uint8_t>(latched_ & 0xFF);
    }
    highNext_ = false;
    return static_cast<uint8_t>(latched_ >> 8);
  }

  void Deliver() {
    if (inHandler_ || pendingInterrupts <= 0 || !interruptFlag) return;
    HandlerAddress handler = vectors[interruptVector];
    if (handler.routine == nullptr) return;
    --pendingInterrupts;
    inHandler_ = true;
    interruptFlag = false;  // the processor masks interrupts on entry
    handler.routine();
    interruptFlag = true;  // and the return from interrupt puts the flag back
    inHandler_ = false;
    ++delivered;
  }

  bool highNext_ = false;
  uint16_t latched_ = 0;
  bool inHandler_ = false;
};

inline std::string Hex(unsigned value, int digits) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%0*x", digits, value);
  return buf;
}

class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override { UseRows(25); }
  void TearDown() override {
    SetConsole(nullptr);
    SetMachine(nullptr);
  }

  // Starts over on a screen of the given height, with the terminal window active in white on
  // blue as it is while the main loop runs.
  void UseRows(uint8_t rows) {
    machine.rows = rows;
    SetMachine(&machine);
    ResetProgramState();
    console.emplace(machine);
    SetConsole(&*console);
    Term.ScreenRows = rows;
    Term.LineControl = 0x1A;
    Term.FormatText = "7E1";
    console->SetWindow(1, 1, 80, rows - 1);
    console->SetForeground(15);
    console->SetBackground(1);
    console->ClearWindow();
  }

  // Every access as text. Each timer reading (the latch and two data reads under masked
  // interrupts) is left out, and a run of them shows as one "wait".
  std::vector<std::string> Trace() const { return Trace(false); }
  // The port accesses only, timer readings collapsed the same way.
  std::vector<std::string> PortTrace() const { return Trace(true); }

  // The text of a screen row without trailing blanks.
  std::string Row(int row) const {
    std::string text = machine.RowText(row);
    size_t end = text.find_last_not_of(std::string(" \0", 2));
    return end == std::string::npos ? std::string() : text.substr(0, end + 1);
  }

  // Number of port accesses matching one description, e.g. "in 02fd 60".
  static int CountOf(const std::vector<std::string>& trace, const std::string& item) {
    int n = 0;
    for (const auto& t : trace) n += t == item ? 1 : 0;
    return n;
  }

  ScriptedMachine machine;
  std::optional<VideoConsole> console;

 private:
  std::vector<std::string> Trace(bool portsOnly) const {
    const auto& a = machine.accesses;
    std::vector<std::string> out;
    for (size_t i = 0; i < a.size(); ++i) {
      // A timer reading: pushf, cli, out 43 00, in 40, in 40, popf.
      if (i + 5 < a.size() && a[i].kind == Access::PushFlags && a[i + 1].kind == Access::Cli &&
          a[i + 2] == test::Out(kTimerCommand, 0x00)) {
        if (out.empty() || out.back() != "wait") out.push_back("wait");
        i += 5;
        continue;
      }
      bool port = a[i].kind == Access::In || a[i].kind == Access::InWord || a[i].kind == Access::Out;
      if (portsOnly && !port) continue;
      out.push_back(test::Describe(a[i]));
    }
    return out;
  }
};

}  // namespace korvalin::coretest
