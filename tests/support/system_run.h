// A whole Korvalin run on the emulated PC, in-process, on a virtual clock: the program's own
// arguments, a script of keys and pointer moves, and the screen read back from video memory.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "time/clock.h"
#include "lines/loopback_line.h"
#include "emulated/machine.h"
#include "platform/video_console.h"
#include "support/scripted_host.h"
#include "support/test_line.h"

namespace korvalin::test {

struct RunOptions {
  std::vector<std::string> args;
  bool loopback = true;  // false: the card's connector is on a TestLine the test drives
  uint8_t rows = 25;
  uint16_t cardBase = 0x300;
  uint8_t cardIrq = 5;
  bool mouse = true;
  // The card's ports on a card outside the machine, made with the run's host clock (a real chip
  // lives on it); null: the emulated UART.
  std::function<pc::ExternalCard*(pc::VirtualClock& clock)> externalCard = nullptr;
};

class SystemRun {
 public:
  explicit SystemRun(RunOptions options);
  ~SystemRun();

  // Runs the program until it ends; returns its exit code. A script that runs dry while the
  // program waits throws ScriptExhausted.
  int Run();

  std::string Row(int row) const;  // 1-based; the 80 characters of the row
  uint8_t Attr(int column, int row) const;  // 1-based
  uint8_t Char(int column, int row) const;
  bool ScreenHas(const std::string& text) const;
  std::string Screen() const;  // every row, '\n' after each

  pc::VirtualClock clock;
  pc::LoopbackLine loopback;
  TestLine line;
  ScriptedHost host{clock};
  std::unique_ptr<pc::PcMachine> machine;
  std::unique_ptr<VideoConsole> console;
  RunOptions options;
};

// BIOS key words.
inline constexpr uint16_t kEnter = 0x1C0D;
inline constexpr uint8_t kScanAltX = 0x2D;
inline constexpr uint8_t kScanAltD = 0x20;
inline constexpr uint8_t kScanAltC = 0x2E;
inline constexpr uint8_t kScanAltB = 0x30;
inline constexpr uint8_t kScanAltI = 0x17;
inline constexpr uint8_t kScanAltU = 0x16;
inline constexpr uint8_t kScanF1 = 0x3B;
inline constexpr uint8_t kScanF2 = 0x3C;

// Attributes of the terminal window's traffic.
inline constexpr uint8_t kReceivedAttr = 0x1E;  // yellow on blue
inline constexpr uint8_t kEchoAttr = 0x12;      // green on blue

}  // namespace korvalin::test
