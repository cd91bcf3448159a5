// The emulated PC's host in the user's terminal: keys and the pointer go in, the text screen
// comes out, the line behind the card is serviced, and waiting happens in one poll().
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "terminal/key_decoder.h"
#include "terminal/screen_renderer.h"
#include "linux/terminal.h"
#include "time/clock.h"
#include "emulated/host_link.h"
#include "emulated/machine.h"
#include "lines/serial_line.h"

namespace korvalin::host {

class TerminalHost final : public pc::HostLink {
 public:
  static constexpr uint64_t kFrameIntervalNs = 16'000'000;  // at most about 60 frames a second
  static constexpr uint64_t kShortestWaitNs = 1'000'000;     // shorter waits for input are stretched
  // After a batch from the line its descriptor stays out of the wait at least this long.
  static constexpr uint64_t kLineBatchNs = 2'000'000;
  static constexpr uint64_t kLineHousekeepingNs = 10'000'000;  // the line served at least this often
  static constexpr uint64_t kNoteNs = 6'000'000'000;         // how long a note about the size stays

  TerminalHost(UserTerminal& terminal, pc::Clock& clock, pc::SerialLine& line, bool mouse);
  // The machine fed by this host; set once, before the program runs.
  void Attach(pc::PcMachine& machine);

  void ServiceHost(pc::HostTime until) override;
  // A program busy on the card has run its full lead: the clock must come level. Where a frame is
  // due within one more lead, the wait runs on to it, so a busy program costs one wake-up a frame
  // rather than two; the machine makes the extra up out of its next lead.
  void WaitForClock(pc::HostTime until) override;
  [[noreturn]] void Terminate(int exitCode) override;
  void Bell() override;

  // Draws a frame now if the screen changed, whatever the frame interval (tests, resize).
  void DrawNow();

 private:
  bool ScreenChanged() const;
  void Draw(pc::HostTime now);
  void MaybeDraw(pc::HostTime now);  // when the screen changed and a frame is due
  pc::HostTime NextFrame() const;    // when the next frame may be drawn
  void ReadTerminal(pc::HostTime now);
  // Reads and writes what the line has; true when new bytes came. After bytes came, the line's
  // descriptor is left out of the wait until the next frame is due, so a stream is read once a
  // frame, right before the frame that shows it.
  bool ServeLine(pc::HostTime now);
  void Deliver();
  void Resized();
  // When the terminal cannot show the whole screen: asks it once for the size needed and tells
  // the user, once for each size, what is not shown.
  void CheckFit(pc::HostTime now);

  UserTerminal& terminal_;
  pc::Clock& clock_;
  pc::SerialLine& line_;
  bool mouse_;
  pc::PcMachine* machine_ = nullptr;
  KeyDecoder decoder_;
  ScreenRenderer renderer_;
  std::vector<InputEvent> events_;
  std::string frame_;
  bool everDrawn_ = false;
  pc::HostTime lastFrame_;
  pc::HostTime frameBefore_;  // the frame before the last
  uint64_t drawnGeneration_ = 0;
  pc::CursorState drawnCursor_;
  bool redrawAll_ = true;
  pc::HostTime lineBatchUntil_ = pc::kHostNever;  // the line is held off until then
  pc::HostTime lastLineService_;
  bool sizeAsked_ = false;
  std::string notedHidden_;  // what the last note said is not shown
  pc::HostTime noteUntil_ = pc::kHostNever;  // when the note goes
  bool noteChanged_ = false;
};

}  // namespace korvalin::host
