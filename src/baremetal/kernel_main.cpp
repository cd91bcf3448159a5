// Korvalin booted with no operating system: a Multiboot loader starts the kernel at _start
// (boot.S), which comes here with the loader's magic and information block.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "baremetal/multiboot.h"
#include "baremetal/pc_hardware.h"
#include "baremetal/serial_console.h"
#include "baremetal/user_console.h"
#include "core/startup.h"
#include "platform/machine_access.h"
#include "platform/text_console.h"
#include "platform/video_console.h"

extern "C" {
using Constructor = void (*)();
extern Constructor __init_array_start[];
extern Constructor __init_array_end[];
}

namespace {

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
  machine.Start();

  // The user's terminal on COM1, when a UART answers there.
  static baremetal::ProcessorPorts ports;
  static baremetal::Uart16550ConsolePort com1(ports);
  static baremetal::UserConsole terminal(machine, com1, options.mouse);
  if (terminal.Open(com1.Init())) machine.SetTerminal(&terminal);

  static VideoConsole console(machine);
  SetMachine(&machine);
  SetConsole(&console);

  ProgramMain();
}
