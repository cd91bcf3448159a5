/*
 * Tests DrainReceived and EchoTyped. Receive appends bytes with AppendReceived and sets RxPending.
 * DrainReceived empties the buffer under PushFlags/Cli/PopFlags, then draws the bytes in yellow on
 * blue with the interrupt flag back. EchoTyped draws typed keys in green. CR, LF, BS and BEL get
 * their own handling, and other bytes show as glyphs. Row 25 is filled with '#' so tests can show
 * that drawing and scrolling keep to rows 1..24.
 */
#include "program/ui/terminal_window.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "screen_fixture.h"
#include "program/ui/hex_panel.h"

namespace korvalin::test {
namespace {

class TerminalWindowTest : public ScreenTest {
 protected:
  void SetUp() override {
    ScreenTest::SetUp();
    OpenTerminalWindow();
    FillRow(25, '#', 0x4E);
  }

  void Receive(const std::string& bytes) {
    for (unsigned char b : bytes) AppendReceived(b);
    Term.RxPending = true;
  }

  void Drain(const std::string& bytes) {
    Receive(bytes);
    DrainReceived();
  }

  // Only flag operations are kept, so the expected sequence ignores port and video traffic.
  std::vector<Access> FlagAccesses() const {
    std::vector<Access> out;
    for (const auto& a : rm.accesses) {
      if (a.kind == Access::Cli || a.kind == Access::Sti || a.kind == Access::PushFlags ||
          a.kind == Access::PopFlags) {
        out.push_back(a);
      }
    }
    return out;
  }
};

TEST_F(TerminalWindowTest, ReceivedBytesAppearInYellowAndTheBufferIsTakenMasked) {
  Drain("Hi!");
  EXPECT_EQ(Cells(1, 1, 4), "Hi! ");
  for (int column = 1; column <= 3; ++column) EXPECT_EQ(rm.AttrAt(column, 1), kYellowOnBlue);
  EXPECT_FALSE(Term.RxPending);
  EXPECT_EQ(Term.RxCount, 0);
  // The buffer is taken with exactly one push, one Cli and one pop, and no Sti.
  const std::vector<Access> expected = {{Access::PushFlags}, {Access::Cli}, {Access::PopFlags}};
  EXPECT_EQ(FlagAccesses(), expected);
  EXPECT_TRUE(rm.interruptFlag);
  EXPECT_EQ(con().CursorColumn(), 4);
  EXPECT_EQ(con().Attribute(), kYellowOnBlue);  // not set back
}

TEST_F(TerminalWindowTest, MaskedCopyPutsBackAClearInterruptFlag) {
  // PopFlags restores the flag as it was, so a clear flag stays clear.
  rm.interruptFlag = false;
  Drain("x");
  EXPECT_FALSE(rm.interruptFlag);
}

TEST_F(TerminalWindowTest, BufferIsEmptyWhileTheBytesAreShown) {
  int countSeenWhileDrawing = -1;
  // The first screen write sees RxCount 0, so the buffer was emptied before drawing began.
  rm.onPoke = [&](uint16_t, uint8_t) {
    if (countSeenWhileDrawing < 0) countSeenWhileDrawing = Term.RxCount;
    EXPECT_TRUE(rm.interruptFlag);  // the screen is never written with interrupts masked
  };
  Drain("abc");
  EXPECT_EQ(countSeenWhileDrawing, 0);
}

// An empty drain still clears RxPending.
TEST_F(TerminalWindowTest, EmptyDrainWritesNothing) {
  rm.pokes = 0;
  Term.RxPending = true;
  DrainReceived();
  EXPECT_EQ(rm.pokes, 0);
  EXPECT_FALSE(Term.RxPending);
  EXPECT_FALSE(rm.toneOn);
}

TEST_F(TerminalWindowTest, FullBufferIsShownInOrder) {
  std::string bytes;
  // 255 bytes, taken here as a full buffer, fill three 80-column rows and 15 cells of row 4.
  for (int i = 0; i < 255; ++i) bytes += static_cast<char>('A' + i % 26);
  Drain(bytes);
  EXPECT_EQ(rm.RowText(1), bytes.substr(0, 80));
  EXPECT_EQ(rm.RowText(2), bytes.substr(80, 80));
  EXPECT_EQ(rm.RowText(3), bytes.substr(160, 80));
  EXPECT_EQ(Cells(4, 1, 15), bytes.substr(240, 15));
}

TEST_F(TerminalWindowTest, LineEndings) {
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<std::string> rows;  // rows 1.. of the window, trimmed to 10 columns
    int column, row;
  };
  // CR moves to a new line, so CR LF moves down twice, while LF alone keeps the column: "ab\ncd"
  // puts cd at column 3.
  const std::vector<Case> cases = {
      {"CR LF leaves a blank row", "ab\r\ncd", {"ab", "", "cd"}, 3, 3},
      {"LF alone keeps the column", "ab\ncd", {"ab", "  cd"}, 5, 2},
      {"CR alone starts a new line", "ab\rcd", {"ab", "cd"}, 3, 2},
      {"backspace blanks the character before", "abc\bX", {"abX"}, 4, 1},
      {"backspace at the left edge blanks column one", "ab\r\b", {"ab", ""}, 1, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UseRows(25);
    OpenTerminalWindow();
    // Rows 1..4 are blanked again after each case's UseRows.
    for (int row = 1; row <= 4; ++row) FillRow(row, ' ', kWhiteOnBlue);
    Drain(c.bytes);
    for (size_t i = 0; i < c.rows.size(); ++i) {
      std::string expected = c.rows[i];
      expected.resize(10, ' ');
      EXPECT_EQ(Cells(static_cast<int>(i) + 1, 1, 10), expected) << "row " << i + 1;
    }
    EXPECT_EQ(con().CursorColumn(), c.column);
    EXPECT_EQ(con().CursorRow(), c.row);
  }
}

TEST_F(TerminalWindowTest, BackspaceAtTheLeftEdgeBlanksWhatIsThere) {
  FillRow(3, 'Q', kWhiteOnBlue);
  con().MoveCursor(1, 3);
  // Backspace at column 1 blanks that cell and stays there, without beeping.
  Drain("\b");
  EXPECT_EQ(rm.CharAt(1, 3), ' ');
  EXPECT_EQ(rm.CharAt(2, 3), 'Q');
  EXPECT_EQ(con().CursorColumn(), 1);
  EXPECT_EQ(con().CursorRow(), 3);
  EXPECT_EQ(rm.beeps, 0);
}

TEST_F(TerminalWindowTest, BackspaceAndReturnKeepTheCurrentColours) {
  Drain("ab");
  // The echo switches the current colour to green; BS and CR then keep it rather than restoring
  // yellow.
  EchoTyped('c');  // green now
  Drain("\b");
  EXPECT_EQ(rm.AttrAt(3, 1), kGreenOnBlue);
  EXPECT_EQ(con().Attribute(), kGreenOnBlue);
  Drain("\r");
  EXPECT_EQ(con().Attribute(), kGreenOnBlue);
}

TEST_F(TerminalWindowTest, BellStartsTheToneAndWritesNothing) {
  Drain("a");
  // A nonzero counter shows that a BEL resets it to 0.
  Term.BeepCounter = 1234;
  rm.pokes = 0;
  Drain("\a");
  EXPECT_EQ(rm.pokes, 0);
  EXPECT_TRUE(rm.toneOn);
  EXPECT_EQ(rm.toneHz, 500);
  EXPECT_TRUE(Term.BeepActive);
  EXPECT_EQ(Term.BeepCounter, 0);
  EXPECT_EQ(rm.beeps, 0);
  EXPECT_EQ(con().CursorColumn(), 2);
}

TEST_F(TerminalWindowTest, OtherControlCodesAreShownAsGlyphs) {
  // The length is given explicitly so the leading NUL byte is kept.
  const std::string codes("\x00\x01\x06\x09\x0B\x0C\x0E\x1B\x1F\x7F\x80\xFF", 12);
  Drain(codes);
  EXPECT_EQ(Cells(1, 1, 12), codes);
  for (int column = 1; column <= 12; ++column) EXPECT_EQ(rm.AttrAt(column, 1), kYellowOnBlue);
  EXPECT_EQ(rm.beeps, 0);
}

TEST_F(TerminalWindowTest, TextPastColumn80WrapsAndOnlyTheTerminalWindowScrolls) {
  FillRow(1, 'T', kWhiteOnBlue);
  // Column 80 of row 24 is the window's last cell. 'B' wraps and scrolls the window up, moving 'A'
  // to row 23.
  con().MoveCursor(80, 24);
  Drain("AB");
  EXPECT_EQ(rm.CharAt(80, 23), 'A');
  EXPECT_EQ(rm.CharAt(1, 24), 'B');
  EXPECT_EQ(rm.RowText(1), std::string(80, ' '));  // the T row scrolled away
  EXPECT_EQ(rm.RowText(25), std::string(80, '#'));
}

TEST_F(TerminalWindowTest, DebugModeShowsEachByteInHexBeforeTheText) {
  Term.DebugMode = true;
  EnterDebugLayout();
  std::vector<char> order;  // 'p' for a panel poke, 't' for a terminal poke
  rm.onPoke = [&](uint16_t offset, uint8_t) {
    // Offsets from 20 × 160 = 3200 on are rows 21 and below, the hex panel.
    const char where = offset >= 20 * 160 ? 'p' : 't';
    if (order.empty() || order.back() != where) order.push_back(where);
  };
  Drain("A\r\aB");
  EXPECT_EQ(Cells(21, 1, 13), "41 0D 07 42  ");
  EXPECT_EQ(rm.CharAt(1, 1), 'A');
  EXPECT_EQ(rm.CharAt(1, 2), 'B');
  EXPECT_EQ(rm.AttrAt(1, 2), kYellowOnBlue);
  // Runs of pokes are collapsed. 41 then A, then 0D, 07 and 42 in the panel, then B: CR and BEL
  // add no terminal pokes.
  EXPECT_EQ(order, (std::vector<char>{'p', 't', 'p', 't'}));  // CR and BEL write only in the panel
  EXPECT_EQ(con().WindowBottom(), 19);
  EXPECT_TRUE(Term.BeepActive);
}

TEST_F(TerminalWindowTest, EchoIsGreen) {
  EchoTyped('a');
  EchoTyped(0x1B);
  EXPECT_EQ(Cells(1, 1, 2), "a\x1B");
  EXPECT_EQ(rm.AttrAt(1, 1), kGreenOnBlue);
  EXPECT_EQ(rm.AttrAt(2, 1), kGreenOnBlue);
  EXPECT_EQ(con().Attribute(), kGreenOnBlue);
}

TEST_F(TerminalWindowTest, EchoedControlKeys) {
  Drain("xy");  // yellow
  // An echoed CR moves to row 2, column 1 without changing the yellow left by the drain.
  EchoTyped(13);
  EXPECT_EQ(con().CursorColumn(), 1);
  EXPECT_EQ(con().CursorRow(), 2);
  EXPECT_EQ(con().Attribute(), kYellowOnBlue);

  EchoTyped('p');
  EchoTyped('q');
  EchoTyped(8);
  EXPECT_EQ(Cells(2, 1, 2), "p ");
  EXPECT_EQ(con().CursorColumn(), 2);

  // An echoed LF moves down one row and keeps column 2.
  EchoTyped(10);
  EXPECT_EQ(con().CursorColumn(), 2);
  EXPECT_EQ(con().CursorRow(), 3);

  // Ctrl+G: the console's short beep, no 500 Hz tone, nothing shown.
  rm.pokes = 0;
  EchoTyped(7);
  EXPECT_EQ(rm.beeps, 1);
  EXPECT_FALSE(rm.toneOn);
  EXPECT_FALSE(Term.BeepActive);
  EXPECT_EQ(rm.pokes, 0);
  EXPECT_EQ(con().CursorColumn(), 2);
}

}  // namespace
}  // namespace korvalin::test
