/*
 * Checks ParseCommandLine by feeding argument lists through machine.args and comparing every field
 * it can set in Term with a Settings record built by the helpers below. Each INSTANTIATE block
 * covers one option letter with three kinds of case: accepted forms, rejected forms that leave the
 * start values, and repeats where the last valid occurrence wins. The fixture clears the format
 * fields before each parse so that cases without -p compare against zero and empty text. Two plain
 * tests cover the reset of the given flags and the length limit on one argument.
 */
#include "program/core/command_line.h"

#include "program_fixture.h"

namespace korvalin::coretest {
namespace {

// What the options leave in the shared record; the defaults are the start values.
struct Settings {
  uint16_t base = 0x300;
  bool baseGiven = false;
  uint16_t rate = 0;
  bool rateGiven = false;
  uint8_t irq = 0;
  bool irqGiven = false;
  uint8_t lcr = 0;
  std::string format = "";
  bool formatGiven = false;
  // refusedBase is compared only when baseRefused is set, so accepting cases leave it at zero.
  bool baseRefused = false;
  uint16_t refusedBase = 0;
  bool dtrOn = true;
  RtsMode rts = RtsMode::kPerByte;
};

// One parameter: the argument words in order and the record expected after parsing them.
struct ArgsCase {
  std::vector<std::string> args;
  Settings expected;
};

// gtest prints a parameter through this overload, so a failing case shows its words bracketed,
// such as [-a2F8][-a21], instead of raw bytes.
void PrintTo(const ArgsCase& c, std::ostream* os) {
  for (const auto& a : c.args) *os << '[' << a << ']';
}

class CommandLineTest : public ProgramTest, public ::testing::WithParamInterface<ArgsCase> {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    Term.LineControl = 0;
    Term.FormatText.clear();
  }
};

// Every field is compared even when a case sets only one, so an option that changes something
// outside its own fields fails here.
TEST_P(CommandLineTest, StoresAcceptedOptionsAndPassesOverTheRest) {
  const ArgsCase& c = GetParam();
  machine.args = c.args;

  ParseCommandLine();

  const Settings& e = c.expected;
  EXPECT_EQ(Term.PortBase, e.base);
  EXPECT_EQ(Term.BaseGiven, e.baseGiven);
  EXPECT_EQ(Term.BaudRate, e.rate);
  EXPECT_EQ(Term.BaudGiven, e.rateGiven);
  EXPECT_EQ(Term.IrqLine, e.irq);
  EXPECT_EQ(Term.IrqGiven, e.irqGiven);
  EXPECT_EQ(Term.LineControl, e.lcr);
  EXPECT_EQ(Term.FormatText, e.format);
  EXPECT_EQ(Term.FormatGiven, e.formatGiven);
  EXPECT_EQ(Term.BaseRefused, e.baseRefused);
  if (e.baseRefused) {
    EXPECT_EQ(Term.RefusedBase, e.refusedBase);
  }
  EXPECT_EQ(Term.DtrOn, e.dtrOn);
  EXPECT_EQ(Term.Rts, e.rts);
  EXPECT_TRUE(machine.accesses.empty()) << "the options touch no port";
}

// Each helper starts from the start values and changes only one option's fields, so every
// expectation also asserts that all the other options stayed at their defaults.
Settings Base(uint16_t base) { return Settings{.base = base, .baseGiven = true}; }
// A system-board address is never the card's: the card check runs and says so.
Settings RefusedBase(uint16_t base, uint16_t kept = 0x300) {
  return Settings{.base = kept, .baseRefused = true, .refusedBase = base};
}
Settings Rate(uint16_t rate) { return Settings{.rate = rate, .rateGiven = true}; }
Settings Irq(uint8_t irq) { return Settings{.irq = irq, .irqGiven = true}; }
Settings Format(uint8_t lcr, const char* text) { return Settings{.lcr = lcr, .format = text, .formatGiven = true}; }
Settings Dtr(bool on) { return Settings{.dtrOn = on}; }
Settings Rts(RtsMode mode) { return Settings{.rts = mode}; }
// The start values, which are what a rejected or absent option leaves.
const Settings kUnchanged{};

// The value is hexadecimal, in either case, and only four digits are read: -a12345 gives 1234h.
// The first character is not checked, as xa2F8 shows, and a value in the next word is not taken. A
// base is refused when any of its eight ports lies below 100h, counting wrap-around. FFF8 covers
// FFF8 to FFFF and passes. FFF9 reaches 0000 and is refused, as 0FF is.
INSTANTIATE_TEST_SUITE_P(
    BaseAddress, CommandLineTest,
    ::testing::Values(ArgsCase{{"-a300"}, Base(0x300)}, ArgsCase{{"/A3f8"}, Base(0x3F8)},
                      ArgsCase{{"-a12345"}, Base(0x1234)}, ArgsCase{{"-a300", "-a310"}, Base(0x310)},
                      ArgsCase{{"xa2F8"}, Base(0x2F8)}, ArgsCase{{"-a100"}, Base(0x100)},
                      ArgsCase{{"-aFFF8"}, Base(0xFFF8)},
                      // Address 0 (no value, or one that is not hexadecimal) and the other
                      // system-board ports, also by wrapping past FFFF.
                      ArgsCase{{"-a"}, RefusedBase(0)}, ArgsCase{{"-axyz"}, RefusedBase(0)},
                      ArgsCase{{"-a", "300"}, RefusedBase(0)}, ArgsCase{{"-a20"}, RefusedBase(0x20)},
                      ArgsCase{{"-a0FF"}, RefusedBase(0xFF)}, ArgsCase{{"-aFFF9"}, RefusedBase(0xFFF9)},
                      ArgsCase{{"-aFFFF"}, RefusedBase(0xFFFF)},
                      // The last -a decides: a refused one after an accepted one still asks.
                      ArgsCase{{"-a2F8", "-a21"}, RefusedBase(0x21, 0x2F8)},
                      ArgsCase{{"-a21", "-a2F8"}, Base(0x2F8)}));

// The rate is decimal with an optional plus sign and leading zeros, or hexadecimal after $ (2580h
// is 9600). It is kept only if its low 16 bits give one of the listed rates. A rejected value
// leaves the earlier accepted rate, as in -b2400 -b1234. 115200 is recognised from the whole
// number, since its low bits alone (49664) are refused.
INSTANTIATE_TEST_SUITE_P(
    Rate, CommandLineTest,
    ::testing::Values(ArgsCase{{"-b9600"}, Rate(9600)}, ArgsCase{{"-B9600"}, Rate(9600)},
                      ArgsCase{{"-b+9600"}, Rate(9600)}, ArgsCase{{"-b009600"}, Rate(9600)},
                      ArgsCase{{"-b$2580"}, Rate(9600)}, ArgsCase{{"-b57600"}, Rate(57600)},
                      ArgsCase{{"-b1200"}, Rate(1200)}, ArgsCase{{"-b14400"}, Rate(14400)},
                      // Only the low 16 bits count: 65536 + 9600.
                      ArgsCase{{"-b75136"}, Rate(9600)},
                      ArgsCase{{"-b9601"}, kUnchanged}, ArgsCase{{"-b96000"}, kUnchanged},
                      ArgsCase{{"-b-9600"}, kUnchanged}, ArgsCase{{"-b9600x"}, kUnchanged},
                      ArgsCase{{"-b"}, kUnchanged}, ArgsCase{{"-b0"}, kUnchanged},
                      ArgsCase{{"-b", "2400"}, kUnchanged}, ArgsCase{{"-b2400", "-b1234"}, Rate(2400)},
                      // 115200 itself, however the number is written, is F2's setting: rate 0.
                      ArgsCase{{"-b115200"}, Rate(0)}, ArgsCase{{"-B+0115200"}, Rate(0)},
                      ArgsCase{{"-b$1C200"}, Rate(0)}, ArgsCase{{"-b9600", "-b115200"}, Rate(0)},
                      ArgsCase{{"-b115200", "-b1234"}, Rate(0)}, ArgsCase{{"-b115200", "-b2400"}, Rate(2400)},
                      // Its low 16 bits (49664), or 115200 plus 65536, are no rate; nor are its
                      // neighbours.
                      ArgsCase{{"-b49664"}, kUnchanged}, ArgsCase{{"-b180736"}, kUnchanged},
                      ArgsCase{{"-b-115200"}, kUnchanged}, ArgsCase{{"-b115201"}, kUnchanged},
                      ArgsCase{{"-b115199"}, kUnchanged}, ArgsCase{{"-b1152000"}, kUnchanged}));

INSTANTIATE_TEST_SUITE_P(
    InterruptLine, CommandLineTest,
    ::testing::Values(ArgsCase{{"-i5"}, Irq(5)}, ArgsCase{{"-ia"}, Irq(10)}, ArgsCase{{"-iA"}, Irq(10)},
                      ArgsCase{{"-iF"}, Irq(15)}, ArgsCase{{"-i2"}, Irq(2)}, ArgsCase{{"-i0"}, Irq(0)},
                      ArgsCase{{"-i1"}, kUnchanged}, ArgsCase{{"-i12"}, kUnchanged}, ArgsCase{{"-i"}, Irq(0)},
                      ArgsCase{{"-ix"}, Irq(0)}, ArgsCase{{"-i5", "-i1"}, Irq(5)}, ArgsCase{{"-I7"}, Irq(7)}));

// The last three characters are read as data bits, parity letter and stop bits in either case, and
// are stored upper-cased with the line-control value. 7E1 gives 02h for seven bits plus 18h for
// even parity, which is 1Ah. Anything before those three is ignored (X8N1), so 7E1x fails on E1x.
// 4 or 9 bits, an unknown parity letter, or 0 or 3 stop bits keep the earlier format.
INSTANTIATE_TEST_SUITE_P(
    FrameFormat, CommandLineTest,
    ::testing::Values(ArgsCase{{"-p7E1"}, Format(0x1A, "7E1")}, ArgsCase{{"-p7e1"}, Format(0x1A, "7E1")},
                      ArgsCase{{"/P8n1"}, Format(0x03, "8N1")}, ArgsCase{{"-pX8N1"}, Format(0x03, "8N1")},
                      ArgsCase{{"-p"}, kUnchanged}, ArgsCase{{"-p7E"}, kUnchanged}, ArgsCase{{"-p7E1x"}, kUnchanged},
                      ArgsCase{{"-p8N1", "-p7E1"}, Format(0x1A, "7E1")},
                      ArgsCase{{"-p8N1", "-p9Z9"}, Format(0x03, "8N1")},
                      // Every frame of the UART (frames_test has the whole table).
                      ArgsCase{{"-p8E1"}, Format(0x1B, "8E1")}, ArgsCase{{"-p8n2"}, Format(0x07, "8N2")},
                      ArgsCase{{"-p7O1"}, Format(0x0A, "7O1")}, ArgsCase{{"-p5N1"}, Format(0x00, "5N1")},
                      ArgsCase{{"-pX6m2"}, Format(0x2D, "6M2")}, ArgsCase{{"/p8S1"}, Format(0x3B, "8S1")},
                      ArgsCase{{"-p8E1", "-p4N1"}, Format(0x1B, "8E1")}, ArgsCase{{"-p9N1"}, kUnchanged},
                      ArgsCase{{"-p8X1"}, kUnchanged}, ArgsCase{{"-p8N0"}, kUnchanged},
                      ArgsCase{{"-p8N3"}, kUnchanged}, ArgsCase{{"-p8 N1"}, kUnchanged}));

// The value is a single 0 or 1, and a rejected value keeps the earlier setting.
INSTANTIATE_TEST_SUITE_P(
    DtrAtStart, CommandLineTest,
    ::testing::Values(ArgsCase{{"-c0"}, Dtr(false)}, ArgsCase{{"/C0"}, Dtr(false)}, ArgsCase{{"-c1"}, Dtr(true)},
                      ArgsCase{{"-c0", "-c1"}, Dtr(true)}, ArgsCase{{"-c1", "-c0"}, Dtr(false)},
                      // Exactly one of the two digits, or the option is passed over.
                      ArgsCase{{"-c"}, kUnchanged}, ArgsCase{{"-c00"}, kUnchanged},
                      ArgsCase{{"-c2"}, kUnchanged}, ArgsCase{{"-cx"}, kUnchanged},
                      ArgsCase{{"-c0", "-c5"}, Dtr(false)}, ArgsCase{{"-c", "0"}, kUnchanged}));

// 1 is on, 0 is off, and H in either case is flow control. -f0 -fb shows that b goes back to
// per-byte after 0. A bad value after 0 keeps off. -c and -f set independent fields.
INSTANTIATE_TEST_SUITE_P(
    RtsAtStart, CommandLineTest,
    ::testing::Values(ArgsCase{{"-f1"}, Rts(RtsMode::kOn)}, ArgsCase{{"-f0"}, Rts(RtsMode::kOff)},
                      ArgsCase{{"-fH"}, Rts(RtsMode::kFlowControl)}, ArgsCase{{"-fh"}, Rts(RtsMode::kFlowControl)},
                      ArgsCase{{"/Fh"}, Rts(RtsMode::kFlowControl)}, ArgsCase{{"-f0", "-fb"}, Rts(RtsMode::kPerByte)},
                      ArgsCase{{"-fB"}, kUnchanged}, ArgsCase{{"-f"}, kUnchanged}, ArgsCase{{"-fx"}, kUnchanged},
                      ArgsCase{{"-f10"}, kUnchanged}, ArgsCase{{"-fHB"}, kUnchanged},
                      ArgsCase{{"-f0", "-f2"}, Rts(RtsMode::kOff)},
                      ArgsCase{{"-c0", "-f0"}, Settings{.dtrOn = false, .rts = RtsMode::kOff}}));

// No arguments, an empty word, a bare word and unknown letters all change nothing. The last case
// sets four options in one parse without them disturbing each other.
INSTANTIATE_TEST_SUITE_P(
    Other, CommandLineTest,
    ::testing::Values(ArgsCase{{}, kUnchanged}, ArgsCase{{"x"}, kUnchanged}, ArgsCase{{""}, kUnchanged},
                      ArgsCase{{"-x5"}, kUnchanged}, ArgsCase{{"-q"}, kUnchanged},
                      ArgsCase{{"-i5", "-a2f8", "-b19200", "-p8n1"},
                               Settings{.base = 0x2F8, .baseGiven = true, .rate = 19200, .rateGiven = true,
                                        .irq = 5, .irqGiven = true, .lcr = 0x03, .format = "8N1",
                                        .formatGiven = true}}));

using CommandLineFlagsTest = ProgramTest;

// The flags are set true first and -q is an unknown option, so only ParseCommandLine's own reset
// can clear them.
TEST_F(CommandLineFlagsTest, GivenFlagsStartFalseOnEveryParse) {
  Term.BaseGiven = Term.BaudGiven = Term.IrqGiven = Term.FormatGiven = true;
  machine.args = {"-q"};

  ParseCommandLine();

  EXPECT_FALSE(Term.BaseGiven);
  EXPECT_FALSE(Term.BaudGiven);
  EXPECT_FALSE(Term.IrqGiven);
  EXPECT_FALSE(Term.FormatGiven);
}

// 2 + 250 + 3 = 255 characters are kept and the trailing 7E1 is dropped, so the last three kept
// characters, 8N1, become the format.
TEST_F(CommandLineFlagsTest, OverlongArgumentIsCutToTheLongestText) {
  // The format is taken from the last three characters the program keeps.
  std::string arg = "-p" + std::string(250, 'z') + "8N1" + "7E1";
  ASSERT_EQ(arg.size(), 258u);
  machine.args = {arg};

  ParseCommandLine();

  EXPECT_EQ(Term.FormatText, "8N1");
}

}  // namespace
}  // namespace korvalin::coretest
