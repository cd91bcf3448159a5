#include "linux/host_options.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace korvalin::host {
namespace {

struct RunCase {
  const char* name;
  std::vector<std::string> args;
  HostOptions expected;
};

HostOptions With(auto change) {
  HostOptions options;
  change(options);
  return options;
}

class AcceptedOptions : public testing::TestWithParam<RunCase> {};

TEST_P(AcceptedOptions, SetTheOptionsAndKeepTheProgramsArguments) {
  const RunCase& c = GetParam();
  HostOptions options;
  std::string error;
  ASSERT_EQ(ParseHostOptions(c.args, options, error), OptionsOutcome::Run) << error;
  EXPECT_EQ(options.rows, c.expected.rows);
  EXPECT_EQ(options.cardBase, c.expected.cardBase);
  EXPECT_EQ(options.cardIrq, c.expected.cardIrq);
  EXPECT_EQ(options.mouse, c.expected.mouse);
  EXPECT_EQ(options.line, c.expected.line);
  EXPECT_EQ(options.realCard, c.expected.realCard);
  EXPECT_EQ(options.traceFile, c.expected.traceFile);
  EXPECT_EQ(options.logFile, c.expected.logFile);
  EXPECT_EQ(options.logFormat, c.expected.logFormat);
  EXPECT_EQ(options.mapReceived, c.expected.mapReceived);
  EXPECT_EQ(options.mapSent, c.expected.mapSent);
  EXPECT_EQ(options.commandKey, c.expected.commandKey);
  EXPECT_EQ(options.scrollbackRows, c.expected.scrollbackRows);
  EXPECT_EQ(options.history, c.expected.history);
  EXPECT_EQ(options.programArgs, c.expected.programArgs);
}

const RunCase kAccepted[] = {
    {"Nothing", {}, HostOptions{}},
    {"ProgramArgumentsOnly", {"-a2F8", "-b9600", "x"},
     With([](HostOptions& o) { o.programArgs = {"-a2F8", "-b9600", "x"}; })},
    {"Rows", {"--rows=43"}, With([](HostOptions& o) { o.rows = 43; })},
    {"Rows50", {"--rows=50"}, With([](HostOptions& o) { o.rows = 50; })},
    {"CardBaseForms", {"--card-base=2f8"}, With([](HostOptions& o) { o.cardBase = 0x2F8; })},
    {"CardBaseWithPrefix", {"--card-base=0x3E8"}, With([](HostOptions& o) { o.cardBase = 0x3E8; })},
    {"CardBaseFourDigits", {"--card-base=FFF0"}, With([](HostOptions& o) { o.cardBase = 0xFFF0; })},
    {"CardBaseOneDigit", {"--card-base=8"}, With([](HostOptions& o) { o.cardBase = 0x8; })},
    {"CardIrqBounds", {"--card-irq=2", "--card-irq=15"}, With([](HostOptions& o) { o.cardIrq = 15; })},
    {"NoMouse", {"--no-mouse"}, With([](HostOptions& o) { o.mouse = false; })},
    {"Line", {"--line=null"}, With([](HostOptions& o) { o.line = "null"; })},
    {"RealCard", {"--real-card", "-a2F8", "-i3"}, With([](HostOptions& o) {
       o.realCard = true;
       o.programArgs = {"-a2F8", "-i3"};
     })},
    {"Trace", {"--trace=/tmp/t.log"}, With([](HostOptions& o) { o.traceFile = "/tmp/t.log"; })},
    {"LogAndFormat", {"--log=line.log", "--log-format=text,elapsed"}, With([](HostOptions& o) {
       o.logFile = "line.log";
       o.logFormat = "text,elapsed";
     })},
    {"Maps", {"--map=igncr,lfcr", "--map-out=crcrlf"}, With([](HostOptions& o) {
       o.mapReceived = "igncr,lfcr";
       o.mapSent = "crcrlf";
     })},
    {"EscapeKey", {"--escape=^a"}, With([](HostOptions& o) { o.commandKey = 0x1E01; })},
    {"EscapeNoneAsNextWord", {"--escape", "none"}, With([](HostOptions& o) { o.commandKey = 0; })},
    {"ScrollbackAndNoHistory", {"--scrollback=250", "--no-history"}, With([](HostOptions& o) {
       o.scrollbackRows = 250;
       o.history = false;
     })},
    {"ScrollbackBounds", {"--scrollback=0", "--scrollback=1000000"},
     With([](HostOptions& o) { o.scrollbackRows = 1'000'000; })},
    {"MixedInOrder", {"-i5", "--rows=25", "-a300", "--no-mouse", "-p8N1"}, With([](HostOptions& o) {
       o.mouse = false;
       o.programArgs = {"-i5", "-a300", "-p8N1"};
     })},
    {"LoneDashDashEndsHostOptions", {"--rows=50", "--", "--rows=43", "-b1200", "--"},
     With([](HostOptions& o) {
       o.rows = 50;
       o.programArgs = {"--rows=43", "-b1200", "--"};
     })},
    {"SingleDashAndShortWordsArePrograms", {"-", "-x", "a", "/a300"},
     With([](HostOptions& o) { o.programArgs = {"-", "-x", "a", "/a300"}; })},
    {"DtrAndRtsAtStartArePrograms", {"/dev/ttyUSB0", "-c0", "-f0", "/fH"}, With([](HostOptions& o) {
       o.line = "/dev/ttyUSB0";
       o.programArgs = {"-c0", "-f0", "/fH"};
     })},
    // A long option's value may also be the next word.
    {"ValuesAsNextWord", {"--line", "null", "--rows", "43", "--card-base", "2f8", "--card-irq", "7"},
     With([](HostOptions& o) {
       o.line = "null";
       o.rows = 43;
       o.cardBase = 0x2F8;
       o.cardIrq = 7;
     })},
    {"TraceAsNextWordThenProgramWords", {"--trace", "t.log", "-b9600", "x.log"},
     With([](HostOptions& o) {
       o.traceFile = "t.log";
       o.programArgs = {"-b9600", "x.log"};
     })},
    // A plain device path is the line, wherever it stands among the program's words.
    {"DevicePathIsTheLine", {"-b9600", "/dev/ttyUSB0", "-i5"}, With([](HostOptions& o) {
       o.line = "/dev/ttyUSB0";
       o.programArgs = {"-b9600", "-i5"};
     })},
    {"MissingDeviceUnderDevIsStillTheLine", {"/dev/no-such-tty"},
     With([](HostOptions& o) { o.line = "/dev/no-such-tty"; })},
    {"CharacterDeviceOutsideDevPrefix", {"/./dev/null"}, With([](HostOptions& o) { o.line = "/./dev/null"; })},
    {"SameLineTwiceIsOneLine", {"--line=/dev/ttyS1", "/dev/ttyS1"}, With([](HostOptions& o) { o.line = "/dev/ttyS1"; })},
    {"AfterDashDashADevicePathIsTheProgramsWord", {"--", "/dev/ttyUSB0", "-h"},
     With([](HostOptions& o) { o.programArgs = {"/dev/ttyUSB0", "-h"}; })},
    {"PlainFilesAndMissingPathsOutsideDevArePrograms", {"/bin/sh", "ttyUSB0", "./no-such"},
     With([](HostOptions& o) { o.programArgs = {"/bin/sh", "ttyUSB0", "./no-such"}; })},
};

INSTANTIATE_TEST_SUITE_P(Options, AcceptedOptions, testing::ValuesIn(kAccepted),
                         [](const auto& param) { return std::string(param.param.name); });

struct RefusedCase {
  const char* name;
  std::vector<std::string> args;
  const char* mentions;  // the message names what was wrong
};

class RefusedOptions : public testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedOptions, GiveOneLineNamingTheProblem) {
  const RefusedCase& c = GetParam();
  HostOptions options;
  std::string error;
  EXPECT_EQ(ParseHostOptions(c.args, options, error), OptionsOutcome::Error);
  EXPECT_NE(error.find(c.mentions), std::string::npos) << error;
  EXPECT_EQ(error.find('\n'), std::string::npos);
  EXPECT_EQ(error.rfind("korvalin: ", 0), 0u) << error;
}

