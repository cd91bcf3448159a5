/*
 * Splits the area above the status line, in debug mode, into a shorter white-on-blue terminal and
 * a four-row white-on-magenta panel where each byte is written as two hex digits and a blank. The
 * panel's next write position lives in g_panelX and g_panelY between calls, and ShowHexByte
 * switches to the panel and back so the terminal keeps its window and cursor.
 */
#include "program/ui/hex_panel.h"

#include "program/core/state.h"
#include "platform/text_console.h"
#include "program/setup/hex_text.h"

namespace korvalin {

namespace {

constexpr uint8_t kBlue = 1;
constexpr uint8_t kMagenta = 5;
constexpr uint8_t kWhite = 15;

// Where the next entry starts inside the panel, 1-based.
uint8_t g_panelX = 1;
uint8_t g_panelY = 1;

void SelectPanel() {
  Console().SetWindow(1, Term.ScreenRows - 4, 80, Term.ScreenRows - 1);
}

void SelectShortTerminal() {
  Console().SetWindow(1, 1, 80, Term.ScreenRows - 5);
}

void Colours(uint8_t foreground, uint8_t background) {
  Console().SetForeground(foreground);
  Console().SetBackground(background);
}

}  // namespace

void EnterDebugLayout() {
  SelectPanel();
  Colours(kWhite, kMagenta);
  Console().ClearWindow();
  SelectShortTerminal();
  Colours(kWhite, kBlue);
  Console().ClearWindow();
  g_panelX = 1;
  g_panelY = 1;
}

void LeaveDebugLayout() {
  // The panel's rows go back to the terminal and are cleared with it.
  Console().SetWindow(1, 1, 80, Term.ScreenRows - 1);
  Colours(kWhite, kBlue);
  Console().ClearWindow();
}

void ShowHexByte(uint8_t byte) {
  TextConsole& con = Console();
  const int column = con.CursorColumn();
  const int row = con.CursorRow();
  // The terminal's cursor is taken first because writing in the panel moves it; it is put back
  // last.
  SelectPanel();
  con.MoveCursor(g_panelX, g_panelY);
  Colours(kWhite, kMagenta);
  con.PutText(HexStr(byte, 2) + " ");
  g_panelX = static_cast<uint8_t>(con.CursorColumn());
  g_panelY = static_cast<uint8_t>(con.CursorRow());
  // Column 2 means the entry's blank wrapped onto a new row: the next entry goes over it.
  if (g_panelX == 2) g_panelX = 1;
  SelectShortTerminal();
  Colours(kWhite, kBlue);
  con.MoveCursor(column, row);
}

void ResetHexPanel() {
  g_panelX = 1;
  g_panelY = 1;
}

uint8_t HexPanelX() { return g_panelX; }
uint8_t HexPanelY() { return g_panelY; }

}  // namespace korvalin
