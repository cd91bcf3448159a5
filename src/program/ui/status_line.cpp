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
constexpr char kSeparator[] = "\xB3";

struct ZoneSpan {
  uint8_t first;
  uint8_t last;
};

// Columns (0-based) of zones 1..9.
constexpr ZoneSpan kZones[] = {{2, 8}, {10, 16}, {18, 29}, {31, 35}, {37, 37},
                               {38, 38}, {40, 48}, {50, 64}, {66, 77}};

void BeginZone(uint8_t zone) {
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
  BeginZone(1);
  // Appended, not " " + HexStr(...): GCC 12 at -O3 warns (-Wrestrict) inside operator+ on a
  // temporary string, a false positive.
  std::string base = " ";
  base += HexStr(Term.PortBase, 4);
  base += "H ";
  con.PutText(base);
  EndZone();
  con.PutText(kSeparator);
  BeginZone(2);
  con.PutText(" IRQ " + irq + " ");
  EndZone();
  con.PutText(kSeparator);
  BeginZone(3);
  con.PutText(" ");
  con.PutNumber(Term.BaudRate, 5);
  con.PutText(" Baud ");
  EndZone();
  con.PutText(kSeparator);
  BeginZone(4);
  con.PutText(" " + Term.FormatText + " ");
  EndZone();
  con.PutText(kSeparator);
  BeginZone(5);
  con.PutNumber(Term.Out1On ? 1 : 0, 0);
  EndZone();
  BeginZone(6);
  con.PutNumber(Term.Out2On ? 1 : 0, 0);
  EndZone();
  con.PutText(kSeparator);
  BeginZone(7);
  con.PutText(" F1 Help ");
  EndZone();
  con.PutText(kSeparator);
  BeginZone(8);
  con.PutText(" Alt+C Clr Scr ");
  EndZone();
  con.PutText(kSeparator);
  BeginZone(9);
  con.PutText(" Alt+X Exit ");
  EndZone();
  con.PutText(kSeparator);

  con.SetWindow(1, 1, 80, Term.DebugMode ? rows - 5 : rows - 1);
  con.SetForeground(kWhite);
  con.SetBackground(kBlue);
  con.MoveCursor(column, row);
}

uint8_t ZoneAtColumn(uint8_t column) {
  for (uint8_t zone = 1; zone <= 9; ++zone) {
    const ZoneSpan& span = kZones[zone - 1];
    if (column >= span.first && column <= span.last) return zone;
  }
  return 0;
}

}  // namespace korvalin
