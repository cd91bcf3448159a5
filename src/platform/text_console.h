// The windowed text console every screen module draws through: one active window on an
// 80-column colour text screen, a cursor, a colour pair, the BIOS keyboard and the speaker.
#pragma once

#include <cstdint>
#include <string_view>

namespace korvalin {

class TextConsole {
 public:
  virtual ~TextConsole() = default;

  // Absolute 1-based screen coordinates; an empty or off-screen rectangle is ignored.
  virtual void SetWindow(int x1, int y1, int x2, int y2) = 0;
  virtual void ClearWindow() = 0;
  virtual void MoveCursor(int x, int y) = 0;  // relative to the window; outside it: ignored
  virtual int CursorColumn() = 0;
  virtual int CursorRow() = 0;
  virtual int WindowBottom() = 0;  // bottom row of the window, counted from 0
  virtual void SetForeground(uint8_t colour) = 0;
  virtual void SetBackground(uint8_t colour) = 0;  // taken mod 8
  virtual void PutText(std::string_view text) = 0;
  virtual void PutNumber(long value, int width) = 0;  // decimal, right-aligned; width 0: digits alone
  virtual void PutLine(std::string_view text) = 0;
  virtual bool KeyWaiting() = 0;
  virtual uint8_t ReadKeyCode() = 0;  // 0 for an extended key; the next call gives its scan code
  virtual void ToneOn(uint16_t hz) = 0;
  virtual void ToneOff() = 0;
  // Output straight into video memory, without waiting for the display retrace.
  virtual void SetDirectVideo(bool direct) = 0;
};

TextConsole& Console();
void SetConsole(TextConsole* console);

}  // namespace korvalin
