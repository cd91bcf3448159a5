// TextConsole over the machine's colour text video memory, BIOS keyboard and speaker.
#pragma once

#include "platform/machine_access.h"
#include "platform/text_console.h"

namespace korvalin {

// Output state is the window rectangle, a window-relative cursor and the current attribute byte;
// input state is at most one held-back scan code.
class VideoConsole : public TextConsole {
 public:
  explicit VideoConsole(MachineAccess& machine);

  void SetWindow(int x1, int y1, int x2, int y2) override;
  void ClearWindow() override;
  void MoveCursor(int x, int y) override;
  int CursorColumn() override;
  int CursorRow() override;
  int WindowBottom() override;
  void SetForeground(uint8_t colour) override;
  void SetBackground(uint8_t colour) override;
  void PutText(std::string_view text) override;
  void PutNumber(long value, int width) override;
  void PutLine(std::string_view text) override;
  bool KeyWaiting() override;
  uint8_t ReadKeyCode() override;
  void ToneOn(uint16_t hz) override;
  void ToneOff() override;
  void SetDirectVideo(bool direct) override;

  bool DirectVideo() const { return directVideo_; }
  // Attribute byte written with each glyph: foreground in the low four bits, background in bits 4
  // to 6.
  uint8_t Attribute() const { return attribute_; }

 private:
  static constexpr int kColumns = 80;
  static constexpr int kRowBytes = 160;

  int Width() const { return right_ - left_ + 1; }
  int Height() const { return bottom_ - top_ + 1; }
  uint16_t CellOffset(int column, int row) const;  // absolute 1-based
  void PutGlyph(uint8_t code);
  void LineFeed();
  void ScrollUp();
  void BlankRow(int row);  // absolute 1-based, window columns only
  void SyncCursor();

  MachineAccess& machine_;
  // Screen height as the BIOS last reported it; SetWindow re-reads it.
  int screenRows_;
  // Active window, absolute 1-based, inclusive.
  int left_ = 1;
  int top_ = 1;
  int right_ = kColumns;
  // Set by the constructor to the screen's row count.
  int bottom_;
  // Cursor, 1-based, relative to the window.
  int column_ = 1;
  int row_ = 1;
  uint8_t foreground_ = 7;
  uint8_t background_ = 0;
  // Kept equal to foreground_ | background_ << 4 by both colour setters; 0x07 matches the defaults
  // of 7 on 0.
  uint8_t attribute_ = 0x07;
  bool directVideo_ = false;
  bool scanPending_ = false;
  // Meaningful only while scanPending_ is set.
  uint8_t pendingScan_ = 0;
};

}  // namespace korvalin
