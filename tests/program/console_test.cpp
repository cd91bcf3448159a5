/*
 * Checks the text console against the fixture's simulated screen rm. Cursor and window calls use
 * 1-based window-relative coordinates, while rm reads cells by absolute 1-based column and row.
 * The hardware cursor is 0-based absolute, and WindowBottom is the window's last row counted from
 * 0. The tests cover colours as attribute bytes, control codes, wrapping and scrolling confined to
 * the window, refusal of bad windows and cursor moves, decimal number output, key reading with
 * extended codes, and the speaker.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "screen_fixture.h"

namespace korvalin::test {
namespace {

using ConsoleTest = ScreenTest;

// On a 25-row screen WindowBottom is 24, because it counts from 0.
TEST_F(ConsoleTest, StartsOnWholeScreenInGreyOnBlackAtTopLeft) {
  EXPECT_EQ(con().CursorColumn(), 1);
  EXPECT_EQ(con().CursorRow(), 1);
  EXPECT_EQ(con().WindowBottom(), 24);
  con().PutText("A");
  EXPECT_EQ(rm.CharAt(1, 1), 'A');
  EXPECT_EQ(rm.AttrAt(1, 1), kGreyOnBlack);
  // The whole screen is reachable.
  con().MoveCursor(80, 25);
  EXPECT_EQ(con().CursorColumn(), 80);
  EXPECT_EQ(con().CursorRow(), 25);
}

// With 50 rows the bottom is 49, and a window reaching row 50 is accepted. With 43 rows, row 50
// lies below the screen, so that window is refused and the bottom reads 42, which is the 43rd row
// counted from 0.
TEST_F(ConsoleTest, ScreenHeightComesFromTheBios) {
  UseRows(50);
  EXPECT_EQ(con().WindowBottom(), 49);
  con().SetWindow(1, 45, 80, 50);
  EXPECT_EQ(con().WindowBottom(), 49);
  UseRows(43);
  con().SetWindow(1, 1, 80, 50);  // below the screen: ignored
  EXPECT_EQ(con().WindowBottom(), 42);
}

// The window starts at column 11, row 6, so window cell (3,2) is screen cell (13,7). After two
// glyphs the cursor is at window column 5, which is screen column 15, or 14 counted from 0.
TEST_F(ConsoleTest, GlyphGoesAtCursorInCurrentColoursAndHardwareCursorFollows) {
  con().SetWindow(11, 6, 30, 9);
  con().SetForeground(14);
  con().SetBackground(1);
  con().MoveCursor(3, 2);
  con().PutText("Hi");
  EXPECT_EQ(Cells(7, 13, 14), "Hi");
  EXPECT_EQ(rm.AttrAt(13, 7), kYellowOnBlue);
  EXPECT_EQ(rm.AttrAt(14, 7), kYellowOnBlue);
  EXPECT_EQ(con().CursorColumn(), 5);
  EXPECT_EQ(con().CursorRow(), 2);
  // Hardware cursor: 0-based absolute.
  EXPECT_EQ(rm.cursorColumn, 14);
  EXPECT_EQ(rm.cursorRow, 6);
}

// The attribute is background times 16 plus foreground. Background 15 becomes 7, giving 71h with
// foreground 1. Background 9 becomes 1, giving 1Eh with foreground 14.
TEST_F(ConsoleTest, BackgroundIsTakenModEightForegroundKeepsSixteenColours) {
  struct Case {
    uint8_t foreground, background, attribute;
  };
  const std::vector<Case> cases = {{15, 1, 0x1F}, {1, 7, 0x71}, {1, 15, 0x71}, {14, 9, 0x1E}, {8, 0, 0x08}};
  for (const auto& c : cases) {
    con().SetForeground(c.foreground);
    con().SetBackground(c.background);
    con().MoveCursor(1, 1);
    con().PutText("x");
    EXPECT_EQ(rm.AttrAt(1, 1), c.attribute) << int(c.foreground) << "/" << int(c.background);
  }
}

// The window (21,11)-(40,15) puts window cell (5,2) at screen (25,12). Row 16 lies just below the
// window, and no code may touch it.
TEST_F(ConsoleTest, ControlCodesAct) {
  con().SetWindow(21, 11, 40, 15);
  con().MoveCursor(5, 2);
  con().PutText("ab");
  FillRow(16, '#', 0x4E);

  // BEL: the console's own beep, nothing shown, cursor stays.
  con().PutText("\a");
  EXPECT_EQ(rm.beeps, 1);
  EXPECT_EQ(con().CursorColumn(), 7);
  EXPECT_EQ(Cells(12, 25, 26), "ab");
  EXPECT_EQ(rm.CharAt(27, 12), 0);

  // BS: one column back, nothing erased.
  con().PutText("\b");
  EXPECT_EQ(con().CursorColumn(), 6);
  EXPECT_EQ(Cells(12, 25, 26), "ab");

  // LF: one row down in the same column.
  con().PutText("\n");
  EXPECT_EQ(con().CursorColumn(), 6);
  EXPECT_EQ(con().CursorRow(), 3);

  // CR: back to the window's left edge on the same row.
  con().PutText("\r");
  EXPECT_EQ(con().CursorColumn(), 1);
  EXPECT_EQ(con().CursorRow(), 3);

  // BS at the left edge stays there and never goes onto the row above.
  con().PutText("\b\b");
  EXPECT_EQ(con().CursorColumn(), 1);
  EXPECT_EQ(con().CursorRow(), 3);
  EXPECT_EQ(rm.RowText(16), std::string(80, '#'));
}

// Only BEL, BS, LF and CR act. Tab, form feed, escape, 0 and the high codes each take one cell and
// advance one column without beeping.
TEST_F(ConsoleTest, EveryOtherCodeIsShownAsItsGlyph) {
  const std::vector<uint8_t> codes = {0, 1, 6, 9, 11, 12, 14, 26, 27, 31, 127, 128, 0xB3, 255};
  for (uint8_t code : codes) {
    con().MoveCursor(1, 1);
    const char ch = static_cast<char>(code);
    con().PutText(std::string_view(&ch, 1));
    EXPECT_EQ(rm.CharAt(1, 1), code) << int(code);
    EXPECT_EQ(con().CursorColumn(), 2) << int(code);
    EXPECT_EQ(con().CursorRow(), 1) << int(code);
  }
  EXPECT_EQ(rm.beeps, 0);
}

// The window is 10 wide, so twelve characters fill its first row and put A and B on the second,
// which leaves the cursor at column 3.
TEST_F(ConsoleTest, WrapsPastTheRightEdgeOfTheWindow) {
  con().SetWindow(11, 3, 20, 6);
  con().PutText("0123456789AB");
  EXPECT_EQ(Cells(3, 11, 20), "0123456789");
  EXPECT_EQ(Cells(4, 11, 12), "AB");
  EXPECT_EQ(rm.CharAt(21, 3), 0);  // outside the window untouched
  EXPECT_EQ(con().CursorColumn(), 3);
  EXPECT_EQ(con().CursorRow(), 2);
}

// The move to the next row happens as soon as the last cell is written, not when the next
// character comes.
TEST_F(ConsoleTest, FillingTheLastCellMovesToTheNextRowAtOnce) {
  con().SetWindow(1, 1, 80, 3);
  con().MoveCursor(80, 2);
  con().PutText("Z");
  EXPECT_EQ(con().CursorColumn(), 1);
  EXPECT_EQ(con().CursorRow(), 3);
}

// Row r is filled with letter 'a'+r-1. Window cell (9,3) is screen (19,7), so Y fills (20,7) and
// the wrap scrolls window rows 5-7 up by one. Row 5 gets the f's, row 6 gets the g's with XY, and
// row 7 is blanked in white on blue.
TEST_F(ConsoleTest, ScrollMovesOnlyTheWindowAndBlanksTheNewRowInCurrentColours) {
  for (int row = 1; row <= 25; ++row) FillRow(row, static_cast<char>('a' + row - 1), 0x4E);
  con().SetWindow(11, 5, 20, 7);
  con().SetForeground(15);
  con().SetBackground(1);
  con().MoveCursor(9, 3);
  con().PutText("XY");  // Y lands in the last cell, the wrap scrolls

  EXPECT_EQ(Cells(4, 1, 80), std::string(80, 'd'));
  EXPECT_EQ(Cells(5, 11, 20), std::string(10, 'f'));
  EXPECT_EQ(Cells(6, 11, 20), "ggggggggXY");
  EXPECT_EQ(Cells(7, 11, 20), std::string(10, ' '));
  for (int column = 11; column <= 20; ++column) EXPECT_EQ(rm.AttrAt(column, 7), kWhiteOnBlue);
  // Cells beside and below the window are untouched.
  EXPECT_EQ(Cells(5, 1, 10), std::string(10, 'e'));
  EXPECT_EQ(Cells(5, 21, 80), std::string(60, 'e'));
  EXPECT_EQ(Cells(8, 1, 80), std::string(80, 'h'));
  EXPECT_EQ(rm.AttrAt(10, 6), 0x4E);
  EXPECT_EQ(con().CursorColumn(), 1);
  EXPECT_EQ(con().CursorRow(), 3);
}

// y keeps its yellow on blue as it scrolls up. The new bottom row takes the green foreground set
// just before the line feed.
TEST_F(ConsoleTest, ScrolledRowsKeepTheirAttributes) {
  con().SetWindow(1, 1, 80, 2);
  con().MoveCursor(1, 2);
  con().SetForeground(14);
  con().SetBackground(1);
  con().PutText("y");
  con().SetForeground(2);
  con().PutText("\n");
  EXPECT_EQ(rm.CharAt(1, 1), 'y');
  EXPECT_EQ(rm.AttrAt(1, 1), kYellowOnBlue);
  EXPECT_EQ(rm.AttrAt(1, 2), kGreenOnBlue);
}

// The cursor stays in column 7 after the scroll because LF does not return to the left edge.
TEST_F(ConsoleTest, LineFeedOnTheLastRowScrollsAndKeepsTheColumn) {
  con().SetWindow(1, 1, 80, 2);
  con().PutText("top\r\nbottom");
  con().PutText("\n");
  EXPECT_EQ(Cells(1, 1, 6), "bottom");
  EXPECT_EQ(Cells(2, 1, 6), "      ");
  EXPECT_EQ(con().CursorColumn(), 7);
  EXPECT_EQ(con().CursorRow(), 2);
}

// Each bad case follows a good window (11,6)-(30,9) and cursor (2,2), and must leave both
// unchanged; bottom 8 is row 9 counted from 0. The cases cover zero or negative corners, sides
// past column 80 or row 25, and reversed corners.
TEST_F(ConsoleTest, BadWindowsAreIgnored) {
  struct Case {
    int x1, y1, x2, y2;
  };
  const std::vector<Case> bad = {{0, 1, 80, 24}, {1, 0, 80, 24}, {1, 1, 81, 24}, {1, 1, 80, 26},
                                 {10, 5, 9, 6},  {1, 5, 80, 4},  {-3, -3, 0, 0}, {81, 26, 90, 30}};
  for (const auto& c : bad) {
    con().SetWindow(11, 6, 30, 9);
    con().MoveCursor(2, 2);
    con().SetWindow(c.x1, c.y1, c.x2, c.y2);
    EXPECT_EQ(con().CursorColumn(), 2) << c.x1 << "," << c.y1 << "," << c.x2 << "," << c.y2;
    EXPECT_EQ(con().CursorRow(), 2);
    EXPECT_EQ(con().WindowBottom(), 8);
  }
  // A one-cell window is fine, and the cursor goes to its top-left.
  con().SetWindow(80, 25, 80, 25);
  EXPECT_EQ(con().WindowBottom(), 24);
  EXPECT_EQ(rm.cursorColumn, 79);
  EXPECT_EQ(rm.cursorRow, 24);
}

// The home cell is window (1,1), which is screen (5,5) and hardware (4,4). Every cell inside the
// window becomes a blank in the current colours, and every cell outside keeps its '#' in 4Eh.
TEST_F(ConsoleTest, ClearWindowBlanksOnlyTheWindowAndHomesTheCursor) {
  for (int row = 1; row <= 25; ++row) FillRow(row, '#', 0x4E);
  con().SetWindow(5, 5, 75, 20);
  con().SetForeground(15);
  con().SetBackground(1);
  con().MoveCursor(7, 7);
  con().ClearWindow();
  EXPECT_EQ(con().CursorColumn(), 1);
  EXPECT_EQ(con().CursorRow(), 1);
  EXPECT_EQ(rm.cursorColumn, 4);
  EXPECT_EQ(rm.cursorRow, 4);
  for (int row = 1; row <= 25; ++row) {
    for (int column = 1; column <= 80; ++column) {
      const bool inside = row >= 5 && row <= 20 && column >= 5 && column <= 75;
      ASSERT_EQ(rm.CharAt(column, row), inside ? ' ' : '#') << column << "," << row;
      ASSERT_EQ(rm.AttrAt(column, row), inside ? kWhiteOnBlue : 0x4E) << column << "," << row;
    }
  }
}

// The window (10,7)-(70,17) is 61 by 11, so column 62 and row 12 are just outside. (61,11) is its
// bottom-right cell: screen (70,17), hardware (69,16).
TEST_F(ConsoleTest, MoveCursorOutsideTheWindowIsIgnored) {
  con().SetWindow(10, 7, 70, 17);
  con().MoveCursor(4, 3);
  const std::vector<std::pair<int, int>> outside = {{0, 1}, {1, 0}, {62, 1}, {1, 12}, {-1, 5}, {80, 25}};
  for (auto [x, y] : outside) {
    con().MoveCursor(x, y);
    EXPECT_EQ(con().CursorColumn(), 4) << x << "," << y;
    EXPECT_EQ(con().CursorRow(), 3) << x << "," << y;
  }
  con().MoveCursor(61, 11);
  EXPECT_EQ(con().CursorColumn(), 61);
  EXPECT_EQ(con().CursorRow(), 11);
  EXPECT_EQ(rm.cursorColumn, 69);
  EXPECT_EQ(rm.cursorRow, 16);
}

// The width is a minimum: wider numbers are not cut, and a minus sign counts toward it. The row is
// first filled with dots, so the dot right after the text shows nothing more was written.
TEST_F(ConsoleTest, NumbersAreDecimalRightAligned) {
  struct Case {
    long value;
    int width;
    std::string text;
  };
  const std::vector<Case> cases = {{9600, 5, " 9600"}, {0, 5, "    0"}, {57600, 5, "57600"}, {123456, 3, "123456"},
                                   {1, 0, "1"},        {0, 0, "0"},     {-12, 0, "-12"},     {-12, 4, " -12"}};
  for (const auto& c : cases) {
    con().MoveCursor(1, 1);
    con().PutText(std::string(10, '.'));
    con().MoveCursor(1, 1);
    con().PutNumber(c.value, c.width);
    EXPECT_EQ(Cells(1, 1, static_cast<int>(c.text.size()) + 1), c.text + ".") << c.value << "/" << c.width;
  }
}

// The second PutLine starts on the window's last row, so its LF scrolls the window.
TEST_F(ConsoleTest, PutLineEndsWithReturnAndLineFeed) {
  con().SetWindow(1, 1, 80, 2);
  con().MoveCursor(5, 1);
  con().PutLine("ab");
  EXPECT_EQ(Cells(1, 5, 6), "ab");
  EXPECT_EQ(con().CursorColumn(), 1);
  EXPECT_EQ(con().CursorRow(), 2);
  con().PutLine("");
  // The window scrolled: the text went up and out, the new bottom row is blank.
  EXPECT_NE(Cells(1, 5, 6), "ab");
  EXPECT_EQ(Cells(2, 1, 80), std::string(80, ' '));
  EXPECT_EQ(con().CursorRow(), 2);
}

// Each queued word holds a scan code in the high byte and a character in the low byte. An extended
// key reads as 0, and the console takes the whole entry off the queue at that call, keeping its
// scan code for the next read.
TEST_F(ConsoleTest, ExtendedKeyGivesZeroThenItsScanCode) {
  rm.TypeText("a");
  rm.TypeExtended(0x3B);
  rm.keys.push_back(0x1C0D);  // ENTER
  EXPECT_TRUE(con().KeyWaiting());
  EXPECT_EQ(con().ReadKeyCode(), 'a');
  EXPECT_EQ(con().ReadKeyCode(), 0);
  EXPECT_EQ(rm.keys.size(), 1u);  // the scan code came with the first call
  EXPECT_EQ(con().ReadKeyCode(), 0x3B);
  EXPECT_EQ(con().ReadKeyCode(), 13);
  EXPECT_FALSE(con().KeyWaiting());
}

// The scan code kept back makes KeyWaiting true even though rm's queue is already empty.
TEST_F(ConsoleTest, PendingScanCodeCountsAsAWaitingKey) {
  rm.TypeExtended(0x2D);
  EXPECT_EQ(con().ReadKeyCode(), 0);
  EXPECT_TRUE(con().KeyWaiting());
  EXPECT_EQ(con().ReadKeyCode(), 0x2D);
  EXPECT_FALSE(con().KeyWaiting());
}

// A tone is not counted as a beep.
TEST_F(ConsoleTest, ToneUsesTheSpeaker) {
  con().ToneOn(500);
  EXPECT_TRUE(rm.toneOn);
  EXPECT_EQ(rm.toneHz, 500);
  con().ToneOff();
  EXPECT_FALSE(rm.toneOn);
  EXPECT_EQ(rm.beeps, 0);
}

// Direct video starts off.
TEST_F(ConsoleTest, DirectVideoIsRemembered) {
  EXPECT_FALSE(con().DirectVideo());
  con().SetDirectVideo(true);
  EXPECT_TRUE(con().DirectVideo());
}

}  // namespace
}  // namespace korvalin::test
