// One user's terminal showing one machine, the same on both machines: the screen goes out as
// frames, drawn by difference and paced (FramePacer), and what the user types and points at comes
// back as BIOS keys and pointer reports. Its faces are narrow: a ScreenView in, a ConsoleSink and
// an OutputQueue out. Whatever carries the bytes (a tty, a serial port) is the host's; the session
// never waits, and says the one time at which it next has something to do.
//
// When the terminal cannot show the whole screen, the terminal is asked once to grow (xterm's
// window operation "resize to rows and columns"; terminals that do not allow it ignore it) and
// the user is told, once for each size, in a note over the top row, what is not shown. The note
// goes after kNoteNs or with the first key, whichever comes first.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "terminal/console_sink.h"
#include "terminal/frame_pacer.h"
#include "terminal/key_decoder.h"
#include "terminal/output_queue.h"
#include "terminal/screen_renderer.h"
#include "terminal/screen_view.h"
#include "time/machine_time.h"

namespace korvalin::host {

class TerminalSession {
 public:
  static constexpr uint64_t kFrameIntervalNs = FramePacer::kFrameIntervalNs;
  static constexpr uint64_t kNoteNs = 6'000'000'000;  // how long a note about the size stays

  // mouse: pointer reports reach the sink (else they are dropped).
  TerminalSession(const ScreenView& screen, ConsoleSink& sink, OutputQueue& out, bool mouse);

  // The user's terminal in cells. A new size: the next frame draws every cell, and what the
  // terminal can show is looked at again.
  void SetTerminalSize(int rows, int columns);
  // The terminal may have been changed behind the session's back (a resize, a stop and continue):
  // the next frame clears it and draws every cell.
  void RedrawAll();
  // Nothing is known of what the terminal shows, down to its cursor and colours (it was just set
  // up, or output it was sent was dropped): the next frame draws every cell, at once.
  void Restart();

  // Bytes the terminal sent, come at now: keys and pointer reports are handed to the sink (a
  // lone ESC waits for its time). True when any key or report was decoded.
  bool Input(std::span<const uint8_t> bytes, pc::HostTime now);
  // A byte that ends the terminal's answer to a query: it goes through the decoder (it ends the
  // sequence the answer is), but what it makes of it is no key.
  void AnswerEnd(uint8_t byte, pc::HostTime now);
  // A lone ESC or half sequence whose time is up by now is resolved. True when a key came of it.
  bool InputTimeouts(pc::HostTime now);

  // Takes a note away whose time is up and, when the screen (or the note) changed since the last
  // frame, the queue was empty and a frame is due, appends one to the queue. True when it did.
  bool Frame(pc::HostTime now);
  // A frame now when anything changed, whatever the pacing and the queue (a host's last frame).
  bool FrameNow(pc::HostTime now);
  // The earliest time at which Frame or InputTimeouts has something to do (pc::kHostNever: nothing
  // until input comes or the screen changes). A frame waiting for the queue to empty counts once
  // the queue is empty.
  pc::HostTime NextRun() const;
  // When the frame after the last is due while changes stream in: a host that reads a stream once
  // a frame reads it then.
  pc::HostTime NextStreamFrame() const { return pacer_.NextStreamFrame(); }
  bool ScreenChanged() const;

  int TerminalRows() const { return renderer_.TerminalRows(); }
  int TerminalColumns() const { return renderer_.TerminalColumns(); }
  // The renderer as it stands (which screen rows the terminal shows, the note).
  const ScreenRenderer& Renderer() const { return renderer_; }

 private:
  bool Deliver();
  void CheckFit(pc::HostTime now);
  void TakeNoteAway();
  pc::HostTime FrameDue() const;
  void Draw(pc::HostTime now);

  const ScreenView& screen_;
  ConsoleSink& sink_;
  OutputQueue& out_;
  bool mouse_;
  KeyDecoder decoder_;
  ScreenRenderer renderer_;
  FramePacer pacer_;
  std::vector<InputEvent> events_;
  std::string frame_;
  bool redrawAll_ = true;
  bool everDrawn_ = false;
  uint64_t drawnGeneration_ = 0;
  int fitRows_ = 0;  // the screen rows the fit was checked for (0: to be checked)
  bool sizeAsked_ = false;
  std::string notedHidden_;  // what the last note said is not shown
  pc::HostTime noteUntil_ = pc::kHostNever;  // when the note goes
  bool noteChanged_ = false;
};

}  // namespace korvalin::host
