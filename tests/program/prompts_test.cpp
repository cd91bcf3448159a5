/*
 * Tests the setup prompts (base address, interrupt line, frame and hex bytes) by queuing keys,
 * calling the prompt, and checking the value it returns, the beeps, and copies of the screen taken
 * while keys are being read. PromptTest installs a `beforeKey` hook that copies the screen before
 * the first key read and again before the last one. The tests compare those copies with the
 * expected prompt text, colours and echo, and then check the screen the prompt leaves behind. Each
 * looped case calls StartOver, which resets the screen and queues that case's keys.
 */
#include "program/setup/prompts.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "screen_fixture.h"

namespace korvalin::test {
namespace {

class PromptTest : public ScreenTest {
 protected:
  void SetUp() override {
    ScreenTest::SetUp();
    OpenTerminalWindow();
    FillRow(25, '#', 0x4E);  // stands in for the status line
    // The hook runs before each key is taken. With one key left it copies the screen into
    // seenAtLastKey, so the echo of every earlier key is visible there. seenAtFirstKey is filled
    // only while it is still empty.
    rm.beforeKey = [this] {
      if (rm.keys.size() == 1) seenAtLastKey = Screen();
      if (seenAtFirstKey.empty()) seenAtFirstKey = Screen();
    };
  }

  // Index 0 holds row 1. The tests therefore read screen row N at index N-1.
  std::vector<std::string> Screen() const {
    std::vector<std::string> rows;
    for (int row = 1; row <= Term.ScreenRows; ++row) rows.push_back(rm.RowText(row));
    return rows;
  }

  // The cells where the typed digits are echoed on a 25-row screen: row 12 from column 11.
  std::string EchoAtLastKey() const { return seenAtLastKey.at(11).substr(10, 5); }

  void ExpectLeftClearedInGreyOnBlack() {
    for (int row = 1; row <= Term.ScreenRows - 1; ++row) {
      ASSERT_EQ(rm.RowText(row), std::string(80, ' ')) << row;
      for (int column = 1; column <= 80; ++column) ASSERT_EQ(rm.AttrAt(column, row), kGreyOnBlack);
    }
    EXPECT_EQ(rm.RowText(Term.ScreenRows), std::string(80, '#'));
    EXPECT_EQ(con().WindowBottom(), Term.ScreenRows - 2);
    EXPECT_EQ(con().CursorColumn(), 1);
    EXPECT_EQ(con().CursorRow(), 1);
    EXPECT_EQ(con().Attribute(), kGreyOnBlack);
  }

  // A fresh 25-row screen: the terminal window, a stand-in status line, and keys waiting.
  void StartOver(const std::vector<uint16_t>& keys) {
    UseRows(25);
    OpenTerminalWindow();
    FillRow(25, '#', 0x4E);
    // Only seenAtLastKey is cleared here. seenAtFirstKey keeps the screen from the first prompt a
    // test ran, so looped cases must not rely on it.
    seenAtLastKey.clear();
    Type(keys);
  }

