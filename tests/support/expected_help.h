// The help text and the card-not-found text as a user must see them, line by line (expected
// values for the tests).
#pragma once

#include <string>
#include <vector>

namespace korvalin::test {

inline const std::vector<std::string>& HelpLines() {
  static const std::vector<std::string> lines = {
      "         ----------------> Korvalin Help Screen <----------------",
      "",
      "   To select the baud rate, press the function key corresponding",
      "   to the desired baud rate.",
      "                                               KORVALIN -i5 -a300 -b9600 -p7E1",
      "     F2 -----------> 115200 bits per second       Miscellaneous",
      "     F3 ------------>  2400 bits per second         Alt+B   Change Base Address",
      "     F4 ------------>  4800 bits per second         Alt+I   Change IRQ #",
      "     F5 ------------>  9600 bits per second         Alt+7,8 Select Parity",
      "     F6 ------------> 14400 bits per second         Alt+1,2 Change OUT1, OUT2",
      "     F7 ------------> 19200 bits per second         Alt+C   Clear Screen",
      "     F8 ------------> 28800 bits per second         Alt+D   Toggle Debug ",
      "     F9 ------------> 57600 bits per second         Alt+U   Send Test Pattern",
      "    F10 ------------> 38400 bits per second         Alt+X   Exit",
      "",
      "Debug mode (Alt+D) allows you to see the hex value of the incoming characters.",
      "OUT1 and OUT2 control how KORVALIN treats RTS, etc.                      ",
      "   NOTE: Entering and leaving debug mode will clear the screen.          ",
      "",
      "All options are also available with a mouse by clicking on the status line.",
      "",
      "Added:  Alt+F Frame (8E1, 7O1, 8N2 ..)  Alt+K Send Break  Alt+H Send Hex Bytes",
      "        Alt+T Toggle DTR  Alt+R Step RTS Mode: per byte, on, off, flow control",
  };
  return lines;
}

inline const std::vector<std::string>& CardNotFoundLines() {
  static const std::vector<std::string> lines = {
      "Card was not found at that address!",
      "Press a key to try again, or ESC to exit.",
      "",
      "If you are certain that you received this message in error,",
      "press SHIFT-O (capital letter \"o\") now to override and continue.",
  };
  return lines;
}

}  // namespace korvalin::test
