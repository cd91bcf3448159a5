// The command key's state machine: what each key after it stands for, the key typed twice, keys
// that pass untouched, and the ways the user may write the key.
#include "terminal/command_key.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "terminal/key_decoder.h"

namespace korvalin::host {
namespace {

using Outcome = CommandKey::Outcome;

// The default command key as a BIOS key word, with the scan code in the high byte and the
// character in the low byte: Ctrl+] gives character 0x1D.
constexpr uint16_t kCtrlBracket = 0x1B1D;
// Ctrl+A: the A key's scan code 0x1E with character 0x01.
constexpr uint16_t kCtrlA = 0x1E01;

// One key fed while the command key is armed, and what it must name.
struct AfterCase {
  const char* name;
  uint16_t key;          // the key after the command key
  HostAction action;
  // Checked only when action is Type; for example 'x' must give 0x2D00, the Alt+X word with scan
  // 0x2D and character 0.
  uint16_t typed;        // for Type: the key the program gets
};

class AfterTheCommandKey : public testing::TestWithParam<AfterCase> {};

// Arms with the default key, feeds one more key, and checks the command it names and that the
// state machine is back to unarmed.
TEST_P(AfterTheCommandKey, NamesItsCommandAndDisarms) {
  const AfterCase& c = GetParam();
  CommandKey commandKey;
  EXPECT_EQ(commandKey.Take(kCtrlBracket).outcome, Outcome::Armed);
  EXPECT_TRUE(commandKey.Armed());
  const CommandKey::Result result = commandKey.Take(c.key);
  EXPECT_EQ(result.outcome, Outcome::Command);
  EXPECT_EQ(result.action, c.action);
  if (c.action == HostAction::Type) {
    EXPECT_EQ(result.key, c.typed);
  }
  EXPECT_FALSE(commandKey.Armed());
  // The key after that is the program's again.
  if (c.key != kCtrlBracket) {
    // Skipped for the command key itself, which would arm again instead of passing.
    EXPECT_EQ(commandKey.Take(c.key).outcome, Outcome::Pass);
  }
}

// Only lowercase q, ?, s, r and PgUp (0x4900) name host actions. Other letters and digits give the
// Alt word of the same key, so Q names nothing while R and X still give Alt+R and Alt+X. Digits
// run from 0x78 upward: '1' gives 0x7800 and '7' gives 0x7E00.
const AfterCase kAfterCases[] = {
    {"QuitWithQ", AsciiKey('q'), HostAction::Quit, 0},
    {"ListWithQuestionMark", AsciiKey('?'), HostAction::Help, 0},
    {"SendFileWithS", AsciiKey('s'), HostAction::SendFile, 0},
    {"RunCommandWithR", AsciiKey('r'), HostAction::RunCommand, 0},
    {"LookBackWithPgUp", 0x4900, HostAction::ScrollBack, 0},
    {"TwiceTypesTheKeyItself", kCtrlBracket, HostAction::Type, kCtrlBracket},
    {"XIsAltX", AsciiKey('x'), HostAction::Type, 0x2D00},
    {"DIsAltD", AsciiKey('d'), HostAction::Type, 0x2000},
    {"UIsAltU", AsciiKey('u'), HostAction::Type, 0x1600},
    {"CIsAltC", AsciiKey('c'), HostAction::Type, 0x2E00},
    {"BIsAltB", AsciiKey('b'), HostAction::Type, 0x3000},
    {"IIsAltI", AsciiKey('i'), HostAction::Type, 0x1700},
    {"FIsAltF", AsciiKey('f'), HostAction::Type, 0x2100},
    {"KIsAltK", AsciiKey('k'), HostAction::Type, 0x2500},
    {"TIsAltT", AsciiKey('t'), HostAction::Type, 0x1400},
    {"HIsAltH", AsciiKey('h'), HostAction::Type, 0x2300},
    {"CapitalRIsAltR", AsciiKey('R'), HostAction::Type, 0x1300},
    {"CapitalXIsAltXToo", AsciiKey('X'), HostAction::Type, 0x2D00},
    {"DigitsAreAltDigits", AsciiKey('7'), HostAction::Type, 0x7E00},
    {"OneIsAltOne", AsciiKey('1'), HostAction::Type, 0x7800},
    {"OtherLetterNamesNothing", AsciiKey('z'), HostAction::Unknown, 0},
    {"CapitalQIsNoQuit", AsciiKey('Q'), HostAction::Unknown, 0},
    {"EscNamesNothing", 0x011B, HostAction::Unknown, 0},
    {"AFunctionKeyNamesNothing", 0x3B00, HostAction::Unknown, 0},
};

INSTANTIATE_TEST_SUITE_P(CommandKey, AfterTheCommandKey, testing::ValuesIn(kAfterCases),
                         [](const auto& param) { return std::string(param.param.name); });

// When unarmed, the default key passes every other key with the key unchanged, Alt+X and Esc
// included. CommandKey(0) stands for none, so not even key 0 or Ctrl+] arms it.
TEST(CommandKeyPassing, OtherKeysPassUntouchedAndNoneMakesEveryKeyPass) {
  CommandKey commandKey;
  for (uint16_t key : {AsciiKey('q'), uint16_t{0x2D00}, uint16_t{0x011B}, kCtrlA}) {
    const CommandKey::Result result = commandKey.Take(key);
    EXPECT_EQ(result.outcome, Outcome::Pass);
    EXPECT_EQ(result.key, key);
  }
  CommandKey none(0);
  for (uint16_t key : {kCtrlBracket, uint16_t{0}, AsciiKey('q')}) {
    EXPECT_EQ(none.Take(key).outcome, Outcome::Pass) << key;
    EXPECT_FALSE(none.Armed());
  }
}

// A key given to the constructor takes Ctrl+]'s place, which then passes. Typing the new key twice
// types it once.
TEST(CommandKeyPassing, AnotherKeyTakesCtrlBracketsPlace) {
  CommandKey commandKey(kCtrlA);
  EXPECT_EQ(commandKey.Take(kCtrlBracket).outcome, Outcome::Pass);
  EXPECT_EQ(commandKey.Take(kCtrlA).outcome, Outcome::Armed);
  const CommandKey::Result twice = commandKey.Take(kCtrlA);
  EXPECT_EQ(twice.action, HostAction::Type);
  EXPECT_EQ(twice.key, kCtrlA);
  // Arms again so that Disarm has an armed state to cancel.
  commandKey.Take(kCtrlA);
  commandKey.Disarm();
  EXPECT_EQ(commandKey.Take(AsciiKey('q')).outcome, Outcome::Pass) << "disarmed: q is typed";
}

// One spelling of the command key, as the user writes it in text.
struct SpellingCase {
  const char* text;
  bool valid;
  uint16_t key;
  // For valid text, the name must round-trip through CommandKeyName, always with an upper-case
  // letter.
  const char* name;  // as shown to the user
};

TEST(CommandKeySpelling, CaretLettersAndNoneAreTakenTheRestRefused) {
  const SpellingCase kCases[] = {
      {"^]", true, kCtrlBracket, "Ctrl+]"},
      {"^a", true, kCtrlA, "Ctrl+A"},
      {"^A", true, kCtrlA, "Ctrl+A"},
      {"^@", true, 0x0300, "Ctrl+@"},
      {"^\\", true, 0x2B1C, "Ctrl+\\"},
      {"^_", true, 0x0C1F, "Ctrl+_"},
      {"^t", true, 0x1414, "Ctrl+T"},
      {"none", true, 0, "none"},
      {"^[", false, 0, ""},   // Esc: every key sequence starts with it
      {"^", false, 0, ""},
      {"^]]", false, 0, ""},
      {"]", false, 0, ""},
      {"^1", false, 0, ""},
      {"^?", false, 0, ""},
      {"^`", false, 0, ""},
      {"", false, 0, ""},
      {"None", false, 0, ""},
      {"C-a", false, 0, ""},
  };
  for (const SpellingCase& c : kCases) {
    // Seeded with a value no case expects, so a valid parse that fails to write key (even the 0 of
    // "none") shows up.
    uint16_t key = 0x7777;
    std::string reason;
    EXPECT_EQ(ParseCommandKey(c.text, key, reason), c.valid) << c.text;
    // Accepted text must give the key and its name; refused text must come with a non-empty
    // reason.
    if (c.valid) {
      EXPECT_EQ(key, c.key) << c.text;
      EXPECT_EQ(CommandKeyName(key), c.name) << c.text;
    } else {
      EXPECT_FALSE(reason.empty()) << c.text;
    }
  }
}

}  // namespace
}  // namespace korvalin::host
