#include "program/mouse/mouse.h"

#include "program/core/commands.h"
#include "program/core/state.h"
#include "platform/machine_access.h"
#include "platform/text_console.h"
#include "program/ui/help_screen.h"
#include "program/ui/status_line.h"

namespace korvalin {

namespace {

constexpr uint16_t kUnitsPerColumn = 8;
constexpr uint16_t kRightmostPointerX = 632;  // column 79
constexpr CommandSource kClick = CommandSource::kClick;

MouseRegisters CallMouseDriver(uint16_t ax, uint16_t cx = 0, uint16_t dx = 0) {
  MouseRegisters in;
  in.ax = ax;
  in.cx = cx;
  in.dx = dx;
  return Machine().MouseCall(in);
}

// The command of each zone. Right-clicks run the same commands; only the rate steps down.
void RunZone(Zone zone, int step) {
  switch (zone) {
    case Zone::kNone: break;
    case Zone::kBaseAddress: ChangeBaseAddress(kClick); break;
    case Zone::kInterruptLine: ChangeInterruptLine(kClick); break;
    case Zone::kRate: StepRate(step); break;
    case Zone::kFormat: SwitchFormat(); break;
    case Zone::kOut1: ToggleOut1(); break;
    case Zone::kOut2: ToggleOut2(); break;
    case Zone::kHelp: ShowHelp(); break;
    case Zone::kClearScreen: ClearScreen(kClick); break;
    case Zone::kExit: EndProgram(kClick); break;
  }
}

}  // namespace

bool MouseReset() { return CallMouseDriver(0).ax != 0; }

void MouseHide() { (void)CallMouseDriver(2); }

// The button state is compared as a whole: with a third button involved nothing counts as down.
bool MouseLeftDown() {
  uint16_t buttons = CallMouseDriver(3).bx;
  return buttons == 1 || buttons == 3;
}

bool MouseRightDown() {
  uint16_t buttons = CallMouseDriver(3).bx;
  return buttons == 2 || buttons == 3;
}

uint16_t MouseX() { return CallMouseDriver(3).cx; }

void MouseSetPosition(uint16_t x, uint16_t y) { (void)CallMouseDriver(4, x, y); }

void MouseSetLimits(uint16_t xmin, uint16_t ymin, uint16_t xmax, uint16_t ymax) {
  (void)CallMouseDriver(7, xmin, xmax);
  (void)CallMouseDriver(8, ymin, ymax);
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