const RefusedCase kRefused[] = {
    {"Unknown", {"--frobnicate"}, "--frobnicate"},
    {"UnknownWithValue", {"--colour=red"}, "--colour"},
    {"RowsOther", {"--rows=24"}, "24"},
    {"RowsText", {"--rows=big"}, "big"},
    {"RowsMissingValue", {"--rows"}, "--rows"},
    {"RowsEmptyValue", {"--rows="}, "--rows"},
    {"CardBaseTooLong", {"--card-base=12345"}, "12345"},
    {"CardBaseNotHex", {"--card-base=3g8"}, "3g8"},
    {"CardBasePrefixOnly", {"--card-base=0x"}, "0x"},
    {"CardIrqLow", {"--card-irq=1"}, "--card-irq"},
    {"CardIrqHigh", {"--card-irq=16"}, "16"},
    {"CardIrqHex", {"--card-irq=0xA"}, "0xA"},
    {"CardIrqNegative", {"--card-irq=-5"}, "-5"},
    {"FlagWithValue", {"--no-mouse=yes"}, "--no-mouse"},
    {"BadLine", {"--line=tcp:host:notaport"}, "--line"},
    {"TraceWithoutFile", {"--trace"}, "--trace"},
    {"LogWithoutFile", {"--log="}, "--log"},
    {"LogFormatUnknown", {"--log-format=pretty"}, "pretty"},
    {"LogFormatRawWithClock", {"--log-format=raw,elapsed"}, "raw,elapsed"},
    {"MapUnknown", {"--map=crnl"}, "crnl"},
    {"MapConflict", {"--map-out=crlf,igncr"}, "crlf and igncr"},
    {"EscapeEsc", {"--escape=^["}, "^["},
    {"EscapeWord", {"--escape=ctrl-a"}, "ctrl-a"},
    {"EscapeMissingValue", {"--escape"}, "--escape"},
    {"ScrollbackTooMany", {"--scrollback=1000001"}, "1000001"},
    {"ScrollbackText", {"--scrollback=lots"}, "lots"},
    {"ScrollbackNegative", {"--scrollback=-1"}, "--scrollback"},
    {"NoHistoryWithValue", {"--no-history=1"}, "--no-history"},
    {"ErrorAfterProgramArguments", {"-a300", "--rows=7"}, "7"},
    {"ValueMissingAtTheEnd", {"--line"}, "--line"},
    {"BadValueAsNextWord", {"--rows", "24"}, "24"},
    {"NextWordIsAProgramOptionNotAValue", {"--trace", "-b9600"}, "--trace"},
    {"NextWordIsAHostOptionNotAValue", {"--card-irq", "--no-mouse"}, "--card-irq"},
    {"EmptyNextWord", {"--rows", ""}, "--rows"},
    {"TwoDevices", {"/dev/ttyUSB0", "/dev/ttyUSB1"}, "/dev/ttyUSB1"},
    {"DeviceAndOtherLine", {"--line=null", "/dev/ttyUSB0"}, "two lines"},
    {"RealCardAfterALine", {"--line=null", "--real-card"}, "--real-card and the line 'null'"},
    {"DeviceAfterTheRealCard", {"--real-card", "/dev/ttyS1"}, "--real-card and the line '/dev/ttyS1'"},
};

