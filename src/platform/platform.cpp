/*
 * Holds the installed machine and console as process-wide pointers; Machine() and Console()
 * dereference them unchecked, so SetMachine and SetConsole must run first.
 */
#include "platform/machine_access.h"
#include "platform/text_console.h"

namespace korvalin {

namespace {
MachineAccess* g_machine = nullptr;
TextConsole* g_console = nullptr;
}  // namespace

MachineAccess& Machine() { return *g_machine; }
void SetMachine(MachineAccess* machine) { g_machine = machine; }
TextConsole& Console() { return *g_console; }
void SetConsole(TextConsole* console) { g_console = console; }

}  // namespace korvalin
