#include "program/setup/prompts.h"

#include "program/core/state.h"
#include "platform/text_console.h"
#include "program/setup/hex_text.h"

namespace korvalin {

namespace {

constexpr char kBanner[] = "Korvalin v. 5.00  Serial terminal for PC UART cards";

bool IsHexDigit(uint8_t key) { return (key >= '0' && key <= '9') || (key >= 'A' && key <= 'F'); }

// The banner over the window active at entry, then the blue box and the text window inside it.
void OpenPromptScreen() {
  TextConsole& con = Console();
  con.SetForeground(7);
  con.SetBackground(0);
  con.ClearWindow();
  con.PutLine(kBanner);
  con.SetWindow(5, 5, 75, Term.ScreenRows - 5);
  con.SetForeground(15);
  con.SetBackground(1);
  con.ClearWindow();
  con.SetWindow(10, 7, 70, 17);
  con.PutLine("");
  con.PutLine("");
  con.PutLine("");
}

// Leaves everything above the status line cleared in light grey on black.
void ClosePromptScreen() {
  TextConsole& con = Console();
  con.SetForeground(7);
  con.SetBackground(0);
  con.SetWindow(1, 1, 80, Term.ScreenRows - 1);
  con.ClearWindow();
}

}  // namespace

void ReadHexField(std::string& text, uint8_t maxlen) {
  TextConsole& con = Console();
  std::string buffer(maxlen, ' ');
  uint8_t count = 0;
  for (;;) {
    uint8_t key = con.ReadKeyCode();
    if (key >= 'a' && key <= 'z') key = static_cast<uint8_t>(key - 'a' + 'A');
    if (key == 27) return;
    if (key == 13 && count == maxlen) {
      text = buffer;
      return;
    }
    if (key == 13 && count == 3) {
      text = buffer.substr(0, 3);
      return;
    }
    if (key == 13 && count == 0) return;
    if (IsHexDigit(key) && count < maxlen) {
      buffer[count] = static_cast<char>(key);
      ++count;
      const char echo = static_cast<char>(key);
      con.PutText(std::string_view(&echo, 1));
      continue;
    }
    if (key == 8 && count >= 1) {
      con.PutText("\b \b");
      --count;
    }
    // Anything else is ignored without an echo.
  }
}

uint16_t AskBaseAddress(uint16_t defaultAddress) {
  TextConsole& con = Console();
  OpenPromptScreen();
  con.PutLine("Please enter the Base Address for your card (in hex) between");
  con.PutText("0000H and FFFFH, or press ENTER for ");
  con.PutText(Hex3(defaultAddress));
  con.PutLine(".");
  con.PutText(">");
  std::string answer = Hex3(defaultAddress);
  ReadHexField(answer, 4);
  uint16_t value = HexToWord(answer);
  ClosePromptScreen();
  return value;
}

uint8_t AskIrq(uint8_t defaultLine) {
  TextConsole& con = Console();
  OpenPromptScreen();
  con.PutLine("Please enter the interrupt for your card (in hex) between");
  con.PutText("2 and F, or press ENTER for ");
  con.PutNumber(defaultLine, 0);
  con.PutLine(".  Enter 0 for polling mode.");
  con.PutText(">");
  std::string answer = Hex3(defaultLine);
  ReadHexField(answer, 1);
  uint16_t value = HexToWord(answer);
  ClosePromptScreen();
  if (value == 0 || (value >= 2 && value <= 15)) return static_cast<uint8_t>(value);
  con.PutText("\a");
  return defaultLine;
}

}  // namespace korvalin
