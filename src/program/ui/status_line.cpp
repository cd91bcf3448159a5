/*
 * Draws the bottom row as a light-grey bar of zones, each between separators, and maps a column
 * back to its zone. DrawStatusLine saves the cursor, narrows the window to the last row, draws,
 * then restores the terminal window (shorter in debug mode), its colours and the cursor. With a
 * mouse present, the zone equal to Term.HoverZone is drawn on green.
 */
#include "program/ui/status_line.h"

#include <string>

#include "program/core/state.h"
#include "platform/text_console.h"
#include "program/setup/hex_text.h"

namespace korvalin {

namespace {

constexpr uint8_t kBlue = 1;
constexpr uint8_t kGreen = 2;
constexpr uint8_t kLightGrey = 7;
constexpr uint8_t kWhite = 15;
// A single-byte separator, one column wide between zones.
constexpr char kSeparator[] = "\xB3";

struct ZoneSpan {
  Zone zone;
  uint8_t first;  // 0-based columns
  uint8_t last;
};

// Inclusive spans that must match the texts drawn, blanks included: " F1 Help " is nine columns,
// 40..48, after the separator at 39.
constexpr ZoneSpan kZones[] = {
    {Zone::kBaseAddress, 2, 8}, {Zone::kInterruptLine, 10, 16}, {Zone::kRate, 18, 29},
    {Zone::kFormat, 31, 35},    {Zone::kOut1, 37, 37},          {Zone::kOut2, 38, 38},
    {Zone::kHelp, 40, 48},      {Zone::kClearScreen, 50, 64},   {Zone::kExit, 66, 77},
};

// Without a mouse neither this nor EndZone touches the background, so every zone stays on light
// grey.
void BeginZone(Zone zone) {
  if (Term.MousePresent && Term.HoverZone == zone) Console().SetBackground(kGreen);
}

void EndZone() {
  if (Term.MousePresent) Console().SetBackground(kLightGrey);
}

}  // namespace

void DrawStatusLine() {
  TextConsole& con = Console();
  const int column = con.CursorColumn();
  const int row = con.CursorRow();
  const int rows = Term.ScreenRows;

  con.SetWindow(1, rows, 80, rows);
  con.SetForeground(kBlue);
  con.SetBackground(kLightGrey);
  con.MoveCursor(1, 1);

  const std::string irq = Term.IrqLine == 0 ? std::string("X") : HexStr(Term.IrqLine, 1);

  con.PutText(" ");
  con.PutText(kSeparator);
  BeginZone(Zone::kBaseAddress);
  // Appended, not " " + HexStr(...): GCC 12 at -O3 warns (-Wrestrict) inside operator+ on a
  // temporary string, a false positive.
  std::string base = " ";
  base += HexStr(Term.PortBase, 4);
  base += "H ";
  con.PutText(base);
  EndZone();
  con.PutText(kSeparator);
  BeginZone(Zone::kInterruptLine);
  con.PutText(" IRQ " + irq + " ");
  EndZone();
  con.PutText(kSeparator);
  BeginZone(Zone::kRate);
  con.PutText(" ");
  con.PutNumber(Term.BaudRate, 5);
  con.PutText(" Baud ");
  EndZone();
  con.PutText(kSeparator);
  BeginZone(Zone::kFormat);
  con.PutText(" " + Term.FormatText + " ");
  EndZone();
  con.PutText(kSeparator);
  BeginZone(Zone::kOut1);
  con.PutNumber(Term.Out1On ? 1 : 0, 0);
  EndZone();
  BeginZone(Zone::kOut2);
  con.PutNumber(Term.Out2On ? 1 : 0, 0);
  EndZone();
  con.PutText(kSeparator);
  BeginZone(Zone::kHelp);
  con.PutText(" F1 Help ");
  EndZone();
  con.PutText(kSeparator);
  BeginZone(Zone::kClearScreen);
  con.PutText(" Alt+C Clr Scr ");
  EndZone();
  con.PutText(kSeparator);
  BeginZone(Zone::kExit);
  con.PutText(" Alt+X Exit ");
  EndZone();
  con.PutText(kSeparator);

  // In debug mode the four panel rows stay outside the terminal window.
  con.SetWindow(1, 1, 80, Term.DebugMode ? rows - 5 : rows - 1);
  con.SetForeground(kWhite);
  con.SetBackground(kBlue);
  con.MoveCursor(column, row);
}

Zone ZoneAtColumn(uint8_t column) {
  for (const ZoneSpan& span : kZones) {
    if (column >= span.first && column <= span.last) return span.zone;
  }
  return Zone::kNone;
}

}  // namespace korvalin