INSTANTIATE_TEST_SUITE_P(Options, RefusedOptions, testing::ValuesIn(kRefused),
                         [](const auto& param) { return std::string(param.param.name); });

TEST(HelpAndVersion, AreRecognisedWhereverTheyStand) {
  HostOptions options;
  std::string error;
  EXPECT_EQ(ParseHostOptions({"-a300", "--help"}, options, error), OptionsOutcome::Help);
  EXPECT_EQ(ParseHostOptions({"--version", "-b9600"}, options, error), OptionsOutcome::Version);
  EXPECT_EQ(ParseHostOptions({"-b9600", "-h"}, options, error), OptionsOutcome::Help);
  EXPECT_EQ(ParseHostOptions({"-V"}, options, error), OptionsOutcome::Version);
  // After a lone "--" they are the program's.
  HostOptions after;
  EXPECT_EQ(ParseHostOptions({"--", "--help", "-h", "-V"}, after, error), OptionsOutcome::Run);
  EXPECT_EQ(after.programArgs, (std::vector<std::string>{"--help", "-h", "-V"}));
  EXPECT_STREQ(VersionText(), "korvalin 5.00");
  const std::string usage = UsageText();
  EXPECT_EQ(usage.rfind("Usage: korvalin [/dev/ttyUSB0 | --line=SPEC] [-bRATE] [-iN] ...\n", 0), 0u) << usage;
  for (const char* option : {"--rows=", "--card-base=", "--card-irq=", "--no-mouse", "--line=", "--trace=",
                             "--log=", "--log-format=", "--map=", "--map-out=", "-h, --help", "-V, --version"}) {
    EXPECT_NE(usage.find(option), std::string::npos) << option;
  }
}

