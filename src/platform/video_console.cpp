#include "platform/video_console.h"

namespace korvalin {

VideoConsole::VideoConsole(MachineAccess& machine) : machine_(machine) {}
void VideoConsole::SetWindow(int, int, int, int) {}
void VideoConsole::ClearWindow() {}
void VideoConsole::MoveCursor(int, int) {}
int VideoConsole::CursorColumn() { return 1; }
int VideoConsole::CursorRow() { return 1; }
int VideoConsole::WindowBottom() { return 0; }
void VideoConsole::SetForeground(uint8_t) {}
void VideoConsole::SetBackground(uint8_t) {}
void VideoConsole::PutText(std::string_view) {}
void VideoConsole::PutNumber(long, int) {}
void VideoConsole::PutLine(std::string_view) {}
bool VideoConsole::KeyWaiting() { return machine_.BiosKeyAvailable(); }
uint8_t VideoConsole::ReadKeyCode() { return 0; }
void VideoConsole::ToneOn(uint16_t) {}
void VideoConsole::ToneOff() {}
void VideoConsole::SetDirectVideo(bool) {}

}  // namespace korvalin
