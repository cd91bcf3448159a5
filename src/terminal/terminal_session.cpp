/*
 * Joins one screen to one terminal. Bytes typed go through the decoder into events_, and Deliver
 * routes each as a key, a scroll step or a pointer report. The help list, an open prompt and the
 * command key get a key before the sink does. Draw composes the look back while browsing, rebuilds
 * the overlay (progress or message, prompt, help list, scrollback marker) and appends the
 * renderer's frame to the output queue. The flags redrawAll_, noteChanged_ and overlayChanged_,
 * plus the screen's generation, say whether a frame is owed; Frame also waits for an empty queue
 * and the pacer, and NextRun names the earliest of these deadlines.
 */
#include "terminal/terminal_session.h"

#include <algorithm>

#include "terminal/cp437.h"

namespace korvalin::host {

namespace {

// Key words TakeScroll types in place of Shift+PgUp and Shift+PgDn when there is nothing to look
// back over.
constexpr uint16_t kPageUpKey = 0x4900;
constexpr uint16_t kPageDownKey = 0x5100;

}  // namespace

TerminalSession::TerminalSession(const ScreenView& screen, ConsoleSink& sink, OutputQueue& out, bool mouse)
    : screen_(screen), sink_(sink), out_(out), mouse_(mouse) {}

void TerminalSession::SetTerminalSize(int rows, int columns) {
  // A repeated report of the same size changes nothing, so it forces no full redraw.
  if (rows == renderer_.TerminalRows() && columns == renderer_.TerminalColumns()) return;
  renderer_.SetTerminalSize(rows, columns);
  redrawAll_ = true;
  // Zero differs from any screen row count, so the next Frame runs CheckFit again: what is hidden
  // depends on the terminal's size.
  fitRows_ = 0;
}

void TerminalSession::RedrawAll() {
  renderer_.Invalidate();
  redrawAll_ = true;
}

// A fresh renderer forgets all it knew of the terminal (cells, cursor, colours, scroll region).
// The size and the note are the session's own settings, so they are put back; the overlay is
// rebuilt by every Draw anyway.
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
  return Deliver(now);
}

// Clears every pending event, not only those this byte made.
void TerminalSession::AnswerEnd(uint8_t byte, pc::HostTime now) {
  decoder_.Feed(std::span<const uint8_t>(&byte, 1), now, events_);
  events_.clear();
}

bool TerminalSession::InputTimeouts(pc::HostTime now) {
  decoder_.Tick(now, events_);
  return Deliver(now);
}

bool TerminalSession::Deliver(pc::HostTime now) {
  // Taken out first: a command given below may come back here (a host that runs one reads input).
  std::vector<InputEvent> events;
  events.swap(events_);
  for (const InputEvent& event : events) {
    switch (event.kind) {
      case InputEvent::Key:
        TakeKey(event.key, now);
        break;
      case InputEvent::Scroll:
        TakeScroll(static_cast<ScrollStep>(event.key), now);
        break;
      case InputEvent::Pointer:
        TakePointer(event.pointer);
        break;
    }
  }
  const bool any = !events.empty();
  // If nothing was queued during the loop, the emptied vector keeps its capacity for the next
  // call. Events queued meanwhile stay in events_ for a later Deliver.
  if (events_.empty()) {  // keep the room for the next time
    events.clear();
    events_.swap(events);
  }
  return any;
}

void TerminalSession::TakeKey(uint16_t key, pc::HostTime now) {
  // The note has been seen: the first key takes it away, and does what it does besides.
  TakeNoteAway();
  if (helpShown_) {  // the key that closes the list does nothing else
    helpShown_ = false;
    overlayChanged_ = true;
    return;
  }
  if (prompt_) {
    TakePromptKey(key);
    return;
  }
  // While a host command works, the command key pressed when not armed stops that work instead of
  // arming.
  if (commands_ != nullptr && commands_->Working() && !commandKey_.Armed() && key == commandKey_.Key()) {
    commands_->StopWork();
    return;
  }
  // Pass means an ordinary key and Command a finished command; any other outcome (such as arming)
  // does nothing more here.
  const CommandKey::Result result = commandKey_.Take(key);
  if (result.outcome == CommandKey::Outcome::Pass) {
    // Typing returns to the live screen first, so the key's effect is seen.
    if (browsing_) LeaveBrowse();
    sink_.EnqueueKey(key);
  } else if (result.outcome == CommandKey::Outcome::Command) {
    Act(result, now);
  }
}

