/*
 * Tests the card-address step of setup. CheckCard prompts for a base address and refuses bases
 * whose eight ports reach below 0100H. Otherwise it reads one word at the base and treats anything
 * but all ones as a card. The fixture scripts keys with Type, answers port reads through
 * rm.portReader, and saves rows 1 to 24 into screens at each BIOS key read, so a test can see what
 * was on screen while a given key was awaited. WordReads tells which addresses were actually
 * probed, and ExpectPromptWindowLeft checks the window CheckCard leaves behind.
 */
#include "program/setup/card_check.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "screen_fixture.h"
#include "program/setup/hex_text.h"
#include "support/expected_help.h"

namespace korvalin::test {
namespace {

// The not-found message lines; snapshot rows are compared against them padded to 80 columns.
const std::vector<std::string>& kNotFound = CardNotFoundLines();

class CardCheckTest : public ScreenTest {
 protected:
  void SetUp() override {
    ScreenTest::SetUp();
    OpenTerminalWindow();
    // Row 25 lies outside the window and is filled with a marker, so ExpectPromptWindowLeft can
    // tell whether CheckCard wrote past row 24.
    FillRow(25, '#', 0x4E);
    // Runs before each key is taken, so screens[n] shows rows 1 to 24 while the nth key is
    // awaited; screens[n][10] is row 11, where the prompt text lies.
    rm.beforeKey = [this] {
      std::vector<std::string> rows;
      for (int row = 1; row <= 24; ++row) rows.push_back(rm.RowText(row));
      screens.push_back(rows);
    };
  }

  // A card answers at one address only; everywhere else the bus reads all ones.
  void CardAt(uint16_t base) {
    // Both bytes of the word at base read 0x00, so a word read there gives 0x0000 and counts as a
    // card; a word read anywhere else gives 0xFFFF.
    rm.portReader = [base](uint16_t port) -> uint8_t { return port == base || port == base + 1 ? 0x00 : 0xFF; };
  }

  // Only word reads count as probes; other port accesses are left out.
  std::vector<uint16_t> WordReads() const {
    std::vector<uint16_t> out;
    for (const auto& a : rm.accesses) {
      if (a.kind == Access::InWord) out.push_back(a.port);
    }
    return out;
  }

  // Needs at least kNotFound.size() rows, and is true only when each of those first rows matches
  // its message line exactly.
  static bool ShowsNotFound(const std::vector<std::string>& rows) {
    for (size_t i = 0; i < kNotFound.size(); ++i) {
      if (rows[i] != Padded(kNotFound[i])) return false;
    }
    return true;
  }

  void ExpectPromptWindowLeft() {
    // The prompt leaves a window ending on row 23, grey on black, with the marker row untouched.
    EXPECT_EQ(con().WindowBottom(), 23);
    EXPECT_EQ(con().Attribute(), kGreyOnBlack);
    EXPECT_EQ(rm.RowText(25), std::string(80, '#'));
  }

