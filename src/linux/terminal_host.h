// The emulated PC's host in the user's terminal: a TerminalSession shows the machine's screen in
// the terminal and hands it the user's keys and pointer, the line behind the card is serviced, the
// host's own timers run, and all waiting happens in one ppoll().
//
// The commands of the command key that need the operating system are given here: quit, a file
// typed into the program at the pace it takes keys, a command run with the line. When Korvalin
// ends, the rows kept as they scrolled off and the window's last rows are left on the shell's
// screen (see screen_history.h), unless asked not to.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "emulated/host_link.h"
#include "emulated/machine.h"
#include "lines/serial_line.h"
#include "linux/file_sender.h"
#include "linux/host_timers.h"
#include "linux/terminal.h"
#include "terminal/command_key.h"
#include "terminal/console_sink.h"
#include "terminal/host_commands.h"
#include "terminal/screen_history.h"
#include "terminal/terminal_session.h"
#include "time/clock.h"

namespace korvalin::host {

// The host's side of the session: its command key, the rows kept (null: none), and whether they
// are left on the shell's screen at the end.
struct HostSetup {
  uint16_t commandKey = kDefaultCommandKey;
  const ScreenHistory* history = nullptr;
  bool historyOnExit = true;
  // Waits as short as the machine asks, not stretched to kShortestWaitNs: a card outside the
  // machine is looked at between them.
  bool shortWaits = false;
};

class TerminalHost final : public pc::HostLink, public ConsoleSink, public HostCommands {
 public:
  // The exit status of a quit with the command key while the program runs.
  static constexpr int kQuitExitCode = 3;
  static constexpr uint64_t kFrameIntervalNs = TerminalSession::kFrameIntervalNs;
  static constexpr uint64_t kNoteNs = TerminalSession::kNoteNs;
  static constexpr uint64_t kShortestWaitNs = 1'000'000;     // shorter waits for input are stretched
  // While the line holds received bytes the card has yet to take, the machine's short waits (the
  // next character's landing) are stretched to half its lead: it takes them that many at a time,
  // with nothing needed from the host between. (The whole lead saves no more and holds a paced
  // stream's glyphs back up to a lead longer.)
  static constexpr uint64_t kHeldBytesWaitNs = pc::MachineClock::kLeadLimitNs / 2;
  // After a batch from the line its descriptor stays out of the wait at least this long.
  static constexpr uint64_t kLineBatchNs = 2'000'000;
  static constexpr uint64_t kLineHousekeepingNs = 10'000'000;  // the line served at least this often

  TerminalHost(UserTerminal& terminal, pc::Clock& clock, pc::SerialLine& line, bool mouse);
  // The machine fed by this host; set once, before the program runs.
  void Attach(pc::PcMachine& machine, const HostSetup& setup = {});
  // The host's own housekeeping (log flushes, the window title): run by the host's loop.
  HostTimers& Timers() { return timers_; }

  void ServiceHost(pc::HostTime until) override;
  // When a wait from start that the machine asked to end at until ends: a short wait is stretched
  // (see kShortestWaitNs, kHeldBytesWaitNs); input, the session and the line end it sooner.
  pc::HostTime WaitDeadline(pc::HostTime start, pc::HostTime until) const;
  // A program busy on the card has run its full lead: the clock must come level. Where the session
  // has work due within one more lead (a frame), the wait runs on to it, so a busy program costs
  // one wake-up a frame rather than two; the machine makes the extra up out of its next lead.
  void WaitForClock(pc::HostTime until) override;
  [[noreturn]] void Terminate(int exitCode) override;
  void Bell() override;

  // ConsoleSink: the machine's BIOS key buffer and mouse driver.
  void EnqueueKey(uint16_t key) override;
  void HostPointer(int column, int row, uint8_t buttons) override;

  // Draws a frame now if the screen changed, whatever the frame interval (tests, resize).
  void DrawNow();

  // HostCommands: quit, send a file, run a command on the line. A command given is carried out
  // once the input it came in has been read.
  std::string Unavailable(HostCommand command) const override;
  void Give(HostCommand command, const std::string& argument) override;
  bool Working() const override { return sender_.Active(); }
  void StopWork() override;

  const TerminalSession& Session() const { return *session_; }

 private:
  // Writes what the terminal takes, then a frame when the session has one due.
  void MaybeDraw(pc::HostTime now);
  void Drawn();
  // Reads what the user's terminal sent; true when a key or pointer report came of it.
  bool ReadTerminal(pc::HostTime now);
  // Reads and writes what the line has; true when new bytes came. After bytes came, the line's
  // descriptor is left out of the wait until the next frame is due, so a stream is read once a
  // frame, right before the frame that shows it.
  bool ServeLine(pc::HostTime now);
  void Resized();
  // What a command given asks for, once its input has been read.
  void CarryOut(pc::HostTime now);
  // Types the file's next byte when the program has taken the last; true when a key went in.
  bool TypeFromFile(pc::HostTime now);
  void RunOnLine(const std::string& command);
  // Puts everything back, leaves the rows on the shell's screen as asked and ends the process.
  [[noreturn]] void End(int exitCode, bool programEnded);

  UserTerminal& terminal_;
  pc::Clock& clock_;
  pc::SerialLine& line_;
  bool mouse_;
  pc::PcMachine* machine_ = nullptr;
  std::optional<TerminalSession> session_;
  HostTimers timers_;
  pc::HostTime lineBatchUntil_ = pc::kHostNever;  // the line is held off until then
  pc::HostTime lastLineService_;
  HostSetup setup_;
  struct Given {
    HostCommand command;
    std::string argument;
  };
  std::optional<Given> given_;
  FileSender sender_;
};

}  // namespace korvalin::host