void TerminalSession::Act(const CommandKey::Result& result, pc::HostTime now) {
  switch (result.action) {
    case HostAction::Type:
      if (browsing_) LeaveBrowse();
      sink_.EnqueueKey(result.key);
      break;
    case HostAction::ScrollBack:
      Browse(-PageRows());
      break;
    case HostAction::Quit:
      AskFor(HostCommand::Quit, now);
      break;
    case HostAction::SendFile:
      AskFor(HostCommand::SendFile, now);
      break;
    case HostAction::RunCommand:
      AskFor(HostCommand::RunCommand, now);
      break;
    // An unknown command letter opens the list, as ? does.
    case HostAction::Help:
    case HostAction::Unknown:
      helpShown_ = true;
      overlayChanged_ = true;
      break;
  }
}

void TerminalSession::AskFor(HostCommand command, pc::HostTime now) {
  // An empty reason means the command can be given. The message reads like "<key name> s: not on
  // this machine".
  const std::string unavailable = commands_ == nullptr ? "not on this machine" : commands_->Unavailable(command);
  if (!unavailable.empty()) {
    const char* letter = command == HostCommand::Quit ? "q" : command == HostCommand::SendFile ? "s" : "r";
    ShowMessage(CommandKeyName(commandKey_.Key()) + " " + letter + ": " + unavailable, now);
    return;
  }
  // Quit needs no answer, so it is given at once with an empty argument; the others open a prompt.
  if (command == HostCommand::Quit) {
    commands_->Give(command, "");
    return;
  }
  prompt_ = Prompt{command, command == HostCommand::SendFile ? "Send file: " : "Run with the line: ", ""};
  overlayChanged_ = true;
}

void TerminalSession::TakePromptKey(uint16_t key) {
  // The low byte of the key word is the character code typed.
  const auto code = static_cast<uint8_t>(key & 0xFF);
  std::string& answer = prompt_->answer;
  overlayChanged_ = true;
  if (code == 0x1B || key == commandKey_.Key()) {  // Esc or the command key: never mind
    prompt_.reset();
  } else if (code == 0x0D) {
    // Copied before reset, which destroys the prompt that answer refers to. An empty answer gives
    // no command.
    const Prompt prompt = *prompt_;
    prompt_.reset();
    if (!prompt.answer.empty()) commands_->Give(prompt.command, Cp437ToUtf8(prompt.answer));
  } else if (code == 0x08) {
    if (!answer.empty()) answer.pop_back();
  } else if (code == 0x15) {  // Ctrl+U: the whole answer
    answer.clear();
  } else if (code >= 0x20 && code != 0x7F && answer.size() < kLongestAnswer) {
    answer += static_cast<char>(code);
  }
}

void TerminalSession::TakeScroll(ScrollStep step, pc::HostTime now) {
  const bool page = step == kScrollPageUp || step == kScrollPageDown;
  if (helpShown_ || prompt_ || history_ == nullptr) {
    // Nothing to look back at now: Shift+PgUp and Shift+PgDn are the keys they were.
    if (page) TakeKey(step == kScrollPageUp ? kPageUpKey : kPageDownKey, now);
    return;
  }
  // A scroll between the command key and its letter cancels the command.
  commandKey_.Disarm();
  switch (step) {
    case kScrollPageUp:
      Browse(-PageRows());
      break;
    case kScrollPageDown:
      // Below the live screen there is nothing, so downward steps only act while looking back.
      if (browsing_) Browse(PageRows());
      break;
    case kScrollWheelUp:
      Browse(-kWheelRows);
      break;
    case kScrollWheelDown:
      if (browsing_) Browse(kWheelRows);
      break;
  }
}

