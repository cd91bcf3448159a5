#include "program/core/keyboard_commands.h"

#include "program/core/state.h"
#include "platform/text_console.h"
#include "program/serial/line_settings.h"
#include "program/serial/receive.h"
#include "program/serial/transmit.h"
#include "program/serial/uart_registers.h"
#include "program/setup/card_check.h"
#include "program/setup/prompts.h"
#include "program/ui/help_screen.h"
#include "program/ui/hex_panel.h"
#include "program/ui/screen_snapshot.h"
#include "program/ui/status_line.h"
#include "program/ui/terminal_window.h"

namespace korvalin {

namespace {

constexpr uint8_t kKeepFormat = uart::kFormatKeep;

// Scan codes of the keys bound to commands.
enum Scan : uint8_t {
  kAltU = 0x16,
  kAltI = 0x17,
  kAltD = 0x20,
  kAltX = 0x2D,
  kAltC = 0x2E,
  kAltB = 0x30,
  kF1 = 0x3B,
  kF2 = 0x3C,
  kF3 = 0x3D,
  kF4 = 0x3E,
  kF5 = 0x3F,
  kF6 = 0x40,
  kF7 = 0x41,
  kF8 = 0x42,
  kF9 = 0x43,
  kF10 = 0x44,
  kAlt1 = 0x78,
  kAlt2 = 0x79,
  kAlt7 = 0x7E,
  kAlt8 = 0x7F,
};

void TerminalColours() {
  Console().SetForeground(15);
  Console().SetBackground(1);
}

void RunCommand(uint8_t scan) {
  TextConsole& console = Console();
  switch (scan) {
    case kAltU:
      // At least one pattern byte; the key that stops the run stays queued for the main loop.
      do {
        SendTestPattern();
      } while (!console.KeyWaiting());
      break;
    case kAltI: {
      SaveScreen();
      uint8_t line = AskIrq(Term.IrqLine);
      ChangeIrq(line);
      DiscardReceivedByte();
      TerminalColours();
      RestoreScreen();
      DrawStatusLine();
      break;
    }
    case kAltD:
      Term.DebugMode = !Term.DebugMode;
      if (Term.DebugMode) {
        EnterDebugLayout();
      } else {
        LeaveDebugLayout();
      }
      break;
    case kAltX:
      Term.ExitRequested = true;
      break;
    case kAltC:
      if (Term.DebugMode) {
        EnterDebugLayout();
      } else {
        console.ClearWindow();
      }
      DiscardReceivedByte();
      break;
    case kAltB:
      SaveScreen();
      CheckCard();
      SetLine(Term.BaudRate, kKeepFormat);
      ChangeIrq(Term.IrqLine);
      DiscardReceivedByte();
      TerminalColours();
      RestoreScreen();
      DrawStatusLine();
      break;
    case kF1: ShowHelp(); break;
    case kF2: SetLine(0, kKeepFormat); break;  // divisor 1, shown as rate 0
    case kF3: SetLine(2400, kKeepFormat); break;
    case kF4: SetLine(4800, kKeepFormat); break;
    case kF5: SetLine(9600, kKeepFormat); break;
    case kF6: SetLine(14400, kKeepFormat); break;
    case kF7: SetLine(19200, kKeepFormat); break;
    case kF8: SetLine(28800, kKeepFormat); break;
    case kF9: SetLine(57600, kKeepFormat); break;
    case kF10: SetLine(38400, kKeepFormat); break;
    case kAlt1:
      Term.Out1On = !Term.Out1On;
      ApplyOutBits();
      DrawStatusLine();
      break;
    case kAlt2:
      Term.Out2On = !Term.Out2On;
      ApplyOutBits();
      DrawStatusLine();
      break;
    case kAlt7: SetLine(Term.BaudRate, uart::kLcr7E1); break;
    case kAlt8: SetLine(Term.BaudRate, uart::kLcr8N1); break;
    default:
      break;  // an extended key without a binding is consumed and does nothing
  }
}

}  // namespace

void HandleKey() {
  TextConsole& console = Console();
  uint8_t code = console.ReadKeyCode();
  if (code != 0) {
    SendByte(code, &EchoTyped);
    return;
  }
  RunCommand(console.ReadKeyCode());
}

}  // namespace korvalin
