#include "terminal/terminal_session.h"

#include <algorithm>

namespace korvalin::host {

TerminalSession::TerminalSession(const ScreenView& screen, ConsoleSink& sink, OutputQueue& out, bool mouse)
    : screen_(screen), sink_(sink), out_(out), mouse_(mouse) {}

void TerminalSession::SetTerminalSize(int rows, int columns) {
  if (rows == renderer_.TerminalRows() && columns == renderer_.TerminalColumns()) return;
  renderer_.SetTerminalSize(rows, columns);
  redrawAll_ = true;
  fitRows_ = 0;
}

void TerminalSession::RedrawAll() {
  renderer_.Invalidate();
  redrawAll_ = true;
}

void TerminalSession::Restart() {
  const std::string note = renderer_.Note();
  const int rows = renderer_.TerminalRows();
  const int columns = renderer_.TerminalColumns();
  renderer_ = ScreenRenderer();
  renderer_.SetTerminalSize(rows, columns);
  renderer_.SetNote(note);
  redrawAll_ = true;
}

bool TerminalSession::Input(std::span<const uint8_t> bytes, pc::HostTime now) {
  decoder_.Feed(bytes, now, events_);
  return Deliver();
}

void TerminalSession::AnswerEnd(uint8_t byte, pc::HostTime now) {
  decoder_.Feed(std::span<const uint8_t>(&byte, 1), now, events_);
  events_.clear();
}

bool TerminalSession::InputTimeouts(pc::HostTime now) {
  decoder_.Tick(now, events_);
  return Deliver();
}

bool TerminalSession::Deliver() {
  for (const InputEvent& event : events_) {
    if (event.kind == InputEvent::Key) {
      // The note has been seen: the first key takes it away, and does what it does besides.
      TakeNoteAway();
      sink_.EnqueueKey(event.key);
    } else if (mouse_) {
      // In a terminal smaller than the screen its rows show other screen rows.
      sink_.HostPointer(event.pointer.column, renderer_.ScreenRowAt(event.pointer.row), event.pointer.buttons);
    }
  }
  const bool any = !events_.empty();
  events_.clear();
  return any;
}

void TerminalSession::CheckFit(pc::HostTime now) {
  const int rows = screen_.ScreenRows();
  fitRows_ = rows;
  const std::string hidden = renderer_.HiddenText(rows);
  if (hidden.empty()) {
    TakeNoteAway();
    notedHidden_.clear();
    return;
  }
  if (!sizeAsked_) {
    // A terminal that grows says so like any resize (a tty's signal, the next size query).
    sizeAsked_ = true;
    out_.Append("\x1b[8;" + std::to_string(std::max(rows, renderer_.TerminalRows())) + ";" +
                std::to_string(std::max(kScreenColumns, renderer_.TerminalColumns())) + "t");
  }
  if (hidden == notedHidden_) return;
  notedHidden_ = hidden;
  renderer_.SetNote(hidden);
  noteUntil_ = now + kNoteNs;
  noteChanged_ = true;
}

void TerminalSession::TakeNoteAway() {
  if (!renderer_.Note().empty()) noteChanged_ = true;
  renderer_.SetNote("");
  noteUntil_ = pc::kHostNever;
}

bool TerminalSession::ScreenChanged() const {
  return redrawAll_ || !everDrawn_ || noteChanged_ || screen_.ScreenGeneration() != drawnGeneration_;
}

pc::HostTime TerminalSession::FrameDue() const {
  return redrawAll_ || !everDrawn_ ? pc::HostTime{} : pacer_.NextFrame();
}

bool TerminalSession::Frame(pc::HostTime now) {
  // One frame at a time: while the last has not all gone, a change waits for the next.
  const bool idle = out_.Empty();
  if (screen_.ScreenRows() != fitRows_) CheckFit(now);
  if (now >= noteUntil_) TakeNoteAway();  // the note's time is up
  if (!idle || now < FrameDue() || !ScreenChanged()) return false;
  Draw(now);
  return true;
}

bool TerminalSession::FrameNow(pc::HostTime now) {
  if (!ScreenChanged()) return false;
  Draw(now);
  return true;
}

void TerminalSession::Draw(pc::HostTime now) {
  const uint64_t generation = screen_.ScreenGeneration();
  const int rows = screen_.ScreenRows();
  const std::span<const uint8_t> cells = screen_.ScreenCells();
  frame_.clear();
  renderer_.Frame(cells.first(std::min(cells.size(), static_cast<size_t>(rows) * kScreenColumns * 2)), rows,
                  screen_.ScreenCursor(), frame_);
  out_.Append(frame_);
  pacer_.Drawn(now);
  drawnGeneration_ = generation;
  redrawAll_ = false;
  noteChanged_ = false;
  everDrawn_ = true;
}

pc::HostTime TerminalSession::NextRun() const {
  pc::HostTime next = std::min(decoder_.Deadline(), noteUntil_);
  if (out_.Empty() && ScreenChanged()) next = std::min(next, FrameDue());
  return next;
}

}  // namespace korvalin::host
