#include "core/startup.h"

#include "platform/machine_access.h"

namespace korvalin {

void ProgramMain() { Machine().Terminate(0); }
void InitTerminal() {}
void MainLoop() {}
void ExitProgram() { Machine().Terminate(0); }

}  // namespace korvalin
