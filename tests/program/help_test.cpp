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

const std::vector<std::string>& kHelp = HelpLines();

class HelpTest : public ScreenTest {
 protected:
  void SetUp() override {
    ScreenTest::SetUp();
    OpenTerminalWindow();
    FillRow(25, '#', 0x4E);
  }
};

TEST(HelpTextTest, LineLengthsAsPublished) {
  const std::vector<size_t> lengths = {65, 0, 64, 28, 78, 63, 79, 72, 73, 77, 73, 73, 73, 0, 78, 0, 73, 0, 73, 0, 75, 0};
  ASSERT_EQ(kHelp.size(), lengths.size());
  for (size_t i = 0; i < kHelp.size(); ++i) EXPECT_EQ(kHelp[i].size(), lengths[i]) << "line " << i + 1;
}

TEST_F(HelpTest, FillsRowsOneTo22OfA24RowWindowWithoutScrolling) {
  ShowHelp();
  for (size_t i = 0; i < kHelp.size(); ++i) {
    EXPECT_EQ(rm.RowText(static_cast<int>(i) + 1), Padded(kHelp[i])) << "row " << i + 1;
  }
  EXPECT_EQ(con().CursorColumn(), 1);
  EXPECT_EQ(con().CursorRow(), 23);
  EXPECT_EQ(rm.RowText(25), std::string(80, '#'));
}

TEST_F(HelpTest, WritesOnlyWhereTheLinesHaveCharacters) {
  for (int row = 1; row <= 24; ++row) FillRow(row, 'x', 0x4E);
  ShowHelp();
  for (size_t i = 0; i < kHelp.size(); ++i) {
    std::string expected = kHelp[i] + std::string(80 - kHelp[i].size(), 'x');
    EXPECT_EQ(rm.RowText(static_cast<int>(i) + 1), expected) << "row " << i + 1;
  }
  // Trailing blanks are written in the current colours.
  EXPECT_EQ(rm.AttrAt(73, 11), kWhiteOnBlue);
  EXPECT_EQ(rm.AttrAt(74, 11), 0x4E);
}

TEST_F(HelpTest, ComesOutInTheCurrentColours) {
  struct Case {
    const char* after;
    uint8_t attr;
  };
  for (const Case& c : std::vector<Case>{{"received", kYellowOnBlue}, {"typed", kGreenOnBlue}, {"status", kWhiteOnBlue}}) {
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
    con().MoveCursor(1, 2);
    ShowHelp();
    EXPECT_EQ(rm.AttrAt(10, 2), c.attr) << c.after;
    EXPECT_EQ(rm.AttrAt(1, 16), c.attr) << c.after;
  }
}

TEST_F(HelpTest, LowerStartScrollsTheWindowAsNeeded) {
  con().MoveCursor(1, 4);
  con().PutText("MARK");
  con().MoveCursor(1, 5);
  ShowHelp();
  EXPECT_EQ(Cells(1, 1, 4), "MARK");
  for (size_t i = 0; i < kHelp.size(); ++i) {
    EXPECT_EQ(rm.RowText(static_cast<int>(i) + 2), Padded(kHelp[i])) << "row " << i + 2;
  }
  EXPECT_EQ(con().CursorRow(), 24);
  EXPECT_EQ(rm.RowText(25), std::string(80, '#'));
}

TEST_F(HelpTest, DebugLayoutLosesTheFirstThreeLines) {
  Term.DebugMode = true;
  EnterDebugLayout();
  ShowHexByte(0x41);
  ShowHelp();
  for (int row = 1; row <= 19; ++row) {
    EXPECT_EQ(rm.RowText(row), Padded(kHelp[static_cast<size_t>(row) + 2])) << "row " << row;
  }
  EXPECT_EQ(rm.RowText(20), std::string(80, ' '));
  EXPECT_EQ(con().CursorColumn(), 1);
  EXPECT_EQ(con().CursorRow(), 20);
  EXPECT_EQ(Cells(21, 1, 3), "41 ");  // the panel did not move
  EXPECT_EQ(rm.RowText(25), std::string(80, '#'));
}

TEST_F(HelpTest, TwiceGivesTwoCopies) {
  UseRows(50);
  OpenTerminalWindow();
  ShowHelp();
  ShowHelp();
  for (size_t i = 0; i < kHelp.size(); ++i) {
    EXPECT_EQ(rm.RowText(static_cast<int>(i) + 1), Padded(kHelp[i]));
    EXPECT_EQ(rm.RowText(static_cast<int>(i) + 23), Padded(kHelp[i]));
  }
  EXPECT_EQ(con().CursorRow(), 45);
}

}  // namespace
}  // namespace korvalin::test
