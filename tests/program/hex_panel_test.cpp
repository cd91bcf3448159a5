/*
 * Checks the debug layout. Entering it clears the terminal rows to white on blue and the panel
 * rows to white on magenta. ShowHexByte writes each byte as two hex digits and a blank at the
 * panel position, then gives the terminal back its cursor and colour. The panel moves to its next
 * row after 27 entries, and it scrolls on its own after four rows. Leaving the layout clears
 * everything above the status row. SetUp fills every row with '#', so any row the layout leaves
 * alone, such as the status row, still shows it.
 */
#include "program/ui/hex_panel.h"

#include <gtest/gtest.h>

#include <string>

#include "screen_fixture.h"
#include "program/setup/hex_text.h"

namespace korvalin::test {
namespace {

class HexPanelTest : public ScreenTest {
 protected:
  void SetUp() override {
    ScreenTest::SetUp();
    // Every row starts as '#' in 0x4E, so a cleared row or a changed attribute can be told from
    // one the layout left alone.
    for (int row = 1; row <= 25; ++row) FillRow(row, '#', 0x4E);
    Term.DebugMode = true;
    EnterDebugLayout();
  }

  // Entry n (from 1) shows the byte n, so every entry can be found again.
  void ShowEntries(int first, int last) {
    for (int n = first; n <= last; ++n) ShowHexByte(static_cast<uint8_t>(n));
  }