void TerminalSession::TakePointer(const PointerReport& pointer) {
  // A button that is down now but was not in the last report.
  const bool pressed = (pointer.buttons & ~buttons_) != 0;
  buttons_ = pointer.buttons;
  if (pointerHeldOff_ || helpShown_ || prompt_ || browsing_) {
    // A press here is the host's: it closes the list, or ends the look back, and the program
    // sees none of it, nor of the reports until every button is up again.
    if (pressed) {
      if (helpShown_) {
        helpShown_ = false;
        overlayChanged_ = true;
      } else if (browsing_) {
        LeaveBrowse();
      }
      pointerHeldOff_ = true;
    }
    // Reports are dropped until a press was held off and every button is up. That all-up report
    // then clears the hold and falls through to the sink, so the program sees the release.
    if (!pointerHeldOff_ || pointer.buttons != 0) return;
    pointerHeldOff_ = false;
  }
  // In a terminal smaller than the screen its rows show other screen rows.
  if (mouse_) sink_.HostPointer(pointer.column, renderer_.ScreenRowAt(pointer.row), pointer.buttons);
}

int TerminalSession::BrowseRows() const {
  // At least 2, so one past row shows above the status line even on a tiny terminal.
  return std::max(2, std::min(screen_.ScreenRows(), renderer_.TerminalRows()));
}

// One row less than the past rows shown, so a row stays in view across a page. With 25 screen and
// terminal rows, 24 past rows show and a page is 23.
long long TerminalSession::PageRows() const { return std::max(1, BrowseRows() - 2); }

// Rows are numbered from the first row ever kept: added counts every row ever pushed, first is the
// oldest still kept. live is the top at which the view shows the live screen's own rows. With
// added 100, 25 screen rows and a 25-row terminal, view is 24 and live is 100; one page up gives
// top 77, never less than first.
void TerminalSession::Browse(long long rows) {
  if (history_ == nullptr) return;
  const RowRing& kept = history_->Rows();
  const long long added = static_cast<long long>(kept.Added());
  const long long first = added - static_cast<long long>(kept.Count());
  const long long view = BrowseRows() - 1;  // the status line stays below
  const long long live = added + (screen_.ScreenRows() - 1) - view;
  // browseTop_ can lie above live after the terminal grew, so it is capped before moving.
  long long top = (browsing_ ? std::min(browseTop_, live) : live) + rows;
  top = std::max(top, first);
  if (top >= live) {
    LeaveBrowse();
    return;
  }
  if (!browsing_ || top != browseTop_) overlayChanged_ = true;
  browsing_ = true;
  browseTop_ = top;
}

void TerminalSession::LeaveBrowse() {
  if (!browsing_) return;
  browsing_ = false;
  overlayChanged_ = true;
}

void TerminalSession::ComposeBrowse() {
  const RowRing& kept = history_->Rows();
  const int screenRows = screen_.ScreenRows();
  const int rows = BrowseRows();
  const long long added = static_cast<long long>(kept.Added());
  const long long first = added - static_cast<long long>(kept.Count());
  const long long live = added + (screenRows - 1) - (rows - 1);
  // Rows pushed out of the history meanwhile, or a taller terminal, move the top.
  browseTop_ = std::clamp(browseTop_, first, std::max(first, live));
  const std::span<const uint8_t> cells = screen_.ScreenCells();
  composed_.assign(static_cast<size_t>(rows) * kRowBytes, 0);
  for (int row = 0; row < rows; ++row) {
    const long long at = browseTop_ + row;
    // The status line at the bottom; above it past rows, then the live screen's.
    const long long screenRow = row == rows - 1 ? screenRows - 1 : at - added;
    std::span<const uint8_t> source;
    if (screenRow < 0) {
      source = kept.Row(static_cast<size_t>(at - first));
    } else if (static_cast<size_t>(screenRow + 1) * kRowBytes <= cells.size()) {
      source = cells.subspan(static_cast<size_t>(screenRow) * kRowBytes, kRowBytes);
    }
    std::copy(source.begin(), source.end(), composed_.begin() + static_cast<long>(row) * static_cast<long>(kRowBytes));
  }
}

