#include "program/mouse/mouse.h"

#include "program/core/startup.h"
#include "program/core/state.h"
#include "platform/machine_access.h"
#include "platform/text_console.h"
#include "program/serial/line_settings.h"
#include "program/serial/receive.h"
#include "program/serial/uart_registers.h"
#include "program/setup/card_check.h"
#include "program/setup/prompts.h"
#include "program/ui/help_screen.h"
#include "program/ui/hex_panel.h"
#include "program/ui/screen_snapshot.h"
#include "program/ui/status_line.h"

namespace korvalin {

namespace {

constexpr uint16_t kUnitsPerColumn = 8;
constexpr uint16_t kRightmostPointerX = 632;  // column 79
constexpr uint8_t kKeepFormat = uart::kFormatKeep;

MouseRegisters Call(uint16_t ax, uint16_t cx = 0, uint16_t dx = 0) {
  MouseRegisters in;
  in.ax = ax;
  in.cx = cx;
  in.dx = dx;
  return Machine().MouseCall(in);
}

void Colours(uint8_t foreground, uint8_t background) {
  Console().SetForeground(foreground);
  Console().SetBackground(background);
}

// After a port change from the status line the modem-control register is idle again. The
// pending flag stays as the receiver left it: bytes that came in meanwhile are shown on the next
// pass, as after the same command from the keyboard.
void QuietLine() { WriteModemControl(IdleMcr()); }

void StepRate(int step) {
  // A rate outside the table (0 after F2) counts as lying just below 1200: a step up gives 1200,
  // a step down wraps to 57600.
  int next = BaudTableIndex(Term.BaudRate) + step;
  if (next > 9) next = 1;
  if (next < 1) next = 9;
  SetLine(kBaudTable[next], kKeepFormat);
}

void RunZone(Zone zone, int step) {
  switch (zone) {
    case Zone::kBaseAddress:
      SaveScreen();
      CheckCard();
      SetLine(Term.BaudRate, kKeepFormat);
      ChangeIrq(Term.IrqLine);
      QuietLine();
      DiscardReceivedByte();
      Colours(15, 1);
      RestoreScreen();
      DrawStatusLine();
      break;
    case Zone::kInterruptLine:
      SaveScreen();
      ChangeIrq(AskIrq(Term.IrqLine));
      Colours(15, 1);
      QuietLine();
      DiscardReceivedByte();
      RestoreScreen();
      DrawStatusLine();
      break;
    case Zone::kRate:
      StepRate(step);
      QuietLine();
      break;
    case Zone::kFormat:
      SetLine(Term.BaudRate, Term.LineControl == uart::kLcr7E1 ? uart::kLcr8N1 : uart::kLcr7E1);
      QuietLine();
      break;
    case Zone::kOut1:
      Term.Out1On = !Term.Out1On;
      ApplyOutBits();
      DrawStatusLine();
      break;
    case Zone::kOut2:
      Term.Out2On = !Term.Out2On;
      ApplyOutBits();
      DrawStatusLine();
      break;
    case Zone::kHelp:
      ShowHelp();
      break;
    case Zone::kClearScreen:
      if (Term.DebugMode) {
        EnterDebugLayout();
      } else {
        Console().ClearWindow();
      }
      break;
    case Zone::kExit:
      ExitProgram();
    case Zone::kNone:
      break;
  }
}

}  // namespace

bool MouseReset() { return Call(0).ax != 0; }

void MouseHide() { (void)Call(2); }

// The button state is compared as a whole: with a third button involved nothing counts as down.
bool MouseLeftDown() {
  uint16_t buttons = Call(3).bx;
  return buttons == 1 || buttons == 3;
}

bool MouseRightDown() {
  uint16_t buttons = Call(3).bx;
  return buttons == 2 || buttons == 3;
}

uint16_t MouseX() { return Call(3).cx; }

void MouseSetPosition(uint16_t x, uint16_t y) { (void)Call(4, x, y); }

void MouseSetLimits(uint16_t xmin, uint16_t ymin, uint16_t xmax, uint16_t ymax) {
  (void)Call(7, xmin, xmax);
  (void)Call(8, ymin, ymax);
}

void DetectMouse() {
  TextConsole& console = Console();
  console.PutText("Searching for mouse . . .");
  Term.MousePresent = MouseReset();
  console.PutLine(Term.MousePresent ? "found" : "not found.");
  // The pointer lives on the status-line row, where it can only move sideways.
  uint16_t statusY = static_cast<uint16_t>((Term.ScreenRows - 1) * kUnitsPerColumn);
  MouseSetPosition(0, static_cast<uint16_t>(Term.ScreenRows * kUnitsPerColumn));
  MouseSetLimits(0, statusY, kRightmostPointerX, statusY);
}

void HandleMouse() {
  bool pressed = MouseLeftDown() || MouseRightDown();
  int step = MouseRightDown() ? -1 : +1;
  uint8_t column = static_cast<uint8_t>(MouseX() / kUnitsPerColumn);
  Term.HoverZone = ZoneAtColumn(column);

  if (pressed) {
    // A click acts at the release, on the zone where the button went down.
    while (MouseLeftDown() || MouseRightDown()) {
    }
    RunZone(Term.HoverZone, step);
    MouseHide();
  } else if (Term.HoverZone != Term.DrawnZone) {
    DrawStatusLine();
    Term.DrawnZone = Term.HoverZone;
  }
}

}  // namespace korvalin
