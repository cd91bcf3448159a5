/*
 * Draws a windowed text console straight into colour text video memory through the machine
 * interface, keeping a cursor relative to the active window and copying it to the BIOS hardware
 * cursor after each change. Text passes through PutText to PutGlyph, which writes the character
 * and attribute bytes, then wraps and scrolls through LineFeed and ScrollUp. Keys come from the
 * BIOS, and an extended key is handed out over two ReadKeyCode calls.
 */
#include "platform/video_console.h"

#include <string>

namespace korvalin {

VideoConsole::VideoConsole(MachineAccess& machine)
    : machine_(machine), screenRows_(machine.BiosScreenRows()), bottom_(screenRows_) {
  SyncCursor();
}

uint16_t VideoConsole::CellOffset(int column, int row) const {
  // Example: column 3, row 2 gives 160 + 4 = 164, the character byte; its attribute byte is at
  // 165.
  return static_cast<uint16_t>((row - 1) * kRowBytes + (column - 1) * 2);
}

void VideoConsole::SyncCursor() {
  // Window-relative 1-based to absolute 0-based: window left 10 with cursor column 1 gives BIOS
  // column 10 + 1 - 2 = 9.
  machine_.BiosSetCursor(static_cast<uint8_t>(left_ + column_ - 2), static_cast<uint8_t>(top_ + row_ - 2));
}

void VideoConsole::SetWindow(int x1, int y1, int x2, int y2) {
  screenRows_ = machine_.BiosScreenRows();
  // The row count is re-read so a changed screen height bounds the window; a rejected rectangle
  // leaves the window and cursor as they were.
  if (x1 < 1 || y1 < 1 || x2 > kColumns || y2 > screenRows_ || x1 > x2 || y1 > y2) return;
  left_ = x1;
  top_ = y1;
  right_ = x2;
  bottom_ = y2;
  column_ = 1;
  row_ = 1;
  SyncCursor();
}

void VideoConsole::BlankRow(int row) {
  for (int column = left_; column <= right_; ++column) {
    uint16_t offset = CellOffset(column, row);
    machine_.VideoPoke(offset, ' ');
    machine_.VideoPoke(static_cast<uint16_t>(offset + 1), attribute_);
  }
}

void VideoConsole::ClearWindow() {
  for (int row = top_; row <= bottom_; ++row) BlankRow(row);
  column_ = 1;
  row_ = 1;
  SyncCursor();
}

void VideoConsole::MoveCursor(int x, int y) {
  if (x < 1 || y < 1 || x > Width() || y > Height()) return;
  column_ = x;
  row_ = y;
  SyncCursor();
}

int VideoConsole::CursorColumn() { return column_; }
int VideoConsole::CursorRow() { return row_; }
// bottom_ is 1-based, so 25 rows give 24.
int VideoConsole::WindowBottom() { return bottom_ - 1; }

void VideoConsole::SetForeground(uint8_t colour) {
  foreground_ = static_cast<uint8_t>(colour & 0x0F);
  attribute_ = static_cast<uint8_t>(foreground_ | (background_ << 4));
}

void VideoConsole::SetBackground(uint8_t colour) {
  background_ = static_cast<uint8_t>(colour % 8);
  attribute_ = static_cast<uint8_t>(foreground_ | (background_ << 4));
}

void VideoConsole::ScrollUp() {
  for (int row = top_; row < bottom_; ++row) {
    // Each window row takes the row below it, only across the window's columns; copying top-down
    // keeps every source row unread-over until it is moved.
    machine_.VideoMove(CellOffset(left_, row), CellOffset(left_, row + 1), static_cast<uint16_t>(Width() * 2));
  }
  BlankRow(bottom_);
}

void VideoConsole::LineFeed() {
  if (row_ < Height()) {
    ++row_;
  } else {
    ScrollUp();
  }
}

void VideoConsole::PutGlyph(uint8_t code) {
  uint16_t offset = CellOffset(left_ + column_ - 1, top_ + row_ - 1);
  machine_.VideoPoke(offset, code);
  machine_.VideoPoke(static_cast<uint16_t>(offset + 1), attribute_);
  // Writing in the last column wraps to column 1 of the next row, scrolling the window when
  // already on its bottom row.
  if (column_ < Width()) {
    ++column_;
  } else {
    column_ = 1;
    LineFeed();
  }
}

void VideoConsole::PutText(std::string_view text) {
  for (char ch : text) {
    auto code = static_cast<uint8_t>(ch);
    switch (code) {
      case 7:
        machine_.ConsoleBeep();
        break;
      case 8:
        // Backspace only moves the cursor left within the row; nothing is erased.
        if (column_ > 1) --column_;
        break;
      case 10:
        LineFeed();
        break;
      case 13:
        column_ = 1;
        break;
      default:
        PutGlyph(code);
        break;
    }
  }
  // The hardware cursor is moved once per call, not once per character.
  SyncCursor();
}

void VideoConsole::PutNumber(long value, int width) {
  std::string digits = std::to_string(value);
  // Only leading blanks are added; a longer number is never cut, so -1234 at width 3 prints all
  // five characters.
  if (width > 0 && static_cast<int>(digits.size()) < width) {
    digits.insert(0, static_cast<size_t>(width) - digits.size(), ' ');
  }
  PutText(digits);
}

void VideoConsole::PutLine(std::string_view text) {
  PutText(text);
  PutText("\r\n");
}

bool VideoConsole::KeyWaiting() { return scanPending_ || machine_.BiosKeyAvailable(); }

uint8_t VideoConsole::ReadKeyCode() {
  if (scanPending_) {
    scanPending_ = false;
    // Second half of an extended key: the scan code kept by the previous call, returned without
    // asking the BIOS.
    return pendingScan_;
  }
  uint16_t key = machine_.BiosReadKey();
  auto code = static_cast<uint8_t>(key & 0xFF);
  // Character code 0 marks an extended key; KeyWaiting stays true until its scan code has been
  // collected.
  if (code == 0) {
    scanPending_ = true;
    pendingScan_ = static_cast<uint8_t>(key >> 8);
  }
  return code;
}

void VideoConsole::ToneOn(uint16_t hz) { machine_.SpeakerOn(hz); }
void VideoConsole::ToneOff() { machine_.SpeakerOff(); }
// Only recorded; drawing here always writes video memory directly.
void VideoConsole::SetDirectVideo(bool direct) { directVideo_ = direct; }

}  // namespace korvalin
