// Korvalin on the emulated PC in the user's terminal.
#include <signal.h>
#include <sys/prctl.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "program/core/startup.h"
#include "linux/card_ports.h"
#include "linux/host_options.h"
#include "linux/lines/line_factory.h"
#include "linux/lines/line_log.h"
#include "linux/lines/line_watch.h"
#include "linux/lines/mapped_line.h"
#include "linux/lines/pty_line.h"
#include "linux/profiles.h"
#include "linux/program_words.h"
#include "linux/real_card.h"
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

namespace {

std::string RealCardName(uint16_t base) {
  char text[32];
  std::snprintf(text, sizeof text, "real card at port %X", static_cast<unsigned>(base));
  return text;
}

}  // namespace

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

  // --real-card: the card is the chip on this PC's bus where the program will look for it, taken
  // only when nothing else has it and a UART answers there. Its connector is its own: no line.
  uint16_t cardBase = options.cardBase;
  uint8_t cardIrq = options.cardIrq;
  host::RealCard* realCard = nullptr;
  if (options.realCard) {
    if (!options.logFile.empty() || !options.mapReceived.empty() || !options.mapSent.empty()) {
      host::PrintError("korvalin: --log, --map and --map-out work on a line, and --real-card has none");
      return 2;
    }
    host::CardOfProgramWords(host::CommandTailWords(options.programArgs), cardBase, cardIrq);
    static host::BusPorts ports(cardBase);
    const std::string reason = host::OpenCardPorts(ports, cardBase, "/");
    if (!reason.empty()) {
      host::PrintError(reason);
      return 2;
    }
    static host::RealCard card(ports);
    host::ArmCardRestore(ports, card.StartMcr());
    realCard = &card;
    // The machine waits in steps of the card's sense interval: as short as asked, not rounded up.
    prctl(PR_SET_TIMERSLACK, 1000UL, 0UL, 0UL, 0UL);
  }

  std::unique_ptr<pc::SerialLine> opened = host::OpenLine(options.realCard ? "null" : options.line, tracePtr, error);
  if (!opened) {
    host::PrintError(error);
    return 2;
  }
  pc::SerialLine& openedLine = *opened;
  const std::string lineName = options.realCard ? RealCardName(cardBase) : host::LineName(options.line, openedLine);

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
  if (options.realCard) {
    terminal.SetTitle("korvalin: " + lineName);
  } else {
    hostLink.Timers().Add(title);
  }
  pc::MachineConfig config;
  config.cardBase = cardBase;
  config.cardIrq = cardIrq;
  config.externalCard = realCard;
  config.rows = options.rows;
  config.mouseInstalled = options.mouse;
  config.args = host::CommandTailWords(options.programArgs);
  static pc::PcMachine machine(config, clock, *line, hostLink);
  machine.SetTrace(tracePtr);
  // The rows that scroll off, kept for the user to look back over and for the shell at the end.
  static host::ScreenHistory history(machine, options.scrollbackRows);
  machine.SetScreenWatch(&history);
  hostLink.Attach(machine, host::HostSetup{options.commandKey, &history, options.history, options.realCard});
  static VideoConsole console(machine);
  SetMachine(&machine);
  SetConsole(&console);

  ProgramMain();
}
