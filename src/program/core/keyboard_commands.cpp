/*
 * Turns one key press into either a transmitted byte or a command. HandleKey reads a key code: a
 * non-zero code is an ordinary character, sent through SendByte with EchoTyped as its echo. A zero
 * code marks an extended key, so a second read fetches its scan code, and RunCommand maps that
 * code to a command of commands.h, given as coming from the keyboard.
 */
#include "program/core/keyboard_commands.h"

#include "program/core/commands.h"
#include "platform/text_console.h"
#include "program/serial/transmit.h"
#include "program/serial/uart_registers.h"
#include "program/ui/help_screen.h"
#include "program/ui/terminal_window.h"

namespace korvalin {

namespace {

// Scan codes of the keys bound to commands.
enum Scan : uint8_t {
  kAltR = 0x13,
  kAltT = 0x14,
  kAltU = 0x16,
  kAltI = 0x17,
  kAltD = 0x20,
  kAltF = 0x21,  // added: frame prompt
  kAltH = 0x23,  // added: hex bytes
  kAltK = 0x25,  // added: break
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

// Every command started here is marked as a key press; the click variants are started by the mouse
// handler.
constexpr CommandSource kKey = CommandSource::kKey;

void RunCommand(uint8_t scan) {
  switch (scan) {
    case kAltR: StepRtsMode(); break;
    case kAltT: ToggleDtr(); break;
    case kAltU: SendTestPatternUntilKey(); break;
    case kAltI: ChangeInterruptLine(kKey); break;
    case kAltD: ToggleDebugMode(); break;
    case kAltF: ChangeFrame(); break;
    case kAltH: SendHexBytes(); break;
    case kAltK: SendBreak(); break;
    case kAltX: EndProgram(kKey); break;
    case kAltC: ClearScreen(kKey); break;
    case kAltB: ChangeBaseAddress(kKey); break;
    case kF1: ShowHelp(); break;
    case kF2: SelectRate(0); break;  // divisor 1, shown as rate 0
    case kF3: SelectRate(2400); break;
    case kF4: SelectRate(4800); break;
    case kF5: SelectRate(9600); break;
    case kF6: SelectRate(14400); break;
    case kF7: SelectRate(19200); break;
    case kF8: SelectRate(28800); break;
    case kF9: SelectRate(57600); break;
    case kF10: SelectRate(38400); break;
    case kAlt1: ToggleOut1(); break;
    case kAlt2: ToggleOut2(); break;
    case kAlt7: SelectFormat(uart::kLcr7E1); break;
    case kAlt8: SelectFormat(uart::kLcr8N1); break;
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
  // After a 0 the key's scan code follows, and this read takes it; left unread, the next call
  // would send the scan code as a typed byte.
  RunCommand(console.ReadKeyCode());
}

}  // namespace korvalin
