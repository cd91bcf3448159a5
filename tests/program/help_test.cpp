/*
 * Checks the help text that HelpLines returns, and how ShowHelp writes it into the terminal
 * window. The HelpTextTest cases look at the text alone: the length of each line, the keys it
 * names, and which keys come only after "Added:". The HelpTest cases open the terminal window on a
 * fixture screen, call ShowHelp, then read rows, attributes and the console cursor back through rm
 * and con(). Row 25 is filled with '#' in attribute 0x4E before each HelpTest case, so any write
 * or scroll that reaches below the window shows up there.
 */
#include "program/ui/help_screen.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "screen_fixture.h"
#include "support/expected_help.h"
#include "program/ui/hex_panel.h"
#include "program/ui/status_line.h"
#include "program/ui/terminal_window.h"

namespace korvalin::test {
namespace {

// Every test compares against this one list; the test below checks that it holds 23 lines.
const std::vector<std::string>& kHelp = HelpLines();

class HelpTest : public ScreenTest {
 protected:
  void SetUp() override {
    ScreenTest::SetUp();
    OpenTerminalWindow();
    // Row 25 sits below the window, so it must still read all '#' after any help output or scroll.
    FillRow(25, '#', 0x4E);
  }
};

// No line reaches column 80, where it would wrap onto a row of its own.
TEST(HelpTextTest, LineLengthsAsPublished) {
  // A 0 is an empty line; the longest line is 79 characters, the seventh, one short of the 80
  // columns that would wrap.
  const std::vector<size_t> lengths = {65, 0,  64, 28, 78, 63, 79, 72, 73, 77, 72, 73,
                                       77, 64, 0,  78, 73, 73, 0,  75, 0,  78, 78};
  ASSERT_EQ(kHelp.size(), lengths.size());
  for (size_t i = 0; i < kHelp.size(); ++i) EXPECT_EQ(kHelp[i].size(), lengths[i]) << "line " << i + 1;
}

// Every key bound to a command is named; F2 gives 115200; the additions come after "Added:".
TEST(HelpTextTest, NamesEveryKeyAndTheAdditionsApart) {
  std::string text;
  // Joining the lines with newlines lets a key name be found anywhere in the text, and lets its
  // position be compared with the position of "Added:".
  for (const std::string& line : kHelp) text += line + "\n";
  for (const char* key : {"F2 -----------> 115200", "F3 ", "F4 ", "F5 ", "F6 ", "F7 ", "F8 ", "F9 ", "F10 ",
                          "Alt+B", "Alt+I", "Alt+7,8", "Alt+1,2", "Alt+C", "Alt+D", "Alt+U", "Alt+X"}) {
    EXPECT_NE(text.find(key), std::string::npos) << key;
  }
  const size_t added = text.find("Added:");
  ASSERT_NE(added, std::string::npos);
  for (const char* key : {"Alt+F", "Alt+K", "Alt+H", "Alt+T", "Alt+R"}) {
    // Each added key must be found at a later position than "Added:", so it cannot appear among
    // the original keys above it.
    EXPECT_GT(text.find(key), added) << key << " is an addition";
  }
  EXPECT_EQ(text.find(" 1200 bits"), std::string::npos) << "F2 is not 1200";
}

// 23 lines written from row 1, each ending in a new line, leave the cursor at column 1 of row 24,
// the last window row, so nothing scrolls.
TEST_F(HelpTest, FillsRowsOneTo23OfA24RowWindowWithoutScrolling) {
  ShowHelp();
  for (size_t i = 0; i < kHelp.size(); ++i) {
    EXPECT_EQ(rm.RowText(static_cast<int>(i) + 1), Padded(kHelp[i])) << "row " << i + 1;
  }
  EXPECT_EQ(con().CursorColumn(), 1);
  EXPECT_EQ(con().CursorRow(), 24);
  EXPECT_EQ(rm.RowText(25), std::string(80, '#'));
}

TEST_F(HelpTest, WritesOnlyWhereTheLinesHaveCharacters) {
  // Rows prefilled with 'x' show exactly which cells ShowHelp wrote: each row keeps its 'x' past
  // the end of its line.
  for (int row = 1; row <= 24; ++row) FillRow(row, 'x', 0x4E);
  ShowHelp();
  for (size_t i = 0; i < kHelp.size(); ++i) {
    std::string expected = kHelp[i] + std::string(80 - kHelp[i].size(), 'x');
    EXPECT_EQ(rm.RowText(static_cast<int>(i) + 1), expected) << "row " << i + 1;
  }
  // Trailing blanks are written in the current colours.
  EXPECT_EQ(rm.AttrAt(73, 12), kWhiteOnBlue);
  // Row 12 holds the twelfth line, 73 characters long, so column 74 is the first cell not written
  // and keeps the fill attribute 0x4E.
  EXPECT_EQ(rm.AttrAt(74, 12), 0x4E);
}

TEST_F(HelpTest, ComesOutInTheCurrentColours) {
  struct Case {
    const char* after;
    uint8_t attr;
  };
  // Each case leaves the console in a different colour first: after received text, after a typed
  // echo, or after the status line is drawn. The help must come out in that colour.
  for (const Case& c : std::vector<Case>{{"received", kYellowOnBlue}, {"typed", kGreenOnBlue}, {"status", kWhiteOnBlue}}) {
    // The screen and the window are reset for each case so that one case's colour cannot carry
    // into the next.
    UseRows(25);
    OpenTerminalWindow();
    const std::string after = c.after;
    if (after == "received") {
      AppendReceived('r');
      DrainReceived();
    } else if (after == "typed") {
      EchoTyped('t');
    } else {
      EchoTyped('t');
      DrawStatusLine();
    }
    con().MoveCursor(1, 1);
    ShowHelp();
    EXPECT_EQ(rm.AttrAt(10, 1), c.attr) << c.after;
    EXPECT_EQ(rm.AttrAt(1, 16), c.attr) << c.after;
  }
}

// From row 3 the 23 lines need two rows more than the window has: the two rows above go.
TEST_F(HelpTest, LowerStartScrollsTheWindowAsNeeded) {
  con().MoveCursor(1, 1);
  con().PutText("GONE");
  con().MoveCursor(1, 2);
  con().PutText("GONE");
  con().MoveCursor(1, 3);
  ShowHelp();
  for (size_t i = 0; i < kHelp.size(); ++i) {
    // After two rows scroll off, the first help line sits on row 1, so both "GONE" rows are gone.
    EXPECT_EQ(rm.RowText(static_cast<int>(i) + 1), Padded(kHelp[i])) << "row " << i + 1;
  }
  EXPECT_EQ(con().CursorRow(), 24);
  EXPECT_EQ(rm.RowText(25), std::string(80, '#'));
}

// With the hex panel the window is rows 1 to 20. The 23 lines plus the final new line need 24
// rows, so four lines scroll off: row r shows line r + 4, and row 20 is the empty row that holds
// the cursor.
TEST_F(HelpTest, DebugLayoutLosesTheFirstFourLines) {
  Term.DebugMode = true;
  EnterDebugLayout();
  ShowHexByte(0x41);
  ShowHelp();
  for (int row = 1; row <= 19; ++row) {
    EXPECT_EQ(rm.RowText(row), Padded(kHelp[static_cast<size_t>(row) + 3])) << "row " << row;
  }
  EXPECT_EQ(rm.RowText(20), std::string(80, ' '));
  EXPECT_EQ(con().CursorColumn(), 1);
  EXPECT_EQ(con().CursorRow(), 20);
  // The panel row 21 still holds the byte shown before ShowHelp, so the scroll stayed inside the
  // window.
  EXPECT_EQ(Cells(21, 1, 3), "41 ");  // the panel did not move
  EXPECT_EQ(rm.RowText(25), std::string(80, '#'));
}

TEST_F(HelpTest, TwiceGivesTwoCopies) {
  // A 50-row screen has room for both copies: the first takes rows 1 to 23, the second rows 24 to
  // 46, and the cursor ends on row 47.
  UseRows(50);
  OpenTerminalWindow();
  ShowHelp();
  ShowHelp();
  for (size_t i = 0; i < kHelp.size(); ++i) {
    EXPECT_EQ(rm.RowText(static_cast<int>(i) + 1), Padded(kHelp[i]));
    EXPECT_EQ(rm.RowText(static_cast<int>(i) + 24), Padded(kHelp[i]));
  }
  EXPECT_EQ(con().CursorRow(), 47);
}

}  // namespace
}  // namespace korvalin::test
