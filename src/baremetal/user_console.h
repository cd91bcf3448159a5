// The user's terminal on COM1 as the bare-metal PC's screen, keyboard and mouse: a SerialConsole
// on the 16550 at 0x3F8, polled (its IRQ 4 stays masked). Text memory and the cursor are drawn
// there; keys go into the machine's BIOS key buffer and pointer reports to its INT 33h driver,
// which counts as installed while the terminal reports the pointer (as the Linux build's does
// by default).
#pragma once

#include <cstdint>

#include "baremetal/pc_hardware.h"
#include "baremetal/serial_console.h"

namespace korvalin::baremetal {

// Port I/O with the processor's IN and OUT.
class ProcessorPorts final : public PortIo {
 public:
  uint8_t In(uint16_t port) override;
  void Out(uint16_t port, uint8_t value) override;
};

class UserConsole final : public TerminalLink, public host::ConsoleSink {
 public:
  // The program's calls service the console at most this often.
  static constexpr uint64_t kServiceIntervalNs = 1'000'000;
  // Ticks without a service from the program before the timer tick services the console.
  static constexpr uint32_t kTicksBeforeTimerService = 2;
  // How long the program's end waits for the terminal to take more of the rest of the output
  // (the rows kept can be many: the wait runs on while the terminal takes them).
  static constexpr uint64_t kDrainNs = 2'000'000'000;
  static constexpr uint32_t kMostDrainRounds = 5'000'000;

  UserConsole(PcHardware& machine, ConsolePort& port, bool mouse);

  // Starts the console when a UART answers on the port (Init true). The mouse driver is
  // installed then when pointer reports were asked for. False: no terminal there.
  bool Open(bool uartAnswers);

  // TerminalLink
  void Service() override;
  void TimerTick() override;
  void Bell() override;
  void Finish() override;

  // host::ConsoleSink
  void EnqueueKey(uint16_t key) override { machine_.EnqueueKey(key); }
  void HostPointer(int column, int row, uint8_t buttons) override {
    machine_.Mouse().HostPointer(column, row, buttons);
  }

  const SerialConsole& Console() const { return console_; }
  void SetHistory(const host::ScreenHistory* history) { console_.SetHistory(history); }

 private:
  void Run(pc::HostTime now);

  PcHardware& machine_;
  SerialConsole console_;
  bool mouse_;
  bool open_ = false;
  volatile bool busy_ = false;  // the console is being run: the timer tick keeps out
  uint32_t lastServiceTick_ = 0;
  pc::HostTime nextService_;
};

}  // namespace korvalin::baremetal
