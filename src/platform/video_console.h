// TextConsole over the machine's colour text video memory, BIOS keyboard and speaker.
#pragma once

#include "platform/machine_access.h"
#include "platform/text_console.h"

namespace korvalin {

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

 private:
  MachineAccess& machine_;
  // Implementation state (window, cursor, colours, pending scan code) is added with the console.
};

}  // namespace korvalin
