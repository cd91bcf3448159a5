// Korvalin booted with no operating system: a Multiboot loader starts the kernel at _start
// (boot.S), which comes here with the loader's magic and information block.
#include <cstdint>

#include "baremetal/multiboot.h"
#include "baremetal/pc_hardware.h"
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

  static baremetal::PcHardware machine(
      baremetal::ProgramArguments(baremetal::MultibootCommandLine(magic, info)));
  // Devices plug in here: machine.SetKeySource(&keyboard) for the keyboard driver;
  // machine.Mouse().SetInstalled(true) once a pointing device answers.
  machine.Start();
  static VideoConsole console(machine);
  SetMachine(&machine);
  SetConsole(&console);

  ProgramMain();
}
