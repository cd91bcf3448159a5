#include "program/setup/prompts.h"

#include "program/core/state.h"
#include "platform/text_console.h"
#include "program/serial/frames.h"
#include "program/setup/hex_text.h"

namespace korvalin {

namespace {

constexpr char kBanner[] = "Korvalin v. 5.00  Serial terminal for PC UART cards";
constexpr size_t kTextWidth = 61;  // the text window inside the box: columns 10..70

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

// A field of typed text at the cursor, wrapping at the right edge of the prompt's text window:
// take(position, key) gives the character stored and echoed for a key at a 0-based position, or
// 0 when the key is not taken there. ENTER is taken with nothing typed or with at least minlen
// characters; extended keys are read whole and ignored.
enum class FieldEnd : uint8_t { kTyped, kEnterAlone, kEscape };

FieldEnd ReadTextField(std::string& text, size_t minlen, size_t maxlen, char (*take)(size_t position, uint8_t key)) {
  TextConsole& con = Console();
  const int startColumn = con.CursorColumn();
  const int startRow = con.CursorRow();
  // Moves the cursor onto the cell of the character at a position.
  auto moveTo = [&](size_t position) {
    const size_t cell = static_cast<size_t>(startColumn - 1) + position;
    con.MoveCursor(static_cast<int>(cell % kTextWidth) + 1, startRow + static_cast<int>(cell / kTextWidth));
  };
  text.clear();
  for (;;) {
    const uint8_t key = con.ReadKeyCode();
    if (key == 0) {
      (void)con.ReadKeyCode();  // the scan code of an extended key
      continue;
    }
    if (key == 27) {
      text.clear();
      return FieldEnd::kEscape;
    }
    if (key == 13 && text.empty()) return FieldEnd::kEnterAlone;
    if (key == 13 && text.size() >= minlen) return FieldEnd::kTyped;
    if (key == 8 && !text.empty()) {
      text.pop_back();
      moveTo(text.size());
      con.PutText(" ");
      moveTo(text.size());
      continue;
    }
    const char stored = text.size() < maxlen ? take(text.size(), key) : 0;
    if (stored != 0) {
      text.push_back(stored);
      con.PutText(std::string_view(&stored, 1));
    }
  }
}

char TakeFrameCharacter(size_t position, uint8_t key) {
  if (key >= 'a' && key <= 'z') key = static_cast<uint8_t>(key - 'a' + 'A');
  const auto character = static_cast<char>(key);
  return FrameCharacterFits(position, character) ? character : 0;
}

char TakePrintable(size_t position, uint8_t key) {
  (void)position;
  return key >= 0x20 && key < 0x7F ? static_cast<char>(key) : 0;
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

std::optional<uint8_t> AskFrame(uint8_t current) {
  TextConsole& con = Console();
  const std::string currentText = FrameText(current);
  OpenPromptScreen();
  con.PutLine("Please enter the frame for your line: data bits 5 to 8,");
  con.PutLine("parity N, E, O, M (mark) or S (space), stop bits 1 or 2,");
  con.PutText("or press ENTER for ");
  con.PutText(currentText);
  con.PutLine(".");
  con.PutText(">");
  std::string answer;
  const FieldEnd end = ReadTextField(answer, kFrameTextLength, kFrameTextLength, &TakeFrameCharacter);
  ClosePromptScreen();
  if (end == FieldEnd::kEscape) return std::nullopt;
  if (end == FieldEnd::kEnterAlone) return current;
  std::optional<uint8_t> frame = FrameLineControl(answer);
  if (frame) return frame;
  // The field takes only what fits each position, so this is a guard: an entry that is no frame
  // keeps the current one, with a beep as for a refused interrupt line.
  con.PutText("\a");
  return current;
}

std::string AskHexBytes() {
  TextConsole& con = Console();
  OpenPromptScreen();
  con.PutLine("Please enter the bytes to send in hex, as 41 42 0D or");
  con.PutLine("41420D (at most 64), or press ENTER to send nothing.");
  con.PutText(">");
  std::string answer;
  ReadTextField(answer, 1, kHexEntryLength, &TakePrintable);
  ClosePromptScreen();
  return answer;
}

}  // namespace korvalin
