#include "program/core/startup.h"

#include <cstdlib>

#include "program/core/command_line.h"
#include "program/core/keyboard_commands.h"
#include "program/core/state.h"
#include "program/mouse/mouse.h"
#include "platform/machine_access.h"
#include "platform/text_console.h"
#include "program/serial/line_settings.h"
#include "program/serial/receive.h"
#include "program/serial/uart_registers.h"
#include "program/setup/card_check.h"
#include "program/setup/prompts.h"
#include "program/timing/delay.h"
#include "program/ui/status_line.h"
#include "program/ui/terminal_window.h"

namespace korvalin {

namespace {

constexpr uint16_t kDefaultRate = 9600;
constexpr uint16_t kBelPasses = 2500;  // a received BEL sounds for this many main-loop passes
// A waiting key lets received bytes go first for at most this many passes in a row; then it is
// taken before them, so a receiver that never empties cannot lock the keyboard out.
constexpr int kDrainsBeforeKey = 16;

}  // namespace

void ProgramMain() {
  // Every run starts from the start values, also when a process runs the program more than once.
  ResetProgramState();
  // The console starts with the whole screen as its window, as the previous program left it.
  CalibrateDelay();
  Term.ScreenRows = static_cast<uint8_t>(Console().WindowBottom() + 1);
  DetectMouse();
  ParseCommandLine();
  InitTerminal();
  Console().ClearWindow();  // the terminal window, white on blue
  DrawStatusLine();
  MainLoop();
  ExitProgram();
}

void InitTerminal() {
  if (!Term.BaseGiven) CheckCard();
  if (!Term.IrqGiven) Term.IrqLine = AskIrq(0);
  if (!Term.FormatGiven) UseFormat(uart::kLcr7E1);
  SetLine(Term.BaudGiven ? Term.BaudRate : kDefaultRate, uart::kFormatKeep);
  InstallIrq(Term.IrqLine);
  // The modem-control register gets the OUT bits when the main loop starts.
  Term.Out1On = true;
  Term.Out2On = true;
  Term.RxCount = 0;
  DrawStatusLine();
  Term.DebugMode = false;
  Console().SetDirectVideo(true);
  Term.ExitRequested = false;
}

void MainLoop() {
  TextConsole& console = Console();
  Term.BeepCounter = 0;
  Term.BeepActive = false;
  WriteIdleMcr();

  int drainsWhileKeyWaits = 0;
  for (;;) {
    if (Term.PollingMode) PollReceive();
    if (Term.MousePresent) HandleMouse();
    if (Term.BeepActive) {
      if (Term.BeepCounter < kBelPasses) {
        ++Term.BeepCounter;
      } else {
        console.ToneOff();
        Term.BeepActive = false;
      }
    }
    // Received bytes go first; a waiting key stays queued until nothing is pending, or until it
    // has let kDrainsBeforeKey draining passes go first. The bytes still pending then are shown
    // on the next pass.
    const bool keyWaiting = console.KeyWaiting();
    if (keyWaiting || Term.RxPending) {
      if (Term.RxPending && !(keyWaiting && drainsWhileKeyWaits >= kDrainsBeforeKey)) {
        DrainReceived();
        drainsWhileKeyWaits = keyWaiting ? drainsWhileKeyWaits + 1 : 0;
      } else {
        HandleKey();
        drainsWhileKeyWaits = 0;
      }
      if (Term.ExitRequested) return;
    }
  }
}

void ExitProgram() {
  RemoveIrq();
  if (Term.MousePresent) MouseHide();
  TextConsole& console = Console();
  console.ToneOff();
  console.SetWindow(1, 1, 80, Term.ScreenRows);
  console.SetForeground(7);
  console.SetBackground(0);
  console.ClearWindow();
  console.PutLine("Exiting Korvalin. . .");
  Machine().Terminate(0);
  std::abort();  // not reached: Terminate ends the process
}

}  // namespace korvalin