  // The 27 entries first..first+26 as one full panel row.
  static std::string PanelRow(int first) {
    std::string row;
    // Each entry takes three columns, so 27 entries would take 81. Cutting at 80 drops the blank
    // after the 27th entry, which fills columns 79 and 80.
    for (int n = first; n < first + 27; ++n) row += HexStr(static_cast<uint32_t>(n), 2) + " ";
    return row.substr(0, 80);
  }
};

TEST_F(HexPanelTest, EnteringClearsBothAreasAndLeavesTheShortTerminalActive) {
  for (int row = 1; row <= 24; ++row) {
    EXPECT_EQ(rm.RowText(row), std::string(80, ' ')) << row;
    const uint8_t attr = row <= 20 ? kWhiteOnBlue : kWhiteOnMagenta;
    for (int column = 1; column <= 80; ++column) ASSERT_EQ(rm.AttrAt(column, row), attr) << column << "," << row;
  }
  EXPECT_EQ(rm.RowText(25), std::string(80, '#'));
  // WindowBottom counts from 0: 19 is row 20, the last terminal row above the four panel rows 21
  // to 24.
  EXPECT_EQ(con().WindowBottom(), 19);
  EXPECT_EQ(con().CursorColumn(), 1);
  EXPECT_EQ(con().CursorRow(), 1);
  EXPECT_EQ(con().Attribute(), kWhiteOnBlue);
  // The panel position is counted from 1 within the panel, so an empty panel is at column 1 of its
  // first row.
  EXPECT_EQ(HexPanelX(), 1);
  EXPECT_EQ(HexPanelY(), 1);
}

TEST_F(HexPanelTest, ByteGoesIntoThePanelAndTheTerminalCursorComesBack) {
  con().SetForeground(14);  // as after received text
  // The cursor sits in the terminal area; after the byte it must come back to column 5, row 3,
  // with the colour reset to white on blue rather than the foreground set here.
  con().MoveCursor(5, 3);
  ShowHexByte(0x0D);
  EXPECT_EQ(Cells(21, 1, 4), "0D  ");
  EXPECT_EQ(rm.AttrAt(1, 21), kWhiteOnMagenta);
  EXPECT_EQ(rm.AttrAt(3, 21), kWhiteOnMagenta);
  EXPECT_EQ(HexPanelX(), 4);
  EXPECT_EQ(HexPanelY(), 1);
  EXPECT_EQ(con().CursorColumn(), 5);
  EXPECT_EQ(con().CursorRow(), 3);
  EXPECT_EQ(con().WindowBottom(), 19);
  EXPECT_EQ(con().Attribute(), kWhiteOnBlue);
  // rm holds the screen cursor counted from 0, so column 4 and row 2 are the console's column 5
  // and row 3.
  EXPECT_EQ(rm.cursorColumn, 4);
  EXPECT_EQ(rm.cursorRow, 2);
  ShowHexByte(0xA7);
  EXPECT_EQ(Cells(21, 1, 7), "0D A7  ");
  // Row 5 stayed blank, so the panel text went only to row 21 and not to the terminal row the
  // cursor was on.
  EXPECT_EQ(rm.RowText(5), std::string(80, ' '));
}

TEST_F(HexPanelTest, TwentyEighthByteStartsTheSecondRowAtColumnOne) {
  // 27 entries fill row 21 up to column 80, and the position moves to column 1 of panel row 2
  // before the 28th byte is shown.
  ShowEntries(1, 27);
  EXPECT_EQ(rm.RowText(21), PanelRow(1));
  EXPECT_EQ(Cells(21, 79, 80), "1B");
  EXPECT_EQ(HexPanelX(), 1);
  EXPECT_EQ(HexPanelY(), 2);
  ShowEntries(28, 28);
  EXPECT_EQ(Cells(22, 1, 4), "1C  ");
  EXPECT_EQ(HexPanelX(), 4);
  EXPECT_EQ(HexPanelY(), 2);
}

TEST_F(HexPanelTest, OneHundredEighthByteScrollsThePanelOnly) {
  // Four panel rows of 27 entries hold 108. After 107 entries row 24 is written only up to column
  // 78, which is why only 78 columns are compared there.
  ShowEntries(1, 107);
  EXPECT_EQ(rm.RowText(21), PanelRow(1));
  EXPECT_EQ(rm.RowText(24).substr(0, 78), PanelRow(82).substr(0, 78));
  // The 108th entry fills columns 79 and 80 of row 24, and then the panel scrolls: rows 21 to 23
  // hold entries 28 to 108, and row 24 is cleared in white on magenta with the position at its
  // column 1.
  ShowEntries(108, 108);
  EXPECT_EQ(rm.RowText(21), PanelRow(28));
  EXPECT_EQ(rm.RowText(22), PanelRow(55));
  EXPECT_EQ(rm.RowText(23), PanelRow(82));
  EXPECT_EQ(Cells(23, 79, 80), "6C");
  EXPECT_EQ(rm.RowText(24), std::string(80, ' '));
  for (int column = 1; column <= 80; ++column) EXPECT_EQ(rm.AttrAt(column, 24), kWhiteOnMagenta);
  EXPECT_EQ(HexPanelX(), 1);
  EXPECT_EQ(HexPanelY(), 4);
  // The terminal rows and the status row did not move.
  EXPECT_EQ(rm.RowText(20), std::string(80, ' '));
  EXPECT_EQ(rm.RowText(25), std::string(80, '#'));

  // The 109th entry starts the cleared bottom row and causes no second scroll.
  ShowEntries(109, 109);
  EXPECT_EQ(Cells(24, 1, 4), "6D  ");
  EXPECT_EQ(rm.RowText(23), PanelRow(82));
}

TEST_F(HexPanelTest, LeavingClearsEverythingAboveTheStatusRow) {
  ShowEntries(1, 5);
  LeaveDebugLayout();
  for (int row = 1; row <= 24; ++row) {
    EXPECT_EQ(rm.RowText(row), std::string(80, ' ')) << row;
    EXPECT_EQ(rm.AttrAt(1, row), kWhiteOnBlue) << row;
  }
  EXPECT_EQ(rm.RowText(25), std::string(80, '#'));
  // WindowBottom 23 means the window is rows 1 to 24 again.
  EXPECT_EQ(con().WindowBottom(), 23);
  EXPECT_EQ(con().Attribute(), kWhiteOnBlue);
  // Five entries leave the position at 5 × 3 + 1 = 16. Leaving the layout does not reset it; only
  // EnterDebugLayout does.
  EXPECT_EQ(HexPanelX(), 16);  // untouched until the panel is entered again
  Term.DebugMode = true;
  EnterDebugLayout();
  EXPECT_EQ(HexPanelX(), 1);
  ShowEntries(1, 1);
  EXPECT_EQ(Cells(21, 1, 3), "01 ");
}

TEST_F(HexPanelTest, PanelSitsAboveTheStatusRowOfATallScreen) {
  // On 43 rows the panel takes rows 39 to 42 above the status row 43, and the window ends at row
  // 38, WindowBottom 37.
  UseRows(43);
  FillRow(43, '#', 0x4E);
  Term.DebugMode = true;
  EnterDebugLayout();
  EXPECT_EQ(con().WindowBottom(), 37);
  ShowEntries(0xFE, 0xFE);
  EXPECT_EQ(Cells(39, 1, 3), "FE ");
  EXPECT_EQ(rm.AttrAt(1, 42), kWhiteOnMagenta);
  EXPECT_EQ(rm.AttrAt(1, 38), kWhiteOnBlue);
  EXPECT_EQ(rm.RowText(43), std::string(80, '#'));
}

}  // namespace
}  // namespace korvalin::test