void TerminalSession::SetProgress(std::string text) {
  if (text == progress_) return;
  progress_ = std::move(text);
  overlayChanged_ = true;
}

void TerminalSession::ShowMessage(const std::string& text, pc::HostTime now) {
  // Kept in code page 437, as overlay texts are drawn.
  message_ = Utf8ToCp437(text);
  messageUntil_ = now + kMessageNs;
  overlayChanged_ = true;
}

std::vector<std::string> TerminalSession::HelpLines() const {
  const std::string key = CommandKeyName(commandKey_.Key());
  auto hostOnly = [this](HostCommand command) {
    const std::string why = commands_ == nullptr ? "not on this machine" : commands_->Unavailable(command);
    return why.empty() ? std::string() : " (" + why + ")";
  };
  std::string keyColumn = key + "        ";
  // Pads the key's column to at least 10 characters, the width of "q         ", so "types" lines
  // up with the rows above; a key name longer than 8 gets two blanks after it.
  keyColumn.resize(std::max<size_t>(10, key.size() + 2), ' ');
  return {
      " Korvalin's own commands: " + key + ", then",
      "  q         quit Korvalin at once" + hostOnly(HostCommand::Quit),
      "  ?         this list",
      "  s         send a file as typed keys; " + key + " stops it" + hostOnly(HostCommand::SendFile),
      "  r         run a command on the line, e.g. sz -X file" + hostOnly(HostCommand::RunCommand),
      "  PgUp      look back over the rows that scrolled off (also Shift+PgUp,",
      "            Shift+PgDn and the mouse wheel; any other key comes back)",
      "  x d u c b i f k t h 1 2 7 8   the Alt key with that letter or digit",
      "  X .. H, R the same (R: Alt+R)",
      "  " + keyColumn + "types " + key + " itself",
      " Any key closes this list.",
  };
}

void TerminalSession::BuildOverlay() {
  std::vector<OverlayText> texts;
  CursorView cursor{0, 0, false};
  auto bar = [&texts](int row, std::string text, uint8_t attribute) {
    // Each bar is padded to 80 columns so it covers the whole row.
    text.resize(kScreenColumns, ' ');
    texts.push_back(OverlayText{row, 0, std::move(text), attribute});
  };
  if (!progress_.empty()) {
    bar(0, Utf8ToCp437(progress_), kBarAttribute);
  } else if (!message_.empty()) {
    bar(0, message_, kBarAttribute);
  }
  if (prompt_) {
    // The prompt's width: the terminal's columns, at most 80 and at least 1.
    const int width = std::min(kScreenColumns, std::max(renderer_.TerminalColumns(), 1));
    std::string shown = prompt_->answer;
    // One column is left for the cursor after the answer.
    const size_t room = static_cast<size_t>(std::max(1, width - static_cast<int>(prompt_->label.size()) - 1));
    // Too long an answer shows its tail behind a "<", room characters in all. With "Send file: "
    // (11) on 80 columns, room is 68: a 100-character answer shows as "<" plus its last 67.
    if (shown.size() > room) shown = "<" + shown.substr(shown.size() - room + 1);
    cursor = CursorView{static_cast<int>(prompt_->label.size() + shown.size()), 0, true};
    bar(0, prompt_->label + shown, kHostAttribute);
  }
  if (helpShown_) {
    int row = 0;
    for (const std::string& line : HelpLines()) bar(row++, Utf8ToCp437(line), kHostAttribute);
  }
  if (browsing_) {
    const RowRing& kept = history_->Rows();
    const long long first = static_cast<long long>(kept.Added() - kept.Count());
    // All rows the look back can reach: those kept plus the screen's rows above the status line.
    // The marker's row number is 1-based and right-aligned.
    const long long total = static_cast<long long>(kept.Count()) + screen_.ScreenRows() - 1;
    std::string marker = " Scrollback: row " + std::to_string(browseTop_ - first + 1) + " of " + std::to_string(total) + " ";
    const int width = std::min(kScreenColumns, renderer_.TerminalColumns());
    texts.push_back(OverlayText{0, std::max(0, width - static_cast<int>(marker.size())), std::move(marker), kHostAttribute});
  }
  renderer_.SetOverlay(std::move(texts), cursor);
}

