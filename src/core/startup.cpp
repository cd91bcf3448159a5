#include "core/startup.h"

#include <cstdlib>

#include "platform/machine_access.h"

namespace korvalin {

void ProgramMain() {
  Machine().Terminate(0);
  std::abort();
}
void InitTerminal() {}
void MainLoop() {}
void ExitProgram() {
  Machine().Terminate(0);
  std::abort();
}

}  // namespace korvalin
