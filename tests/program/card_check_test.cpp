#include "setup/card_check.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "screen_fixture.h"

namespace korvalin::test {
namespace {

const std::vector<std::string> kNotFound = {
    "Card was not found at that address!",
    "Press a key to try again, or ESC to exit.",
    "",
    "If you are certain that you received this message in error,",
    "press SHIFT-O (capital letter \"o\") now to override and continue.",
};

class CardCheckTest : public ScreenTest {
 protected:
  void SetUp() override {
    ScreenTest::SetUp();
    OpenTerminalWindow();
    FillRow(25, '#', 0x4E);
    rm.beforeKey = [this] {
      std::vector<std::string> rows;
      for (int row = 1; row <= 24; ++row) rows.push_back(rm.RowText(row));
      screens.push_back(rows);
    };
  }

  // A card answers at one address only; everywhere else the bus reads all ones.
  void CardAt(uint16_t base) {
    rm.portReader = [base](uint16_t port) -> uint8_t { return port == base || port == base + 1 ? 0x00 : 0xFF; };
  }

  std::vector<uint16_t> WordReads() const {
    std::vector<uint16_t> out;
    for (const auto& a : rm.accesses) {
      if (a.kind == Access::InWord) out.push_back(a.port);
    }
    return out;
  }

  static bool ShowsNotFound(const std::vector<std::string>& rows) {
    for (size_t i = 0; i < kNotFound.size(); ++i) {
      if (rows[i] != Padded(kNotFound[i])) return false;
    }
    return true;
  }

  void ExpectPromptWindowLeft() {
    EXPECT_EQ(con().WindowBottom(), 23);
    EXPECT_EQ(con().Attribute(), kGreyOnBlack);
    EXPECT_EQ(rm.RowText(25), std::string(80, '#'));
  }

