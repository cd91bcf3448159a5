// Korvalin booted with no operating system: a Multiboot loader starts the kernel at _start
// (boot.S), which comes here with the loader's magic and information block.
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "baremetal/multiboot.h"
#include "baremetal/pc_hardware.h"
#include "baremetal/ps2_keyboard.h"
#include "baremetal/ps2_mouse.h"
#include "baremetal/x86.h"
#include "baremetal/serial_console.h"
#include "baremetal/user_console.h"
#include "program/core/startup.h"
#include "platform/machine_access.h"
#include "platform/text_console.h"
#include "platform/video_console.h"
#include "terminal/screen_history.h"

extern "C" {
using Constructor = void (*)();
extern Constructor __init_array_start[];
extern Constructor __init_array_end[];
}

namespace {

// Rows kept as they scroll off (the heap holds 4 MiB; this takes 320 KB of it when full).
constexpr std::size_t kScrollbackRows = 2'000;

// The 8042 through the processor's ports; a millisecond is a thousand reads of the POST port
// (each an ISA bus cycle of about a microsecond).
class ProcessorPs2Ports final : public korvalin::baremetal::Ps2Ports {
 public:
  static constexpr uint16_t kPostPort = 0x80;
  static constexpr int kReadsPerMillisecond = 1000;

  explicit ProcessorPs2Ports(korvalin::baremetal::PcHardware& machine) : machine_(machine) {}
  uint8_t In(uint16_t port) override { return korvalin::baremetal::x86::In8(port); }
  void Out(uint16_t port, uint8_t value) override { korvalin::baremetal::x86::Out8(port, value); }
  void WaitMillisecond() override {
    for (int i = 0; i < kReadsPerMillisecond; ++i) korvalin::baremetal::x86::In8(kPostPort);
  }
  void KeyboardByte(uint8_t code) override { machine_.KeyboardByte(code); }

 private:
  korvalin::baremetal::PcHardware& machine_;
};

void RunConstructors() {
  for (Constructor* constructor = __init_array_start; constructor != __init_array_end; ++constructor) {
    (*constructor)();
  }
}

}  // namespace

extern "C" [[noreturn]] void KernelMain(uint32_t magic, const korvalin::baremetal::MultibootInfo* info) {
  using namespace korvalin;
  RunConstructors();

  std::vector<std::string> words = baremetal::ProgramArguments(baremetal::MultibootCommandLine(magic, info));
  const baremetal::KernelOptions options = baremetal::TakeKernelOptions(words);
  static baremetal::PcHardware machine(std::move(words));
  // The PC's own keyboard; its keys and the console's go into the one BIOS key buffer.
  static baremetal::Ps2Keyboard keyboard;
  machine.SetKeySource(&keyboard);

  // The user's terminal on COM1, when a UART answers there.
  static baremetal::ProcessorPorts ports;
  static baremetal::Uart16550ConsolePort com1(ports);
  const bool consoleAnswers = com1.Init();

  // The pointer: the console's when there is one (it points at the screen as the user's terminal
  // shows it), else a PS/2 mouse when one answers; none with --no-mouse. The mouse is set up
  // before the interrupt controllers are: the controller's answers, read by polling, also raise
  // IRQ 1 and IRQ 12, and those requests are dropped when the controllers are programmed.
  if (!consoleAnswers && options.mouse) {
    static ProcessorPs2Ports ps2Ports(machine);
    if (baremetal::Ps2MouseSetup(ps2Ports).Run() == baremetal::Ps2MouseResult::kFound) {
      static baremetal::Ps2MouseDecoder ps2Mouse(baremetal::PcHardware::kScreenRows);
      machine.SetPs2Mouse(&ps2Mouse);
      machine.Mouse().SetInstalled(true);
    }
  }

  machine.Start();
  static baremetal::UserConsole terminal(machine, com1, options.mouse);
  if (terminal.Open(consoleAnswers)) {
    machine.SetTerminal(&terminal);
    // The rows that scroll off, for the terminal to look back over and to keep at the end.
    static host::ScreenHistory history(machine, kScrollbackRows);
    machine.SetScreenWatch(&history);
    terminal.SetHistory(&history);
  }

  static VideoConsole console(machine);
  SetMachine(&machine);
  SetConsole(&console);

  ProgramMain();
}