  std::vector<std::string> seenAtFirstKey;
  std::vector<std::string> seenAtLastKey;
};

// A valid entry is typed so that the prompt returns. The rows are then checked from the copy taken
// before the first key.
TEST_F(PromptTest, BaseAddressScreenLayout) {
  Type(Keys("3F8\r"));
  EXPECT_EQ(AskBaseAddress(0x300), 0x3F8);
  const auto& s = seenAtFirstKey;
  ASSERT_EQ(s.size(), 25u);
  EXPECT_EQ(s[0].substr(0, 18), "Korvalin v. 5.00  ");
  EXPECT_NE(s[0][18], ' ');  // a maker's notice follows the two blanks
  EXPECT_EQ(s[1], std::string(80, ' '));
  EXPECT_EQ(s[9], Padded("         Please enter the Base Address for your card (in hex) between"));
  EXPECT_EQ(s[10], Padded("         0000H and FFFFH, or press ENTER for 300."));
  EXPECT_EQ(s[11], Padded("         >"));
  EXPECT_EQ(s[24], std::string(80, '#'));
  // The field waits just after the ">".
  EXPECT_EQ(EchoAtLastKey(), "3F8  ");
  ExpectLeftClearedInGreyOnBlack();
}

TEST_F(PromptTest, BaseAddressColoursAndBox) {
  int cursorColumn = -1;
  int cursorRow = -1;
  // The guard on cursorColumn makes the checks run only at the first key read, when the box is
  // fully drawn. Rows 5..20 and columns 5..75 must be white on blue, and everything else above the
  // status row grey on black.
  rm.beforeKey = [&] {
    if (cursorColumn >= 0) return;
    cursorColumn = rm.cursorColumn;
    cursorRow = rm.cursorRow;
    for (int row = 1; row <= 24; ++row) {
      for (int column = 1; column <= 80; ++column) {
        const bool box = row >= 5 && row <= 20 && column >= 5 && column <= 75;
        ASSERT_EQ(rm.AttrAt(column, row), box ? kWhiteOnBlue : kGreyOnBlack) << column << "," << row;
      }
    }
    EXPECT_EQ(rm.AttrAt(1, 25), 0x4E);
  };
  // Esc alone is enough to end the prompt after the first check.
  Type(Keys("\x1b"));
  AskBaseAddress(0x300);
  EXPECT_EQ(cursorColumn, 10);  // 0-based: column 11, row 12
  EXPECT_EQ(cursorRow, 11);
}

// On a 50-row screen the box ends at row 45, five rows above the bottom, just as it ends at row 20
// on a 25-row screen.
TEST_F(PromptTest, BaseAddressBoxFollowsTheScreenHeight) {
  UseRows(50);
  OpenTerminalWindow();
  FillRow(50, '#', 0x4E);
  bool checked = false;
  rm.beforeKey = [&] {
    checked = true;
    EXPECT_EQ(rm.AttrAt(5, 45), kWhiteOnBlue);
    EXPECT_EQ(rm.AttrAt(5, 46), kGreyOnBlack);
  };
  Type(Keys("\r"));
  EXPECT_EQ(AskBaseAddress(0x2F8), 0x2F8);
  EXPECT_TRUE(checked);
  ExpectLeftClearedInGreyOnBlack();
}

// One base-address case: the default passed in, the keys typed, the expected result, and the
// expected echo.
struct FieldCase {
  const char* name;
  uint16_t defaultAddress;
  std::vector<uint16_t> keys;
  uint16_t result;
  std::string echo;  // row 12, columns 11..15, when the last key is read
};

// `a` is taken by value, so the caller's vector is not changed.
std::vector<uint16_t> Join(std::vector<uint16_t> a, const std::vector<uint16_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Enter or Esc on an empty field keeps only the low 12 bits of the default, so 0x1234 gives 0x234.
// Enter is ignored until three digits are in, so "1\r2\r3\r" gives 0x123. A fifth digit is
// ignored, and F7..F10 enter A..D. Esc drops the typed digits, but they still show in the echo.
TEST_F(PromptTest, AddressFieldRules) {
  const std::vector<FieldCase> cases = {
      {"enter alone", 0x300, Keys("\r"), 0x300, "     "},
      {"esc alone", 0x300, Keys("\x1b"), 0x300, "     "},
      {"enter alone keeps low 12 bits", 0x1234, Keys("\r"), 0x234, "     "},
      {"esc alone keeps low 12 bits", 0x1234, Keys("\x1b"), 0x234, "     "},
      {"three digits", 0x300, Keys("3F8\r"), 0x3F8, "3F8  "},
      {"lower case", 0x300, Keys("3f8\r"), 0x3F8, "3F8  "},
      {"enter ignored after one and two", 0x300, Keys("1\r2\r3\r"), 0x123, "123  "},
      {"four digits", 0x300, Keys("2f8E\r"), 0x2F8E, "2F8E "},
      {"fifth digit neither stored nor echoed", 0x300, Keys("123456\r"), 0x1234, "1234 "},
      {"backspace on empty field", 0x300, Keys("\b\b\r"), 0x300, "     "},
      {"two digits wiped", 0x300, Keys("12\b\b\r"), 0x300, "     "},
      {"backspace then more digits", 0x300, Keys("12\b34\r"), 0x134, "134  "},
      {"esc discards digits", 0x300, Keys("3F\x1b"), 0x300, "3F   "},
      {"esc discards four digits", 0x300, Keys("ABCD\x1b"), 0x300, "ABCD "},
      {"others ignored", 0x300, Keys("GZgz -+.,$\t3F8\r"), 0x3F8, "3F8  "},
      {"F7..F10 type A..D", 0x300,
       Join({FunctionKey(7), FunctionKey(8), FunctionKey(9), FunctionKey(10)}, Keys("\r")), 0xABCD, "ABCD "},
      {"F1..F6 nothing", 0x300,
       Join({FunctionKey(1), FunctionKey(2), FunctionKey(3), FunctionKey(4), FunctionKey(5), FunctionKey(6)},
            Keys("\r")),
       0x300, "     "},
      {"zero typed", 0x300, Keys("000\r"), 0x000, "000  "},
  };
  // Each case starts on a fresh screen. Every case must use up all its keys, which shows that the
  // prompt stops exactly at the Enter or Esc that ends it. No case may beep.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StartOver(c.keys);
    EXPECT_EQ(AskBaseAddress(c.defaultAddress), c.result);
    EXPECT_TRUE(rm.keys.empty());
    ASSERT_FALSE(seenAtLastKey.empty());
    EXPECT_EQ(EchoAtLastKey(), c.echo);
    EXPECT_EQ(rm.beeps, 0);
  }
}

// ReadHexField leaves the text alone on Esc, or on Enter when the field is empty, even if digits
// were typed and then erased. Otherwise the text is replaced by the digits in upper case.
TEST_F(PromptTest, FieldLeavesTextAloneOnEscAndEmptyEnter) {
  for (const char* keys : {"\x1b", "\r", "12\x1b", "1\b\r"}) {
    std::string text = "XYZ";
    Type(Keys(keys));
    con().MoveCursor(1, 1);
    ReadHexField(text, 4);
    EXPECT_EQ(text, "XYZ") << keys;
  }
  std::string text = "XYZ";
  Type(Keys("abc\r"));
  ReadHexField(text, 4);
  EXPECT_EQ(text, "ABC");
  // With a width of 1, a single digit fills the field, and it replaces the three earlier
  // characters.
  Type(Keys("7\r"));
  ReadHexField(text, 1);
  EXPECT_EQ(text, "7");
}

TEST_F(PromptTest, InterruptScreenText) {
  Type(Keys("\r"));
  EXPECT_EQ(AskIrq(10), 10);
  const auto& s = seenAtFirstKey;
  EXPECT_EQ(s[0].substr(0, 18), "Korvalin v. 5.00  ");
  EXPECT_EQ(s[9], Padded("         Please enter the interrupt for your card (in hex) between"));
  EXPECT_EQ(s[10], Padded("         2 and F, or press ENTER for 10.  Enter 0 for polling mode."));
  EXPECT_EQ(s[11], Padded("         >"));
  ExpectLeftClearedInGreyOnBlack();
}

// The defaultLine, keys, result and beeps of each case. "1" is refused with one beep, and the
// following Enter returns the default. Only the first digit is taken, so "23" gives 2. F9 enters
// C, giving 12. "G" is ignored silently, so "G7" gives 7.
TEST_F(PromptTest, InterruptFieldRules) {
  struct Case {
    uint8_t defaultLine;
    std::vector<uint16_t> keys;
    uint8_t result;
    int beeps;
  };
  const std::vector<Case> cases = {
      {5, Keys("\r"), 5, 0},     {0, Keys("\r"), 0, 0},       {5, Keys("\x1b"), 5, 0},
      {5, Keys("1\r"), 5, 1},    {0, Keys("1\r"), 0, 1},      {5, Keys("A\r"), 10, 0},
      {5, Keys("a\r"), 10, 0},   {5, Keys("0\r"), 0, 0},      {5, Keys("23\r"), 2, 0},
      {5, Keys("f\r"), 15, 0},   {0, Join({FunctionKey(9)}, Keys("\r")), 12, 0},
      {5, Keys("7\b\r"), 5, 0},  {5, Keys("G7\r"), 7, 0},
  };
  for (const auto& c : cases) {
    StartOver(c.keys);
    EXPECT_EQ(AskIrq(c.defaultLine), c.result) << int(c.defaultLine) << " keys " << c.keys.size();
    EXPECT_EQ(rm.beeps, c.beeps) << int(c.defaultLine) << " keys " << c.keys.size();
    EXPECT_TRUE(rm.keys.empty());
    ExpectLeftClearedInGreyOnBlack();  // the refusal beep shows nothing
  }
}

// The default line appears in decimal in the prompt text. Only the first 31 characters after
// column 9 are compared.
TEST_F(PromptTest, InterruptDefaultShownInDecimal) {
  for (uint8_t line : std::vector<uint8_t>{0, 2, 9, 15}) {
    UseRows(25);
    OpenTerminalWindow();
    seenAtFirstKey.clear();
    Type(Keys("\x1b"));
    EXPECT_EQ(AskIrq(line), line);
    EXPECT_EQ(seenAtFirstKey[10].substr(9, 31),
              ("2 and F, or press ENTER for " + std::to_string(line) + ".  ").substr(0, 31));
  }
}

// ---------------------------------------------------------------- frame prompt (Alt+F)

TEST_F(PromptTest, FrameScreenText) {
  Type(Keys("\r"));
  EXPECT_EQ(AskFrame(0x1B), std::optional<uint8_t>(0x1B));
  const auto& s = seenAtFirstKey;
  EXPECT_EQ(s[0].substr(0, 18), "Korvalin v. 5.00  ");
  EXPECT_EQ(s[9], Padded("         Please enter the frame for your line: data bits 5 to 8,"));
  EXPECT_EQ(s[10], Padded("         parity N, E, O, M (mark) or S (space), stop bits 1 or 2,"));
  EXPECT_EQ(s[11], Padded("         or press ENTER for 8E1."));
  EXPECT_EQ(s[12], Padded("         >"));
  ExpectLeftClearedInGreyOnBlack();
}

// A character is taken only if it fits its position. In "4905x8a-Ee03 2", the 4, 9 and 0 are
// refused for data bits and 5 is taken. Then x, 8, a and - are refused for parity and E is taken.
// Then e, 0, 3 and the blank are refused for stop bits and 2 is taken, giving 5E2.
TEST_F(PromptTest, FrameFieldTakesOnlyWhatFitsEachPosition) {
  struct Case {
    const char* name;
    uint8_t current;
    std::vector<uint16_t> keys;
    std::optional<uint8_t> result;
    std::string echo;  // row 13, columns 11..14, when the last key is read
  };
  // In the backspace case, E and S are refused while the field is empty. The entry is rebuilt
  // until 8S1 is the final frame.
  const std::vector<Case> cases = {
      {"enter alone keeps the current frame", 0x3C, Keys("\r"), 0x3C, "    "},
      {"esc alone cancels", 0x1A, Keys("\x1b"), std::nullopt, "    "},
      {"esc after a frame cancels", 0x1A, Keys("8N2\x1b"), std::nullopt, "8N2 "},
      {"a frame", 0x1A, Keys("8E1\r"), 0x1B, "8E1 "},
      {"lower case", 0x1A, Keys("7o2\r"), 0x0E, "7O2 "},
      {"mark and space", 0x1A, Keys("5m1\r"), 0x28, "5M1 "},
      {"enter ignored before the third character", 0x1A, Keys("6\rs\r2\r"), 0x3D, "6S2 "},
      {"characters that do not fit are ignored", 0x1A, Keys("4905x8a-Ee03 2\r"), 0x1C, "5E2 "},
      {"a fourth character is not taken", 0x1A, Keys("8N11\r"), 0x03, "8N1 "},
      {"backspace", 0x1A, Keys("8N\b\bE\b7E\b\bS\b8S1\r"), 0x3B, "8S1 "},
      {"backspace on an empty field", 0x03, Keys("\b\b\r"), 0x03, "    "},
      // Extended keys are read whole: the scan code of Alt+N (0x31) is the code of "1", and of
      // the / key (0x35) the code of "5".
      {"extended keys", 0x03, Join({0x3100, 0x3500, FunctionKey(8)}, Keys("\r")), 0x03, "    "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StartOver(c.keys);
    EXPECT_EQ(AskFrame(c.current), c.result);
    EXPECT_TRUE(rm.keys.empty());
    ASSERT_FALSE(seenAtLastKey.empty());
    // The frame field echoes on row 13 (index 12), one row lower than the other prompts.
    EXPECT_EQ(seenAtLastKey.at(12).substr(10, c.echo.size()), c.echo);
    EXPECT_EQ(rm.beeps, 0);
    ExpectLeftClearedInGreyOnBlack();
  }
}

// ---------------------------------------------------------------- hex-bytes prompt (Alt+H)

TEST_F(PromptTest, HexBytesScreenText) {
  Type(Keys("41 42 0d\r"));
  EXPECT_EQ(AskHexBytes(), "41 42 0d");
  const auto& s = seenAtFirstKey;
  EXPECT_EQ(s[0].substr(0, 18), "Korvalin v. 5.00  ");
  EXPECT_EQ(s[9], Padded("         Please enter the bytes to send in hex, as 41 42 0D or"));
  EXPECT_EQ(s[10], Padded("         41420D (at most 64), or press ENTER to send nothing."));
  EXPECT_EQ(s[11], Padded("         >"));
  EXPECT_EQ(seenAtLastKey.at(11).substr(9, 10), ">41 42 0d ");
  ExpectLeftClearedInGreyOnBlack();
}

// The field keeps printable characters 32..126 as typed, up to 191. Esc returns an empty string
// even after typing. Checking whether the bytes are valid hex is not done here.
TEST_F(PromptTest, HexBytesFieldTakesPrintableCharactersAsTyped) {
  struct Case {
    const char* name;
    std::vector<uint16_t> keys;
    std::string result;
  };
  const std::vector<Case> cases = {
      {"enter alone", Keys("\r"), ""},
      {"esc", Keys("41\x1b"), ""},
      {"kept as typed, refused later", Keys("0x4g, zz\r"), "0x4g, zz"},
      {"control codes and codes above 126 are not taken", Keys("4\t1\x7f\x01\xe9\r"), "41"},
      {"extended keys", Join(Keys("4"), Join({0x3100, FunctionKey(10)}, Keys("1\r"))), "41"},
      {"backspace", Keys("41 4\b\b\b\b\b42\r"), "42"},
      {"at most 191 characters", Keys(std::string(200, '1') + "\r"), std::string(191, '1')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StartOver(c.keys);
    EXPECT_EQ(AskHexBytes(), c.result);
    EXPECT_TRUE(rm.keys.empty());
    EXPECT_EQ(rm.beeps, 0);
    ExpectLeftClearedInGreyOnBlack();
  }
}

// The field runs on over the rows of the text window (columns 10..70), and backspace comes back
// over the turn.
TEST_F(PromptTest, HexBytesFieldWrapsAndBacksOverTheTurn) {
  // Row 12 holds 60 characters after ">". Each following row uses columns 10..70, which is 61
  // cells. "bc" spills onto row 13, and both backspaces return to its first cell, where "d" goes.
  // The 61 e's fill row 13 and start row 14, the 61 f's fill row 14 and start row 15, and "g"
  // follows on row 15.
  const std::string first(60, 'a');  // row 12, columns 11..70
  Type(Keys(first + "bc\b\bd" + std::string(61, 'e') + std::string(61, 'f') + "g\r"));
  const std::string answer = AskHexBytes();
  EXPECT_EQ(answer, first + "d" + std::string(61, 'e') + std::string(61, 'f') + "g");
  const auto& s = seenAtLastKey;
  EXPECT_EQ(s.at(11).substr(9, 62), ">" + first + " ");
  EXPECT_EQ(s.at(12).substr(8, 63), " d" + std::string(60, 'e') + " ");
  EXPECT_EQ(s.at(13).substr(9, 61), "e" + std::string(60, 'f'));
  EXPECT_EQ(s.at(14).substr(9, 3), "fg ");
}

// The longest entry ends inside the box, which a 25-row screen has down to row 20.
TEST_F(PromptTest, HexBytesLongestEntryStaysInTheTextWindow) {
  // Typing past the limit stops at kHexEntryLength characters. The last of them lands on row 15,
  // which is inside the box.
  Type(Keys(std::string(kHexEntryLength, '0') + "\r"));
  EXPECT_EQ(AskHexBytes().size(), kHexEntryLength);
  const auto& s = seenAtLastKey;
  EXPECT_EQ(s.at(11).substr(10, 60), std::string(60, '0'));
  EXPECT_EQ(s.at(14).substr(9, 10), std::string(9, '0') + " ");  // 60 + 61 + 61 + 9 = 191
}

}  // namespace
}  // namespace korvalin::test
