#include "program/setup/card_check.h"

#include "program/core/startup.h"
#include "program/core/state.h"
#include "platform/machine_access.h"
#include "platform/text_console.h"
#include "program/setup/hex_text.h"
#include "program/setup/prompts.h"

namespace korvalin {

namespace {

constexpr uint8_t kEscape = 27;
constexpr uint16_t kFirstCardPort = 0x100;
constexpr uint16_t kLastCardBase = 0xFFF8;  // the eight ports end at 0xFFFF

// Says why the address is not taken and waits for a key; ESC ends the program. The scan code of
// an extended key is read with it, so that it does not type into the next prompt.
void RefuseAddress(uint16_t base) {
  TextConsole& con = Console();
  con.PutLine("Address " + HexStr(base, 4) + "H belongs to the system board, not to a card!");
  con.PutLine("A card's eight ports lie between 0100H and FFFFH.");
  con.PutLine("");
  con.PutLine("Press a key to enter another address, or ESC to exit.");
  uint8_t key = con.ReadKeyCode();
  if (key == kEscape) ExitProgram();
  if (key == 0) (void)con.ReadKeyCode();
}

}  // namespace

bool OnSystemBoard(uint16_t base) { return base < kFirstCardPort || base > kLastCardBase; }

void CheckCard() {
  TextConsole& con = Console();
  con.ClearWindow();
  if (Term.BaseRefused) {
    Term.BaseRefused = false;
    RefuseAddress(Term.RefusedBase);
    con.ClearWindow();
  }
  // PortBase only ever takes an address off the system board: the exit path writes the UART
  // registers at PortBase.
  uint16_t address = AskBaseAddress(Term.PortBase);
  for (;;) {
    if (OnSystemBoard(address)) {
      RefuseAddress(address);
      con.ClearWindow();
      address = AskBaseAddress(Term.PortBase);
      continue;
    }
    Term.PortBase = address;
    // An address where nothing answers reads all ones.
    if (Machine().PortInWord(Term.PortBase) != 0xFFFF) return;
    con.PutLine("Card was not found at that address!");
    con.PutLine("Press a key to try again, or ESC to exit.");
    con.PutLine("");
    con.PutLine("If you are certain that you received this message in error,");
    con.PutLine("press SHIFT-O (capital letter \"o\") now to override and continue.");
    uint8_t key = con.ReadKeyCode();
    if (key == 'O') return;
    if (key == kEscape) ExitProgram();
    con.ClearWindow();
    address = AskBaseAddress(Term.PortBase);
  }
}

}  // namespace korvalin
