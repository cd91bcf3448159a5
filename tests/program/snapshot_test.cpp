/*
 * Tests SaveScreen and RestoreScreen on the ScreenTest fixture. Each test paints the video buffer
 * with row-dependent characters and attributes, saves it, then scribbles over it and moves the
 * cursor or window before restoring. It then checks the cells, the highest video offset peeked or
 * poked, and the console's cursor, window and attribute. The highest offsets show how much one
 * snapshot copies: 4000 bytes for 25 rows (25 × 80 × 2) and 8000 for 50 rows or more.
 */
#include "program/ui/screen_snapshot.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "screen_fixture.h"

namespace korvalin::test {
namespace {

class SnapshotTest : public ScreenTest {
 protected:
  // Every cell gets a character and attribute that depend on its place.
  void Paint(int rows) {
    // Row n gets letter 'A' + (n-1) % 26 and attribute n, so row 27 repeats 'A', but within 50
    // rows every row's attribute is distinct.
    for (int row = 1; row <= rows && row <= 50; ++row) {
      FillRow(row, static_cast<char>('A' + (row - 1) % 26), static_cast<uint8_t>(row));
    }
  }

  // Dots overwrite the painted rows directly in video memory, so a row the restore misses still
  // shows dots.
  void Scribble(int rows) {
    for (int row = 1; row <= rows && row <= 50; ++row) FillRow(row, '.', 0x70);
  }

  void ExpectPainted(int rows) {
    // Only column 80's attribute is checked, the cell a restore cut short would reach last.
    for (int row = 1; row <= rows; ++row) {
      ASSERT_EQ(rm.RowText(row), std::string(80, static_cast<char>('A' + (row - 1) % 26))) << row;
      ASSERT_EQ(rm.AttrAt(80, row), row) << row;
    }
  }
};

TEST_F(SnapshotTest, TwentyFiveRowsComeBackWithTheirColours) {
  OpenTerminalWindow();
  Paint(50);
  con().MoveCursor(7, 3);
  SaveScreen();
  // 25 rows × 160 bytes gives offsets 0..3999, so the save reads exactly the 25-row screen.
  EXPECT_EQ(rm.highestPeek, 4000 - 1);

  Scribble(50);
  con().SetWindow(10, 7, 70, 17);
  con().MoveCursor(20, 5);
  con().SetWindow(1, 1, 80, 24);
  con().SetForeground(15);
  con().SetBackground(1);
  // Opening the terminal window poked the screen, so the mark is reset to count only the restore's
  // writes.
  rm.highestPoke = -1;
  RestoreScreen();
  EXPECT_EQ(rm.highestPoke, 4000 - 1);
  ExpectPainted(25);
  // Row 26 was painted and scribbled but lies past a 25-row screen, so the restore leaves its
  // dots.
  EXPECT_EQ(rm.RowText(26), std::string(80, '.'));  // below the screen: not part of it
  EXPECT_EQ(con().CursorColumn(), 7);
  EXPECT_EQ(con().CursorRow(), 3);
  // The machine cursor is 0-based, so console (7,3) in a window at (1,1) lands at (6,2).
  EXPECT_EQ(rm.cursorColumn, 6);
  EXPECT_EQ(rm.cursorRow, 2);
  EXPECT_EQ(con().Attribute(), kWhiteOnBlue);
  // WindowBottom is 0-based here: the window set to row 24 reports 23, so the restore kept the
  // window set after the save.
  EXPECT_EQ(con().WindowBottom(), 23);
}

TEST_F(SnapshotTest, FiftyRowsUseTheWholeBuffer) {
  UseRows(50);
  OpenTerminalWindow();
  Paint(50);
  SaveScreen();
  // 50 rows × 160 bytes gives a last offset of 7999.
  EXPECT_EQ(rm.highestPeek, 8000 - 1);
  Scribble(50);
  RestoreScreen();
  EXPECT_EQ(rm.highestPoke, 8000 - 1);
  ExpectPainted(50);
}

// On a 60-row screen the snapshot still stops at 8000 bytes, so only rows 1..50 are saved and
// restored.
TEST_F(SnapshotTest, TallerScreenKeepsOnlyItsFirstFiftyRows) {
  UseRows(60);
  Paint(50);
  SaveScreen();
  EXPECT_EQ(rm.highestPeek, 8000 - 1);
  Scribble(50);
  rm.highestPoke = -1;
  RestoreScreen();
  EXPECT_EQ(rm.highestPoke, 8000 - 1);
  ExpectPainted(50);
}

TEST_F(SnapshotTest, NeitherChangesTheWindowOrColours) {
  con().SetWindow(10, 7, 70, 17);
  con().SetForeground(7);
  con().SetBackground(0);
  con().MoveCursor(4, 2);
  SaveScreen();
  // The window spanning rows 7..17 reports bottom 16.
  EXPECT_EQ(con().WindowBottom(), 16);
  EXPECT_EQ(con().Attribute(), kGreyOnBlack);
  EXPECT_EQ(con().CursorColumn(), 4);
  RestoreScreen();
  EXPECT_EQ(con().WindowBottom(), 16);
  EXPECT_EQ(con().Attribute(), kGreyOnBlack);
  EXPECT_EQ(con().CursorColumn(), 4);
  EXPECT_EQ(con().CursorRow(), 2);
}

// The saved cursor (4,2) is relative to the window at save time, but restore applies it in the
// window current at restore time. With that window at (1,1), the 0-based machine cursor is (3,1),
// not the absolute (12,7).
TEST_F(SnapshotTest, CursorIsPutBackRelativeToTheWindowAtRestore) {
  con().SetWindow(10, 7, 70, 17);
  con().MoveCursor(4, 2);
  SaveScreen();
  con().SetWindow(1, 1, 80, 24);
  RestoreScreen();
  EXPECT_EQ(rm.cursorColumn, 3);
  EXPECT_EQ(rm.cursorRow, 1);
}

TEST_F(SnapshotTest, NewSaveReplacesTheOldOne) {
  OpenTerminalWindow();
  Paint(25);
  SaveScreen();
  Scribble(25);
  con().MoveCursor(2, 2);
  SaveScreen();
  Paint(25);
  con().MoveCursor(9, 9);
  RestoreScreen();
  // The second save, taken over the dots with the cursor at (2,2), replaced the first, painted
  // one.
  EXPECT_EQ(rm.RowText(1), std::string(80, '.'));
  EXPECT_EQ(rm.RowText(25), std::string(80, '.'));
  EXPECT_EQ(con().CursorColumn(), 2);
  EXPECT_EQ(con().CursorRow(), 2);
}

}  // namespace
}  // namespace korvalin::test