void TerminalSession::CheckFit(pc::HostTime now) {
  const int rows = screen_.ScreenRows();
  // Set first, so the fit is checked once per screen row count.
  fitRows_ = rows;
  const std::string hidden = renderer_.HiddenText(rows);
  if (hidden.empty()) {
    TakeNoteAway();
    notedHidden_.clear();
    return;
  }
  // The request to grow goes once per session, even across resizes, and never asks for less than
  // the current size.
  if (!sizeAsked_) {
    // A terminal that grows says so like any resize (a tty's signal, the next size query).
    sizeAsked_ = true;
    out_.Append("\x1b[8;" + std::to_string(std::max(rows, renderer_.TerminalRows())) + ";" +
                std::to_string(std::max(kScreenColumns, renderer_.TerminalColumns())) + "t");
  }
  // The same shortfall is noted once; clearing notedHidden_ when all fits lets a later shrink be
  // noted again.
  if (hidden == notedHidden_) return;
  notedHidden_ = hidden;
  renderer_.SetNote(hidden);
  noteUntil_ = now + kNoteNs;
  noteChanged_ = true;
}

void TerminalSession::TakeNoteAway() {
  // Only a note actually taken away owes a frame.
  if (!renderer_.Note().empty()) noteChanged_ = true;
  renderer_.SetNote("");
  noteUntil_ = pc::kHostNever;
}

bool TerminalSession::ScreenChanged() const {
  return redrawAll_ || !everDrawn_ || noteChanged_ || overlayChanged_ || screen_.ScreenGeneration() != drawnGeneration_;
}

pc::HostTime TerminalSession::FrameDue() const {
  // A zero time makes a full redraw or the first frame due at once; otherwise the pacer decides.
  return redrawAll_ || !everDrawn_ ? pc::HostTime{} : pacer_.NextFrame();
}

bool TerminalSession::Frame(pc::HostTime now) {
  // One frame at a time: while the last has not all gone, a change waits for the next.
  const bool idle = out_.Empty();
  if (screen_.ScreenRows() != fitRows_) CheckFit(now);
  // Expiries run even when no frame is drawn; the flags they set owe one later.
  if (now >= noteUntil_) TakeNoteAway();  // the note's time is up
  if (now >= messageUntil_) {
    message_.clear();
    messageUntil_ = pc::kHostNever;
    overlayChanged_ = true;
  }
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
  // Read before the cells, so a write after this point still counts as a change for the next
  // frame.
  const uint64_t generation = screen_.ScreenGeneration();
  int rows = screen_.ScreenRows();
  std::span<const uint8_t> cells = screen_.ScreenCells();
  CursorView cursor = screen_.ScreenCursor();
  if (browsing_) {
    ComposeBrowse();
    rows = BrowseRows();
    cells = composed_;
    cursor.visible = false;
  }
  BuildOverlay();
  frame_.clear();
  // The cells are cut to rows rows of 80 two-byte cells, whatever more the span holds.
  renderer_.Frame(cells.first(std::min(cells.size(), static_cast<size_t>(rows) * kScreenColumns * 2)), rows,
                  cursor, frame_);
  out_.Append(frame_);
  pacer_.Drawn(now);
  drawnGeneration_ = generation;
  redrawAll_ = false;
  noteChanged_ = false;
  overlayChanged_ = false;
  everDrawn_ = true;
}

pc::HostTime TerminalSession::NextRun() const {
  pc::HostTime next = std::min({decoder_.Deadline(), noteUntil_, messageUntil_});
  // A due frame counts only while the queue is empty, as in Frame.
  if (out_.Empty() && ScreenChanged()) next = std::min(next, FrameDue());
  return next;
}

}  // namespace korvalin::host
