// The emulated PC's host in the user's terminal: a TerminalSession shows the machine's screen in
// the terminal and hands it the user's keys and pointer, the line behind the card is serviced, the
// host's own timers run, and all waiting happens in one ppoll().
#pragma once

#include <cstdint>
#include <optional>

#include "emulated/host_link.h"
#include "emulated/machine.h"
#include "lines/serial_line.h"
#include "linux/host_timers.h"
#include "linux/terminal.h"
#include "terminal/console_sink.h"
#include "terminal/terminal_session.h"
#include "time/clock.h"

namespace korvalin::host {

class TerminalHost final : public pc::HostLink, public ConsoleSink {
 public:
  static constexpr uint64_t kFrameIntervalNs = TerminalSession::kFrameIntervalNs;
  static constexpr uint64_t kNoteNs = TerminalSession::kNoteNs;
  static constexpr uint64_t kShortestWaitNs = 1'000'000;     // shorter waits for input are stretched
  // After a batch from the line its descriptor stays out of the wait at least this long.
  static constexpr uint64_t kLineBatchNs = 2'000'000;
  static constexpr uint64_t kLineHousekeepingNs = 10'000'000;  // the line served at least this often

  TerminalHost(UserTerminal& terminal, pc::Clock& clock, pc::SerialLine& line, bool mouse);
  // The machine fed by this host; set once, before the program runs.
  void Attach(pc::PcMachine& machine);
  // The host's own housekeeping (log flushes, the window title): run by the host's loop.
  HostTimers& Timers() { return timers_; }

  void ServiceHost(pc::HostTime until) override;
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

  UserTerminal& terminal_;
  pc::Clock& clock_;
  pc::SerialLine& line_;
  bool mouse_;
  pc::PcMachine* machine_ = nullptr;
  std::optional<TerminalSession> session_;
  HostTimers timers_;
  pc::HostTime lineBatchUntil_ = pc::kHostNever;  // the line is held off until then
  pc::HostTime lastLineService_;
};

}  // namespace korvalin::host
