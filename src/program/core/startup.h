#pragma once

namespace korvalin {

// The entry point of the program proper: start-up, main loop and exit. Does not return.
[[noreturn]] void ProgramMain();
void InitTerminal();
void MainLoop();
[[noreturn]] void ExitProgram();

}  // namespace korvalin
