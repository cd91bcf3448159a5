// Korvalin on the emulated PC in the user's terminal.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "program/core/startup.h"
#include "linux/host_options.h"
#include "linux/lines/line_factory.h"
#include "linux/lines/line_log.h"
#include "linux/lines/line_watch.h"
#include "linux/lines/mapped_line.h"
#include "linux/lines/pty_line.h"
#include "linux/profiles.h"
#include "linux/program_words.h"
#include "linux/shown_text.h"
#include "linux/terminal.h"
#include "linux/terminal_host.h"
#include "linux/monotonic_clock.h"
#include "time/clock.h"
#include "emulated/machine.h"
#include "linux/trace.h"
#include "linux/host_timers.h"
#include "linux/window_title.h"
#include "platform/machine_access.h"
#include "platform/text_console.h"
#include "platform/video_console.h"
#include "terminal/screen_history.h"

int main(int argc, char** argv) {
  using namespace korvalin;

  std::vector<std::string> args(argv + 1, argv + argc);
  host::HostOptions options;
  std::string error;
  const std::string configPath = host::ConfigPath(std::getenv("XDG_CONFIG_HOME"), std::getenv("HOME"));
  switch (host::ParseOptionsWithProfile(args, configPath, options, error)) {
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

  // Before the screen starts, a word the program will pass over is named, with the reason.
  for (const std::string& warning : host::PassedOverWarnings(host::CommandTailWords(options.programArgs))) {
    host::PrintError(warning);
  }

  // A line's peer going away must not end the process.
  signal(SIGPIPE, SIG_IGN);

  static pc::TraceLog trace;
  if (!options.traceFile.empty() && !trace.Open(options.traceFile, error)) {
    host::PrintError("korvalin: cannot open trace file " + options.traceFile + ": " + error);
    return 2;
  }
  pc::TraceLog* tracePtr = trace.Enabled() ? &trace : nullptr;

  host::LogFormat logFormat;
  host::ParseLogFormat(options.logFormat, logFormat, error);
  host::ByteMap mapReceived, mapSent;
  host::ParseByteMap(options.mapReceived, mapReceived, error);
  host::ParseByteMap(options.mapSent, mapSent, error);

  std::unique_ptr<pc::SerialLine> opened = host::OpenLine(options.line, tracePtr, error);
  if (!opened) {
    host::PrintError(error);
    return 2;
  }
  pc::SerialLine& openedLine = *opened;
  const std::string lineName = host::LineName(options.line, openedLine);

  // Static: written out by its destructor on exit, which ends deep inside the program.
  static host::LineLog lineLog;
  if (!options.logFile.empty() && !lineLog.Open(options.logFile, logFormat, lineName, error)) {
    host::PrintError("korvalin: cannot open log file " + options.logFile + ": " + error);
    return 2;
  }

  // From the card outwards: the mapping, the log's tap, the title's watch, the line as opened.
  // Static: the line must outlive the program, which ends through exit() deep inside it.
  auto watched = std::make_unique<host::LineWatch>(std::move(opened));
  const host::LineWatch& watch = *watched;
  std::unique_ptr<pc::SerialLine> chain = std::move(watched);
  if (lineLog.Enabled()) chain = std::make_unique<host::LoggedLine>(std::move(chain), lineLog);
  if (!mapReceived.Identity() || !mapSent.Identity()) {
    chain = std::make_unique<host::MappedLine>(std::move(chain), mapReceived, mapSent);
  }
  static std::unique_ptr<pc::SerialLine> wired = std::move(chain);
  pc::SerialLine* line = wired.get();
  // The path printed before the screen started is hidden by it: say it again afterwards.
  if (dynamic_cast<host::PtyLine*>(&openedLine) != nullptr) {
    host::SetExitNote("korvalin: line was " + host::ShownText(lineName) + "\n");
  }

  // Static: the process ends through exit() deep inside the program, and these must outlive it.
  static host::UserTerminal terminal;
  if (!terminal.Open(options.mouse, error)) {
    host::PrintError(error);
    return 2;
  }

  static pc::MonotonicClock clock;
  static host::TerminalHost hostLink(terminal, clock, *line, options.mouse);
  // The host's housekeeping on its own clock: the logs written out as they go, and the title.
  static host::LogFlushTimer logFlush("line log flush", lineLog.File());
  static host::LogFlushTimer traceFlush("trace flush", trace.File());
  hostLink.Timers().Add(logFlush);
  hostLink.Timers().Add(traceFlush);
  terminal.SaveTitle();
  static host::WindowTitleTimer title(*line, lineName, lineLog.Enabled() ? &lineLog : nullptr, tracePtr,
                                      [](const std::string& text) { terminal.SetTitle(text); }, &watch);
  hostLink.Timers().Add(title);
  pc::MachineConfig config;
  config.cardBase = options.cardBase;
  config.cardIrq = options.cardIrq;
  config.rows = options.rows;
  config.mouseInstalled = options.mouse;
  config.args = host::CommandTailWords(options.programArgs);
  static pc::PcMachine machine(config, clock, *line, hostLink);
  machine.SetTrace(tracePtr);
  // The rows that scroll off, kept for the user to look back over and for the shell at the end.
  static host::ScreenHistory history(machine, options.scrollbackRows);
  machine.SetScreenWatch(&history);
  hostLink.Attach(machine, host::HostSetup{options.commandKey, &history, options.history});
  static VideoConsole console(machine);
  SetMachine(&machine);
  SetConsole(&console);

  ProgramMain();
}
