/*
 * Tests DrawStatusLine and ZoneAtColumn. The fixture sets a known port, line, rate, format and OUT
 * state and opens the terminal window. It marks column 80 of the bottom row with 'Z' and 0x4E, so
 * tests can prove the status line writes only columns 1..79. kZoneTable gives each clickable zone
 * its enum, its number and its 0-based column span. The hover-highlight test and the ZoneAtColumn
 * test both check against it.
 */
#include "program/ui/status_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "screen_fixture.h"

namespace korvalin::test {
namespace {

struct ZoneSpan {
  korvalin::Zone zone;
  uint8_t number, first, last;  // 0-based columns
};
// The columns between spans are the separators, which belong to no zone.
const std::vector<ZoneSpan> kZoneTable = {
    {Zone::kBaseAddress, 1, 2, 8}, {Zone::kInterruptLine, 2, 10, 16}, {Zone::kRate, 3, 18, 29},
    {Zone::kFormat, 4, 31, 35},    {Zone::kOut1, 5, 37, 37},          {Zone::kOut2, 6, 38, 38},
    {Zone::kHelp, 7, 40, 48},      {Zone::kClearScreen, 8, 50, 64},   {Zone::kExit, 9, 66, 77}};

class StatusLineTest : public ScreenTest {
 protected:
  void SetUp() override {
    ScreenTest::SetUp();
    Term.PortBase = 0x300;
    Term.IrqLine = 5;
    Term.BaudRate = 9600;
    Term.FormatText = "7E1";
    Term.Out1On = true;
    Term.Out2On = true;
    OpenTerminalWindow();
    MarkColumn80();
  }

  void MarkColumn80() {
    // In the bottom row, offset +158 is column 80's character and +159 its attribute.
    rm.video[static_cast<size_t>(Term.ScreenRows - 1) * 160 + 158] = 'Z';
    rm.video[static_cast<size_t>(Term.ScreenRows - 1) * 160 + 159] = 0x4E;
  }

