#include "program/core/commands.h"

#include "program/core/startup.h"
#include "program/core/state.h"
#include "platform/text_console.h"
#include "program/serial/line_settings.h"
#include "program/serial/receive.h"
#include "program/serial/transmit.h"
#include "program/serial/uart_registers.h"
#include "program/setup/card_check.h"
#include "program/setup/prompts.h"
#include "program/ui/hex_panel.h"
#include "program/ui/screen_snapshot.h"
#include "program/ui/status_line.h"

namespace korvalin {

namespace {

constexpr uint8_t kWhite = 15;
constexpr uint8_t kBlue = 1;

// A click on a zone that reprograms the line leaves the modem-control register idle once more at
// its end, whatever the change wrote to it on the way.
void IdleModemControlAfterClick() { WriteIdleMcr(); }

// The end of a prompt opened over the running terminal: the byte the receiver holds is dropped,
// and the terminal comes back in white on blue with its snapshot and a status line that shows
// the new settings.
void ReturnToTerminal(CommandSource source) {
  if (source == CommandSource::kClick) IdleModemControlAfterClick();
  DiscardReceivedByte();
  Console().SetForeground(kWhite);
  Console().SetBackground(kBlue);
  RestoreScreen();
  DrawStatusLine();
}

// A modem-control change said in the terminal window: white, on a line of its own. The status
// line has no room for it.
void NoteInTerminal(const char* text) {
  TextConsole& console = Console();
  console.SetForeground(kWhite);
  if (console.CursorColumn() != 1) console.PutLine("");
  console.PutLine(text);
}

const char* RtsModeText(RtsMode mode) {
  switch (mode) {
    case RtsMode::kPerByte: return "RTS per byte";
    case RtsMode::kOn: return "RTS on";
    case RtsMode::kOff: return "RTS off";
    case RtsMode::kFlowControl: return "RTS/CTS flow control";
  }
  return "";
}

RtsMode NextRtsMode(RtsMode mode) {
  switch (mode) {
    case RtsMode::kPerByte: return RtsMode::kOn;
    case RtsMode::kOn: return RtsMode::kOff;
    case RtsMode::kOff: return RtsMode::kFlowControl;
    case RtsMode::kFlowControl: return RtsMode::kPerByte;
  }
  return RtsMode::kPerByte;
}

}  // namespace

void ChangeBaseAddress(CommandSource source) {
  SaveScreen();
  CheckCard();
  SetLine(Term.BaudRate, uart::kFormatKeep);
  ChangeIrq(Term.IrqLine);
  ReturnToTerminal(source);
}

void ChangeInterruptLine(CommandSource source) {
  SaveScreen();
  ChangeIrq(AskIrq(Term.IrqLine));
  ReturnToTerminal(source);
}

void SelectRate(uint16_t rate) { SetLine(rate, uart::kFormatKeep); }

void StepRate(int step) {
  int next = BaudTableIndex(Term.BaudRate) + step;
  if (next > 9) next = 1;
  if (next < 1) next = 9;
  SetLine(kBaudTable[next], uart::kFormatKeep);
  IdleModemControlAfterClick();
}

void SelectFormat(uint8_t format) { SetLine(Term.BaudRate, format); }

void SwitchFormat() {
  SelectFormat(Term.LineControl == uart::kLcr7E1 ? uart::kLcr8N1 : uart::kLcr7E1);
  IdleModemControlAfterClick();
}

void ToggleOut1() {
  Term.Out1On = !Term.Out1On;
  ApplyOutBits();
  DrawStatusLine();
}

void ToggleOut2() {
  Term.Out2On = !Term.Out2On;
  ApplyOutBits();
  DrawStatusLine();
}

void ToggleDtr() {
  Term.DtrOn = !Term.DtrOn;
  ApplyDtr();
  NoteInTerminal(Term.DtrOn ? "DTR on" : "DTR off");
}

void StepRtsMode() {
  Term.Rts = NextRtsMode(Term.Rts);
  ApplyRts();
  NoteInTerminal(RtsModeText(Term.Rts));
}

void ClearScreen(CommandSource source) {
  if (Term.DebugMode) {
    EnterDebugLayout();
  } else {
    Console().ClearWindow();
  }
  if (source == CommandSource::kKey) DiscardReceivedByte();
}

void ToggleDebugMode() {
  Term.DebugMode = !Term.DebugMode;
  if (Term.DebugMode) {
    EnterDebugLayout();
  } else {
    LeaveDebugLayout();
  }
}

void SendTestPatternUntilKey() {
  do {
    SendTestPattern();
  } while (!Console().KeyWaiting());
}

void EndProgram(CommandSource source) {
  if (source == CommandSource::kKey) {
    Term.ExitRequested = true;  // the main loop returns at the end of this pass
    return;
  }
  ExitProgram();
}

}  // namespace korvalin
