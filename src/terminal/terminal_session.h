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
//
// The host's own part lives here too, around the program and never in its way: the command key
// (see command_key.h) with its list of commands and its prompts, drawn over the screen and taking
// the keys while they are up; and a look back over the rows that scrolled off (Shift+PgUp and
// Shift+PgDn, the wheel, the command key and PgUp), drawn over the live screen with a marker at
// the top right while the program runs on. Any other key goes back to the live screen (and is
// typed); a click does too (and is not passed on). The status line stays at the bottom meanwhile.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "terminal/command_key.h"
#include "terminal/console_sink.h"
#include "terminal/frame_pacer.h"
#include "terminal/host_commands.h"
#include "terminal/key_decoder.h"
#include "terminal/output_queue.h"
#include "terminal/screen_history.h"
#include "terminal/screen_renderer.h"
#include "terminal/screen_view.h"
#include "time/machine_time.h"

namespace korvalin::host {

class TerminalSession {
 public:
  static constexpr uint64_t kFrameIntervalNs = FramePacer::kFrameIntervalNs;
  static constexpr uint64_t kNoteNs = 6'000'000'000;  // how long a note about the size stays
  static constexpr uint64_t kMessageNs = 4'000'000'000;  // how long a message of the host's stays
  static constexpr int kWheelRows = 3;                    // rows a notch of the wheel moves
  static constexpr size_t kLongestAnswer = 1024;          // characters taken at a prompt
  // Colours of the host's own lines: its list of commands and prompts black on light grey, its
  // progress and messages bright white on cyan.
  static constexpr uint8_t kHostAttribute = 0x70;
  static constexpr uint8_t kBarAttribute = 0x3F;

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

  // The command key (a key word; 0: none). Ctrl+] unless set.
  void SetCommandKey(uint16_t key) { commandKey_ = CommandKey(key); }
  // The commands only the host gives (null: none here; the list says so).
  void SetHostCommands(HostCommands* commands) { commands_ = commands; }
  // The rows kept as they scrolled off, to look back over (null: none kept; Shift+PgUp and
  // Shift+PgDn are then PgUp and PgDn for the program, and the wheel does nothing).
  void SetHistory(const ScreenHistory* history) { history_ = history; }
  // A line over the terminal's top row while a host command works (empty: none).
  void SetProgress(std::string text);
  // A line over the top row for kMessageNs (text: UTF-8).
  void ShowMessage(const std::string& text, pc::HostTime now);
  bool Browsing() const { return browsing_; }
  bool HelpShown() const { return helpShown_; }
  bool PromptOpen() const { return prompt_.has_value(); }

  // Bytes the terminal sent, come at now: keys and pointer reports are handed to the sink (a
  // lone ESC waits for its time), or to the host's part above. True when any was decoded.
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
  struct Prompt {
    HostCommand command;
    std::string label;
    std::string answer;  // code page 437 codes as typed
  };

  bool Deliver(pc::HostTime now);
  void TakeKey(uint16_t key, pc::HostTime now);
  void TakeScroll(ScrollStep step, pc::HostTime now);
  void TakePointer(const PointerReport& pointer);
  void Act(const CommandKey::Result& result, pc::HostTime now);
  void AskFor(HostCommand command, pc::HostTime now);
  void TakePromptKey(uint16_t key);
  std::vector<std::string> HelpLines() const;
  // Moves the look back by rows (up: negative); at the live screen's own rows it ends.
  void Browse(long long rows);
  void LeaveBrowse();
  int BrowseRows() const;  // the rows of the screen while looking back
  long long PageRows() const;  // the rows a page moves: what shows of the past, less one
  void ComposeBrowse();
  void BuildOverlay();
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

  CommandKey commandKey_;
  HostCommands* commands_ = nullptr;
  const ScreenHistory* history_ = nullptr;
  bool overlayChanged_ = false;  // the host's part changed since the last frame
  bool helpShown_ = false;
  std::optional<Prompt> prompt_;
  std::string progress_;
  std::string message_;
  pc::HostTime messageUntil_ = pc::kHostNever;
  uint8_t buttons_ = 0;           // as the last pointer report left them
  bool pointerHeldOff_ = false;   // a press went to the host: reports wait until all buttons are up
  bool browsing_ = false;
  long long browseTop_ = 0;       // the past row at the top of the look back, counted from the first ever kept
  std::vector<uint8_t> composed_;  // the screen while looking back
};

}  // namespace korvalin::host