  // Columns 0..78 of the bottom row.
  std::string Written() const { return rm.RowText(Term.ScreenRows).substr(0, 79); }
};

// This is the separator byte between zones; the field test swaps it for '|' to keep expected
// strings readable.
const std::string kBar = "\xB3";

TEST_F(StatusLineTest, ExampleLineIsExactAndColumn79Untouched) {
  DrawStatusLine();
  const std::string expected = " " + kBar + " 0300H " + kBar + " IRQ 5 " + kBar + "  9600 Baud " + kBar + " 7E1 " +
                               kBar + "11" + kBar + " F1 Help " + kBar + " Alt+C Clr Scr " + kBar + " Alt+X Exit " +
                               kBar;
  // Exactly 79 characters means columns 1..79, leaving column 80 alone.
  ASSERT_EQ(expected.size(), 79u);
  EXPECT_EQ(Written(), expected);
  EXPECT_EQ(rm.CharAt(80, 25), 'Z');
  EXPECT_EQ(rm.AttrAt(80, 25), 0x4E);
  for (int column = 1; column <= 79; ++column) EXPECT_EQ(rm.AttrAt(column, 25), kBlueOnGrey) << column;
  // Nothing above the status row is written.
  EXPECT_EQ(rm.RowText(24), std::string(80, ' '));
}

TEST_F(StatusLineTest, FieldsFollowTheState) {
  struct Case {
    uint16_t base;
    uint8_t irq;
    uint16_t baud;
    const char* format;
    bool out1, out2;
    // Zones 1..6 as drawn.
    std::string zones;
  };
  // IRQ 0 shows as X and 10..15 as A..F. The rate is right-aligned in five columns, and OUT1 and
  // OUT2 show as 1/0 in that order.
  const std::vector<Case> cases = {
      {0x300, 0, 9600, "7E1", true, true, " 0300H | IRQ X |  9600 Baud | 7E1 |11"},
      {0x3F8, 10, 0, "8N1", false, true, " 03F8H | IRQ A |     0 Baud | 8N1 |01"},
      {0x0000, 11, 57600, "8N1", true, false, " 0000H | IRQ B | 57600 Baud | 8N1 |10"},
      {0xFFFF, 12, 1200, "7E1", false, false, " FFFFH | IRQ C |  1200 Baud | 7E1 |00"},
      {0x2E8, 13, 14400, "7E1", true, true, " 02E8H | IRQ D | 14400 Baud | 7E1 |11"},
      {0x2E8, 14, 19200, "7E1", true, true, " 02E8H | IRQ E | 19200 Baud | 7E1 |11"},
      {0x2E8, 15, 38400, "7E1", true, true, " 02E8H | IRQ F | 38400 Baud | 7E1 |11"},
      {0x2E8, 2, 2400, "7E1", true, true, " 02E8H | IRQ 2 |  2400 Baud | 7E1 |11"},
  };
  for (const auto& c : cases) {
    Term.PortBase = c.base;
    Term.IrqLine = c.irq;
    Term.BaudRate = c.baud;
    Term.FormatText = c.format;
    Term.Out1On = c.out1;
    Term.Out2On = c.out2;
    DrawStatusLine();
    // Indices 2..38 span zones 1..6, skipping the leading blank and first separator.
    std::string zones = Written().substr(2, 37);
    for (char& ch : zones) {
      if (ch == '\xB3') ch = '|';
    }
    EXPECT_EQ(zones, c.zones);
    // From index 39 on, the separator and fixed labels do not depend on the state.
    EXPECT_EQ(Written().substr(39), kBar + " F1 Help " + kBar + " Alt+C Clr Scr " + kBar + " Alt+X Exit " + kBar);
  }
}

// Each zone is hovered in turn; only its span turns green and column 80 keeps its mark.
TEST_F(StatusLineTest, HoveredZoneAloneIsGreenWithAMouse) {
  Term.MousePresent = true;
  for (const auto& zone : kZoneTable) {
    Term.HoverZone = zone.zone;
    DrawStatusLine();
    for (int column = 0; column <= 78; ++column) {
      const bool lit = column >= zone.first && column <= zone.last;
      ASSERT_EQ(rm.AttrAt(column + 1, 25), lit ? kBlueOnGreen : kBlueOnGrey)
          << "zone " << int(zone.number) << " column " << column;
    }
    EXPECT_EQ(rm.AttrAt(80, 25), 0x4E);
  }
}

// Green needs both a mouse and a hovered zone.
TEST_F(StatusLineTest, NothingIsGreenWithoutHoverOrWithoutAMouse) {
  struct Case {
    bool mouse;
    Zone hover;
  };
  for (const Case& c : std::vector<Case>{
           {true, Zone::kNone}, {false, Zone::kOut1}, {false, Zone::kExit}, {false, Zone::kNone}}) {
    Term.MousePresent = c.mouse;
    Term.HoverZone = c.hover;
    DrawStatusLine();
    for (int column = 1; column <= 79; ++column) {
      ASSERT_EQ(rm.AttrAt(column, 25), kBlueOnGrey) << c.mouse << "/" << int(c.hover) << " column " << column;
    }
  }
}

TEST_F(StatusLineTest, HighlightDoesNotChangeTheText) {
  DrawStatusLine();
  const std::string plain = Written();
  Term.MousePresent = true;
  Term.HoverZone = Zone::kRate;
  DrawStatusLine();
  EXPECT_EQ(Written(), plain);
}

// The cursor comes back to (17,9), which is (16,8) on the 0-based machine, and the window bottom
// returns to 23 (row 24).
TEST_F(StatusLineTest, ReturnsToTerminalWindowInWhiteOnBlueWithTheCursorBack) {
  con().MoveCursor(17, 9);
  DrawStatusLine();
  EXPECT_EQ(con().WindowBottom(), 23);
  EXPECT_EQ(con().Attribute(), kWhiteOnBlue);
  EXPECT_EQ(con().CursorColumn(), 17);
  EXPECT_EQ(con().CursorRow(), 9);
  EXPECT_EQ(rm.cursorColumn, 16);
  EXPECT_EQ(rm.cursorRow, 8);
}

// The prompt-window cursor (3,2) is reused as-is in the terminal window at (1,1), giving machine
// (2,1) rather than the absolute (12,8).
TEST_F(StatusLineTest, FromAPromptWindowTheCursorIsTakenRelativeToTheTerminalWindow) {
  con().SetWindow(10, 7, 70, 17);
  con().SetForeground(7);
  con().SetBackground(0);
  con().MoveCursor(3, 2);
  DrawStatusLine();
  EXPECT_EQ(con().WindowBottom(), 23);
  EXPECT_EQ(con().Attribute(), kWhiteOnBlue);
  EXPECT_EQ(rm.cursorColumn, 2);
  EXPECT_EQ(rm.cursorRow, 1);
}

// In debug mode the terminal window ends at row 20 (bottom 19). A cursor on row 23 falls outside
// it and goes to (1,1).
TEST_F(StatusLineTest, DebugModeLeavesTheShortTerminalWindowAndIgnoresAnOutsideCursor) {
  Term.DebugMode = true;
  con().SetWindow(1, 1, 80, 25);
  con().MoveCursor(30, 23);  // inside the panel rows: outside the short terminal window
  DrawStatusLine();
  EXPECT_EQ(con().WindowBottom(), 19);
  EXPECT_EQ(con().CursorColumn(), 1);
  EXPECT_EQ(con().CursorRow(), 1);
  EXPECT_EQ(Written().substr(0, 2), " " + kBar);
}

// On 50 rows the status line is row 50, row 49 stays blank and the window bottom is 48.
TEST_F(StatusLineTest, BottomRowOfTallerScreens) {
  UseRows(50);
  Term.PortBase = 0x300;
  Term.IrqLine = 5;
  Term.BaudRate = 9600;
  Term.FormatText = "7E1";
  OpenTerminalWindow();
  MarkColumn80();
  DrawStatusLine();
  EXPECT_EQ(Written().substr(0, 9), " " + kBar + " 0300H ");
  EXPECT_EQ(rm.CharAt(80, 50), 'Z');
  EXPECT_EQ(rm.RowText(49), std::string(80, ' '));
  EXPECT_EQ(con().WindowBottom(), 48);
}

TEST(ZoneAtColumnTest, FollowsTheZoneTable) {
  // Every uint8_t column is checked; columns outside all spans expect kNone with number 0.
  for (int column = 0; column <= 255; ++column) {
    Zone expected = Zone::kNone;
    int number = 0;
    for (const auto& zone : kZoneTable) {
      if (column >= zone.first && column <= zone.last) {
        expected = zone.zone;
        number = zone.number;
      }
    }
    const Zone found = ZoneAtColumn(static_cast<uint8_t>(column));
    EXPECT_EQ(found, expected) << column;
    EXPECT_EQ(static_cast<int>(found), number) << column;
  }
  // Separators and the edges belong to no zone.
  for (uint8_t column : std::vector<uint8_t>{0, 1, 9, 17, 30, 36, 39, 49, 65, 78, 79, 80, 255}) {
    EXPECT_EQ(ZoneAtColumn(column), Zone::kNone) << int(column);
  }
  EXPECT_EQ(ZoneAtColumn(37), Zone::kOut1);
  EXPECT_EQ(ZoneAtColumn(38), Zone::kOut2);
}

}  // namespace
}  // namespace korvalin::test