  std::vector<std::vector<std::string>> screens;  // rows 1..24 at each BIOS key read
};

TEST_F(CardCheckTest, CardAnsweringAtTheDefaultNeedsNoMessage) {
  CardAt(0x300);
  Type(Keys("\r"));
  CheckCard();
  EXPECT_EQ(Term.PortBase, 0x300);
  EXPECT_EQ(WordReads(), std::vector<uint16_t>{0x300});
  for (int row = 1; row <= 24; ++row) {
    EXPECT_EQ(rm.RowText(row), std::string(80, ' '));
    EXPECT_EQ(rm.AttrAt(40, row), kGreyOnBlack);
  }
  ExpectPromptWindowLeft();
}

TEST_F(CardCheckTest, PromptOffersTheCurrentAddress) {
  Term.PortBase = 0x2F8;
  CardAt(0x2F8);
  Type(Keys("\r"));
  CheckCard();
  EXPECT_EQ(Term.PortBase, 0x2F8);
  ASSERT_EQ(screens.size(), 1u);
  EXPECT_EQ(screens[0][10].substr(9, 40), "0000H and FFFFH, or press ENTER for 2F8.");
}

TEST_F(CardCheckTest, NotFoundShowsFiveLinesAndCapitalOOverrides) {
  Type(Keys("\rO"));
  CheckCard();
  EXPECT_EQ(Term.PortBase, 0x300);
  EXPECT_EQ(WordReads(), std::vector<uint16_t>{0x300});
  ASSERT_EQ(screens.size(), 2u);
  EXPECT_TRUE(ShowsNotFound(screens[1]));
  for (int row = 6; row <= 24; ++row) EXPECT_EQ(screens[1][row - 1], std::string(80, ' ')) << row;
  // The message stays, in grey on black, in the window the prompt left.
  for (size_t i = 0; i < kNotFound.size(); ++i) EXPECT_EQ(rm.RowText(static_cast<int>(i) + 1), Padded(kNotFound[i]));
  EXPECT_EQ(rm.AttrAt(1, 1), kGreyOnBlack);
  ExpectPromptWindowLeft();
}

TEST_F(CardCheckTest, AnyOtherKeyAsksAgainOfferingTheFailedAddress) {
  CardAt(0x3F8);
  Type(Keys("\r 3F8\r"));
  CheckCard();
  EXPECT_EQ(Term.PortBase, 0x3F8);
  EXPECT_EQ(WordReads(), (std::vector<uint16_t>{0x300, 0x3F8}));
  ASSERT_EQ(screens.size(), 6u);
  EXPECT_TRUE(ShowsNotFound(screens[1]));
  EXPECT_FALSE(ShowsNotFound(screens[2]));  // cleared for the new prompt
  EXPECT_EQ(screens[2][10].substr(9, 40), "0000H and FFFFH, or press ENTER for 300.");
  for (int row = 1; row <= 24; ++row) EXPECT_EQ(rm.RowText(row), std::string(80, ' '));
  ExpectPromptWindowLeft();
}

TEST_F(CardCheckTest, LowerCaseODoesNotOverride) {
  CardAt(0x2F8);
  Type(Keys("\ro2F8\r"));
  CheckCard();
  EXPECT_EQ(Term.PortBase, 0x2F8);
  EXPECT_EQ(WordReads(), (std::vector<uint16_t>{0x300, 0x2F8}));
}

TEST_F(CardCheckTest, KeepsAskingUntilTheCardAnswers) {
  CardAt(0x2E8);
  Type(Keys("\r\r3F8\r 2E8\r"));
  CheckCard();
  EXPECT_EQ(Term.PortBase, 0x2E8);
  EXPECT_EQ(WordReads(), (std::vector<uint16_t>{0x300, 0x3F8, 0x2E8}));
}

TEST_F(CardCheckTest, EscapeOnTheNotFoundScreenEndsTheProgram) {
  Type(Keys("\r\x1b"));
  try {
    CheckCard();
    ADD_FAILURE() << "CheckCard returned";
  } catch (const ProgramEnded& ended) {
    EXPECT_EQ(ended.exitCode, 0);
  }
  EXPECT_EQ(WordReads(), std::vector<uint16_t>{0x300});
  EXPECT_TRUE(rm.keys.empty());
}

TEST_F(CardCheckTest, ExtendedKeysScanCodeIsTheFirstKeyOfTheNextPrompt) {
  CardAt(0xB00);
  Type(Keys("\r"));
  Type({FunctionKey(8)});  // F8: 0 on the not-found screen, then B in the field
  Type(Keys("00\r"));
  CheckCard();
  EXPECT_EQ(Term.PortBase, 0xB00);
  EXPECT_EQ(WordReads(), (std::vector<uint16_t>{0x300, 0xB00}));
  EXPECT_TRUE(rm.keys.empty());
}

TEST_F(CardCheckTest, HighAddressThatFailsIsOfferedByItsLowTwelveBits) {
  CardAt(0x234);
  Type(Keys("1234\r \r"));
  CheckCard();
  EXPECT_EQ(Term.PortBase, 0x234);
  EXPECT_EQ(WordReads(), (std::vector<uint16_t>{0x1234, 0x234}));
  ASSERT_GE(screens.size(), 7u);
  EXPECT_EQ(screens[6][10].substr(9, 40), "0000H and FFFFH, or press ENTER for 234.");
}

TEST_F(CardCheckTest, AnyWordOtherThanAllOnesCountsAsPresent) {
  for (uint8_t high : std::vector<uint8_t>{0x00, 0xFE, 0x7F}) {
    UseRows(25);
    OpenTerminalWindow();
    Term.PortBase = 0x300;
    rm.portReader = [high](uint16_t port) -> uint8_t { return port == 0x301 ? high : 0xFF; };
    Type(Keys("\r"));
    CheckCard();
    EXPECT_EQ(WordReads(), std::vector<uint16_t>{0x300}) << int(high);
  }
}

}  // namespace
}  // namespace korvalin::test