struct TailCase {
  const char* name;
  std::vector<std::string> words;  // as the shell hands them over
  std::vector<std::string> args;   // as the program gets them
};

class CommandTail : public testing::TestWithParam<TailCase> {};

TEST_P(CommandTail, JoinsTheWordsAndSplitsThemAtBlanks) {
  EXPECT_EQ(CommandTailWords(GetParam().words), GetParam().args);
}

const TailCase kTails[] = {
    {"Unquoted", {"-a300", "-i5"}, {"-a300", "-i5"}},
    {"QuotedPairIsTwoWords", {"-a300 -i5"}, {"-a300", "-i5"}},
    {"ValueAfterABlankIsAWordOfItsOwn", {"-b 2400"}, {"-b", "2400"}},
    {"RunsOfBlanksAndEdgeBlanks", {"  -i5   -p8N1 ", "-b9600"}, {"-i5", "-p8N1", "-b9600"}},
    {"EmptyAndBlankWordsVanish", {"", " ", "-a2F8", ""}, {"-a2F8"}},
    {"TabIsNoBlank", {"-a300\t-i5"}, {"-a300\t-i5"}},
    {"Nothing", {}, {}},
};

INSTANTIATE_TEST_SUITE_P(Words, CommandTail, testing::ValuesIn(kTails),
                         [](const auto& param) { return std::string(param.param.name); });

// The split comes after the host has taken its options: a quoted word that holds one is the
// program's, and a host option never becomes a program word.
TEST(CommandTail, ComesAfterTheHostOptions) {
  HostOptions options;
  std::string error;
  ASSERT_EQ(ParseHostOptions({"--no-mouse", "-a300 --rows=43", "--rows=50"}, options, error), OptionsOutcome::Run)
      << error;
  EXPECT_EQ(options.rows, 50);
  EXPECT_FALSE(options.mouse);
  EXPECT_EQ(CommandTailWords(options.programArgs), (std::vector<std::string>{"-a300", "--rows=43"}));
}

TEST(WordNamesLine, TakesDevicesButNeverTheProgramsOptions) {
  EXPECT_TRUE(WordNamesLine("/dev/ttyUSB0"));  // missing or not, the line: opening it says why
  EXPECT_TRUE(WordNamesLine("/dev/null"));
  EXPECT_TRUE(WordNamesLine("//dev/null"));  // a character device by another name
  EXPECT_FALSE(WordNamesLine("/bin/sh"));    // exists, but no character device
  EXPECT_FALSE(WordNamesLine("-a300"));
  EXPECT_FALSE(WordNamesLine("/a300"));
  EXPECT_FALSE(WordNamesLine("/c0"));
  EXPECT_FALSE(WordNamesLine("/fH"));
  EXPECT_FALSE(WordNamesLine("-"));
  EXPECT_FALSE(WordNamesLine(""));
}

// A pty link under /tmp, as --line=pty:LINK makes one, is still the line: no program option
// starts with t.
TEST(WordNamesLine, TakesALinkToACharacterDeviceUnderTmp) {
  const std::string link = testing::TempDir() + "korvalin-link-" + std::to_string(::getpid());
  ASSERT_EQ(link.rfind("/tmp/", 0), 0u) << link;
  ::unlink(link.c_str());
  ASSERT_EQ(::symlink("/dev/null", link.c_str()), 0);
  EXPECT_TRUE(WordNamesLine(link));
  ::unlink(link.c_str());
}

}  // namespace
}  // namespace korvalin::host
