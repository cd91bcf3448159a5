// A running terminal for the command tests, given commands by key and by click: a card at 0x2F8
// (rate 9600, 7E1, interrupt line 5, both OUT bits on) whose UART is always ready to send, a card
// answering at every other address, and a mouse driver with a scripted pointer.
#pragma once

#include <string>
#include <vector>

#include "program_fixture.h"
#include "program/core/keyboard_commands.h"
#include "program/mouse/mouse.h"
#include "program/ui/status_line.h"

namespace korvalin::coretest {

constexpr uint16_t X(int column) { return static_cast<uint16_t>(column * 8); }

class RunningTerminalTest : public ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    Term.PortBase = 0x2F8;
    Term.BaudRate = 9600;
    Term.IrqLine = 5;
    Term.Out1On = Term.Out2On = true;
    machine.ports = [this](uint16_t port) -> uint8_t {
      if (port == 0x21) return 0xB8;
      if (port == 0xA1) return 0xFF;
      switch (port & 7) {
        case 5: return 0x60;
        case 4: return mcr;
        default: return 0x00;
      }
    };
    // Function 3 reports `buttons` and column `x` for the first `holdCalls` calls, then no button
    // and column `releaseX`.
    machine.mouseDriver = [this](MouseRegisters in) {
      calls.push_back(in);
      MouseRegisters out = in;
      if (in.ax == 0) out.ax = 0xFFFF;
      if (in.ax == 3) {
        bool held = ++functionThreeCalls <= holdCalls;
        out.bx = held ? buttons : 0;
        out.cx = held ? x : releaseX;
        out.dx = 192;
      }
      return out;
    };
  }

  void Press(uint8_t scan) { machine.TypeExtended(scan); }

  // Turns the mouse on as start-up leaves it: present, status line drawn, nothing hovered.
  void StartWithMouse() {
    Term.MousePresent = true;
    DrawStatusLine();
    machine.ClearLog();
    calls.clear();
  }

  // One pass with the pointer at a column and no button down.
  void HoverAt(int column) {
    buttons = 0;
    x = releaseX = X(column);
    HandleMouse();
  }

  // One pass with a click: pressed at one column, held for a while, released anywhere.
  void ClickAt(int column, uint16_t state, int releaseColumn = -1) {
    buttons = state;
    x = X(column);
    releaseX = X(releaseColumn < 0 ? column : releaseColumn);
    functionThreeCalls = 0;
    holdCalls = 10;  // the pass's own queries and a few rounds of the release wait
    HandleMouse();
  }

  std::vector<uint16_t> Functions() const {
    std::vector<uint16_t> f;
    for (const auto& c : calls) f.push_back(c.ax);
    return f;
  }

  uint8_t mcr = 0x0D;  // what the modem-control register reads

  std::vector<MouseRegisters> calls;
  uint16_t buttons = 0;
  uint16_t x = 0;
  uint16_t releaseX = 0;
  int functionThreeCalls = 0;
  int holdCalls = 1 << 30;
};

}  // namespace korvalin::coretest