  std::vector<std::vector<std::string>> screens;  // rows 1..24 at each BIOS key read
};

TEST_F(CardCheckTest, CardAnsweringAtTheDefaultNeedsNoMessage) {
  CardAt(0x300);
  // Enter alone accepts the offered default 0x300.
  Type(Keys("\r"));
  CheckCard();
  EXPECT_EQ(Term.PortBase, 0x300);
  // Exactly one probe: the card answers at once, so no message is drawn and every row stays blank.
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
  // Enter probes 0x300, which nothing answers; capital O then keeps that address despite the
  // failure.
  Type(Keys("\rO"));
  CheckCard();
  EXPECT_EQ(Term.PortBase, 0x300);
  EXPECT_EQ(WordReads(), std::vector<uint16_t>{0x300});
  // Two key reads: the prompt's Enter in screens[0] and the key on the not-found screen in
  // screens[1].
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
  // Space on the not-found screen asks again; the new prompt offers the failed 0x300, and typing
  // 3F8 then Enter finds the card.
  Type(Keys("\r 3F8\r"));
  CheckCard();
  EXPECT_EQ(Term.PortBase, 0x3F8);
  EXPECT_EQ(WordReads(), (std::vector<uint16_t>{0x300, 0x3F8}));
  // One read for the first Enter, one for the space, and four for 3, F, 8 and Enter; screens[2] is
  // the second prompt before its first key.
  ASSERT_EQ(screens.size(), 6u);
  EXPECT_TRUE(ShowsNotFound(screens[1]));
  EXPECT_FALSE(ShowsNotFound(screens[2]));  // cleared for the new prompt
  EXPECT_EQ(screens[2][10].substr(9, 40), "0000H and FFFFH, or press ENTER for 300.");
  for (int row = 1; row <= 24; ++row) EXPECT_EQ(rm.RowText(row), std::string(80, ' '));
  ExpectPromptWindowLeft();
}

TEST_F(CardCheckTest, LowerCaseODoesNotOverride) {
  CardAt(0x2F8);
  // Lower-case o is just another key: it asks again, and 2F8 is then typed into the new field.
  Type(Keys("\ro2F8\r"));
  CheckCard();
  EXPECT_EQ(Term.PortBase, 0x2F8);
  EXPECT_EQ(WordReads(), (std::vector<uint16_t>{0x300, 0x2F8}));
}

TEST_F(CardCheckTest, KeepsAskingUntilTheCardAnswers) {
  CardAt(0x2E8);
  // The second Enter is the key on the not-found screen, so it only asks again; 0x300 and 0x3F8
  // each fail and lead to a new prompt until 0x2E8 answers.
  Type(Keys("\r\r3F8\r 2E8\r"));
  CheckCard();
  EXPECT_EQ(Term.PortBase, 0x2E8);
  EXPECT_EQ(WordReads(), (std::vector<uint16_t>{0x300, 0x3F8, 0x2E8}));
}

TEST_F(CardCheckTest, EscapeOnTheNotFoundScreenEndsTheProgram) {
  // Escape ends the program by throwing ProgramEnded with exit code 0, before any further probe.
  Type(Keys("\r\x1b"));
  try {
    CheckCard();
    ADD_FAILURE() << "CheckCard returned";
  } catch (const ProgramEnded& ended) {
    EXPECT_EQ(ended.exitCode, 0);
  }
  EXPECT_EQ(WordReads(), std::vector<uint16_t>{0x300});
  // Every scripted key was taken.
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
  // 1234 fails; space asks again and Enter takes the offer, which keeps only the low twelve bits,
  // so 0x1234 is offered as 0x234.
  Type(Keys("1234\r \r"));
  CheckCard();
  EXPECT_EQ(Term.PortBase, 0x234);
  EXPECT_EQ(WordReads(), (std::vector<uint16_t>{0x1234, 0x234}));
  // Five reads for 1, 2, 3, 4 and Enter and one for the space, so screens[6] is the second prompt.
  ASSERT_GE(screens.size(), 7u);
  EXPECT_EQ(screens[6][10].substr(9, 40), "0000H and FFFFH, or press ENTER for 234.");
}

TEST_F(CardCheckTest, AnyWordOtherThanAllOnesCountsAsPresent) {
  for (uint8_t high : std::vector<uint8_t>{0x00, 0xFE, 0x7F}) {
    UseRows(25);
    OpenTerminalWindow();
    Term.PortBase = 0x300;
    // Port 0x300 reads 0xFF and 0x301 reads high, so the word differs from 0xFFFF only in its high
    // byte; each value of high must still count as a card.
    rm.portReader = [high](uint16_t port) -> uint8_t { return port == 0x301 ? high : 0xFF; };
    Type(Keys("\r"));
    CheckCard();
    EXPECT_EQ(WordReads(), std::vector<uint16_t>{0x300}) << int(high);
  }
}

// ---------------------------------------------------------------- system-board addresses

std::vector<std::string> Refused(const std::string& address) {
  // The refusal screen for an address given as four hex digits; its third line is blank.
  return {"Address " + address + "H belongs to the system board, not to a card!",
          "A card's eight ports lie between 0100H and FFFFH.", "",
          "Press a key to enter another address, or ESC to exit."};
}

bool Shows(const std::vector<std::string>& rows, const std::vector<std::string>& lines) {
  for (size_t i = 0; i < lines.size(); ++i) {
    if (rows[i] != lines[i] + std::string(80 - lines[i].size(), ' ')) return false;
  }
  return true;
}

TEST(SystemBoard, CoversEveryBaseWithAPortBelow0100) {
  // Counts in 32 bits so the loop can end after 0xFFFF; a 16-bit counter would wrap to zero and
  // never stop.
  for (uint32_t base = 0; base <= 0xFFFF; ++base) {
    // For example, 0xFFF8 spans 0xFFF8 to 0xFFFF and is allowed, while 0xFFF9 reaches 0x10000,
    // which wraps to port 0.
    const bool expected = base < 0x100 || base > 0xFFF8;  // ports base..base+7, wrapping at 0xFFFF
    ASSERT_EQ(OnSystemBoard(static_cast<uint16_t>(base)), expected) << std::hex << base;
  }
}

struct RefusedCase {
  const char* name;
  const char* typed;
  const char* shown;
};

class RefusedAddress : public CardCheckTest, public ::testing::WithParamInterface<RefusedCase> {};

// The address is refused before anything reads it, even where something answers; a key (the
// override's O included) asks again, offering the address in use, and the next one is checked.
TEST_P(RefusedAddress, IsNeverReadAndAskedAgain) {
  const RefusedCase& c = GetParam();
  // Ports below 0100H and the word at 0x3F8 read zero, so a refused address would look like a card
  // if it were probed.
  rm.portReader = [](uint16_t port) -> uint8_t { return port == 0x3F8 || port == 0x3F9 || port < 0x100 ? 0 : 0xFF; };
  Term.PortBase = 0x2F8;
  // The refused address, then O, which on the refusal only asks again, then 3F8, which is found.
  Type(Keys(std::string(c.typed) + "\rO3F8\r"));
  CheckCard();
  EXPECT_EQ(Term.PortBase, 0x3F8);
  EXPECT_EQ(WordReads(), std::vector<uint16_t>{0x3F8});
  for (const auto& a : rm.PortAccesses()) EXPECT_GE(a.port, 0x100) << "port " << a.port;
  ASSERT_GE(screens.size(), 3u);
  size_t refusal = 0;
  while (refusal < screens.size() && !Shows(screens[refusal], Refused(c.shown))) ++refusal;
  // The refusal must not be the last snapshot, since the one after it is the next prompt, checked
  // for offering 2F8.
  ASSERT_LT(refusal + 1, screens.size()) << "no refusal screen";
  EXPECT_EQ(rm.AttrAt(1, 1), kGreyOnBlack);
  EXPECT_EQ(screens[refusal + 1][10].substr(9, 40), "0000H and FFFFH, or press ENTER for 2F8.");
  ExpectPromptWindowLeft();
}

INSTANTIATE_TEST_SUITE_P(Addresses, RefusedAddress,
                         ::testing::Values(RefusedCase{"MasterController", "020", "0020"},
                                           RefusedCase{"SlaveMask", "0A1", "00A1"},
                                           RefusedCase{"Zero", "0000", "0000"},
                                           RefusedCase{"LastBelow0100", "0FF", "00FF"},
                                           RefusedCase{"WrapsToPortZero", "FFFC", "FFFC"},
                                           RefusedCase{"FirstThatWraps", "FFF9", "FFF9"}),
                         [](const auto& param) { return std::string(param.param.name); });

TEST_F(CardCheckTest, FirstAndLastCardAddressesAreChecked) {
  for (uint16_t base : {uint16_t{0x100}, uint16_t{0xFFF8}}) {
    UseRows(25);
    OpenTerminalWindow();
    rm.accesses.clear();
    CardAt(base);
    // 0x100 is the lowest base allowed and 0xFFF8 the highest whose ports do not wrap.
    Type(Keys(HexStr(base, 4) + "\r"));
    CheckCard();
    EXPECT_EQ(Term.PortBase, base);
    EXPECT_EQ(WordReads(), std::vector<uint16_t>{base});
  }
}

TEST_F(CardCheckTest, EscapeOnTheRefusalEndsTheProgramWithTheAddressInUse) {
  Term.PortBase = 0x2F8;
  Type(Keys("020\r\x1b"));
  try {
    CheckCard();
    ADD_FAILURE() << "CheckCard returned";
  } catch (const ProgramEnded& ended) {
    EXPECT_EQ(ended.exitCode, 0);
  }
  EXPECT_EQ(Term.PortBase, 0x2F8) << "the way out writes the UART's registers at PortBase";
  // No probe at all: the refused address was never read.
  EXPECT_TRUE(WordReads().empty());
}

TEST_F(CardCheckTest, ExtendedKeyOnTheRefusalIsTakenWhole) {
  CardAt(0x2F8);
  Type(Keys("020\r"));
  Type({FunctionKey(8)});  // would type B into the next field if its scan code were left
  Type(Keys("2F8\r"));
  CheckCard();
  EXPECT_EQ(Term.PortBase, 0x2F8);
  // Only 0x2F8 is probed: the refusal took both bytes of F8, so the field holds just 2F8.
  EXPECT_EQ(WordReads(), std::vector<uint16_t>{0x2F8});
}

TEST_F(CardCheckTest, AddressRefusedOnTheCommandLineIsReportedBeforeTheFirstPrompt) {
  // A base refused before CheckCard runs; its refusal is shown first, in screens[0], with the
  // address padded to four digits.
  Term.BaseRefused = true;
  Term.RefusedBase = 0x0021;
  CardAt(0x300);
  Type(Keys(" \r"));
  CheckCard();
  // Reporting the refusal clears the flag.
  EXPECT_FALSE(Term.BaseRefused);
  EXPECT_EQ(Term.PortBase, 0x300);
  EXPECT_EQ(WordReads(), std::vector<uint16_t>{0x300});
  ASSERT_EQ(screens.size(), 2u);
  EXPECT_TRUE(Shows(screens[0], Refused("0021")));
  EXPECT_EQ(screens[1][10].substr(9, 40), "0000H and FFFFH, or press ENTER for 300.");
}

}  // namespace
}  // namespace korvalin::test
