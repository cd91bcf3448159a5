// What the user's terminal is sent when Korvalin takes it over and when it gives it back: the one
// place for these sequences, used alike by the Linux host and by the bare-metal build's serial
// console, so that the user's terminal is set up the same way on both machines.
#pragma once

namespace korvalin::host {

// Alternate screen; Alt sends ESC first (the old setting saved); no line wrap; cursor off; cleared.
inline constexpr char kTerminalSetUp[] = "\x1b[?1049h\x1b[?1036s\x1b[?1036h\x1b[?7l\x1b[?25l\x1b[0m\x1b[2J";
// Every pointer move, SGR coordinates.
inline constexpr char kMouseReportingOn[] = "\x1b[?1003h\x1b[?1006h";
// Cancel any half-written sequence, plain colours, no scroll region, mouse reports off, Alt back
// as it was, line wrap on, cursor on, and back to the screen the shell was using.
inline constexpr char kTerminalRestore[] =
    "\x18\x1b[0m\x1b[r\x1b[?1003l\x1b[?1006l\x1b[?1002l\x1b[?1000l\x1b[?1036r\x1b[?7h\x1b[?25h\x1b[?1049l";

}  // namespace korvalin::host
