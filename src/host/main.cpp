// Korvalin on the emulated PC in the user's terminal.
#include <signal.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "core/startup.h"
#include "host/host_options.h"
#include "host/line_factory.h"
#include "host/shown_text.h"
#include "host/terminal.h"
#include "host/terminal_host.h"
#include "pc/clock.h"
#include "pc/machine.h"
#include "pc/trace.h"
#include "platform/machine_access.h"
#include "platform/text_console.h"
#include "platform/video_console.h"

// Help and Version exit with 0 before anything is opened. After that, the trace file, the line and
// the terminal are opened in that order, and each failure prints its message and exits with 2.
// Because the terminal is switched over only after the line has opened, a bad line spec leaves the
// user's terminal untouched.
int main(int argc, char** argv) {
  using namespace korvalin;

  // argv[0] is left out, as ParseHostOptions expects.
  std::vector<std::string> args(argv + 1, argv + argc);
  host::HostOptions options;
  std::string error;
  switch (host::ParseHostOptions(args, options, error)) {
    case host::OptionsOutcome::Error:
      host::PrintError(error);
      return 2;
    case host::OptionsOutcome::Help:
      std::fputs(host::UsageText(), stdout);
      return 0;
    case host::OptionsOutcome::Version:
      std::printf("%s\n", host::VersionText());
      return 0;
    case host::OptionsOutcome::Run:
      break;
  }

  // A line's peer going away must not end the process.
  signal(SIGPIPE, SIG_IGN);

  static pc::TraceLog trace;
  if (!options.traceFile.empty() && !trace.Open(options.traceFile, error)) {
    host::PrintError("korvalin: cannot open trace file " + options.traceFile + ": " + error);
    return 2;
  }
  // A null pointer means no tracing for both the line and the machine.
  pc::TraceLog* tracePtr = trace.Enabled() ? &trace : nullptr;

  std::unique_ptr<pc::SerialLine> line = host::OpenLine(options.line, tracePtr, error);
  if (!line) {
    host::PrintError(error);
    return 2;
  }

  // Static: the process ends through exit() deep inside the program, and these must outlive it.
  static host::UserTerminal terminal;
  if (!terminal.Open(options.mouse, error)) {
    host::PrintError(error);
    return 2;
  }

  static pc::MonotonicClock clock;
  static host::TerminalHost hostLink(terminal, clock, *line, options.mouse);
  pc::MachineConfig config;
  config.cardBase = options.cardBase;
  config.cardIrq = options.cardIrq;
  config.rows = options.rows;
  config.mouseInstalled = options.mouse;
  config.args = options.programArgs;
  static pc::PcMachine machine(config, clock, *line, hostLink);
  machine.SetTrace(tracePtr);
  // Attached only now, because hostLink was constructed before the machine existed.
  hostLink.Attach(machine);
  static VideoConsole console(machine);
  SetMachine(&machine);
  SetConsole(&console);

  // If ProgramMain returns, main ends with status 0, as reaching the end of main does.
  ProgramMain();
}
