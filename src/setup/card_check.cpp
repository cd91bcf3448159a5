/*
 * Asks the user for the card's port address, then reads a word there, asking again until something
 * answers, the user overrides with Shift-O, or Esc ends the program. The address the user settles
 * on stays in Term.PortBase for the rest of the program.
 */
#include "setup/card_check.h"

#include "core/startup.h"
#include "core/state.h"
#include "platform/machine_access.h"
#include "platform/text_console.h"
#include "setup/prompts.h"

namespace korvalin {

void CheckCard() {
  TextConsole& con = Console();
  con.ClearWindow();
  Term.PortBase = AskBaseAddress(Term.PortBase);
  for (;;) {
    // An address where nothing answers reads all ones.
    if (Machine().PortInWord(Term.PortBase) != 0xFFFF) return;
    con.PutLine("Card was not found at that address!");
    con.PutLine("Press a key to try again, or ESC to exit.");
    con.PutLine("");
    con.PutLine("If you are certain that you received this message in error,");
    con.PutLine("press SHIFT-O (capital letter \"o\") now to override and continue.");
    uint8_t key = con.ReadKeyCode();
    // Only a capital O overrides; a lowercase o counts like any other key and leads to another
    // prompt.
    if (key == 'O') return;
    if (key == 27) ExitProgram();
    con.ClearWindow();
    Term.PortBase = AskBaseAddress(Term.PortBase);
  }
}

}  // namespace korvalin
