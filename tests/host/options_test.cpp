/*
 * Checks that ParseHostOptions splits a command line into the host's own "--" options, stored in
 * HostOptions fields, and everything else, kept in order as programArgs. Accepted lines are
 * compared field by field against a default HostOptions changed only where the case says. Refused
 * lines must return Error with a one-line message that starts with "korvalin: " and names the bad
 * part. Help and version are recognised anywhere before a lone "--", and the usage text must
 * mention every option.
 */
#include "host/host_options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvalin::host {
namespace {

struct RunCase {
  const char* name;
  std::vector<std::string> args;
  HostOptions expected;
};

// Starts from a default-constructed HostOptions and applies the lambda, so each case lists only
// the fields it expects to differ; the auto parameter makes this a template taking any callable.
HostOptions With(auto change) {
  HostOptions options;
  change(options);
  return options;
}

class AcceptedOptions : public testing::TestWithParam<RunCase> {};

// Each field is compared on its own so a failure names the field; if parsing does not return Run,
// the error text is printed.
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
  EXPECT_EQ(options.traceFile, c.expected.traceFile);
  EXPECT_EQ(options.logFile, c.expected.logFile);
  EXPECT_EQ(options.logFormat, c.expected.logFormat);
  EXPECT_EQ(options.mapReceived, c.expected.mapReceived);
  EXPECT_EQ(options.mapSent, c.expected.mapSent);
  EXPECT_EQ(options.programArgs, c.expected.programArgs);
}

// The card base is one to four hex digits, in either case, with or without a 0x prefix. A repeated
// option keeps its last value, as CardIrqBounds shows by passing both limits, 2 and 15.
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
    {"Trace", {"--trace=/tmp/t.log"}, With([](HostOptions& o) { o.traceFile = "/tmp/t.log"; })},
    {"LogAndFormat", {"--log=line.log", "--log-format=text,elapsed"}, With([](HostOptions& o) {
       o.logFile = "line.log";
       o.logFormat = "text,elapsed";
     })},
    {"Maps", {"--map=igncr,lfcr", "--map-out=crcrlf"}, With([](HostOptions& o) {
       o.mapReceived = "igncr,lfcr";
       o.mapSent = "crcrlf";
     })},
    {"MixedInOrder", {"-i5", "--rows=25", "-a300", "--no-mouse", "-p8N1"}, With([](HostOptions& o) {
       // --rows=25 is consumed as a host option but left out of the expectation, so this case
       // holds only if 25 is the default row count. The arguments passed on keep their relative
       // order.
       o.mouse = false;
       o.programArgs = {"-i5", "-a300", "-p8N1"};
     })},
    {"LoneDashDashEndsHostOptions", {"--rows=50", "--", "--rows=43", "-b1200", "--"},
     With([](HostOptions& o) {
       // Only the first lone "--" is consumed. Everything after it, including another "--rows="
       // and a second "--", belongs to the program.
       o.rows = 50;
       o.programArgs = {"--rows=43", "-b1200", "--"};
     })},
    {"SingleDashAndShortWordsArePrograms", {"-", "-x", "a", "/a300"},
     With([](HostOptions& o) { o.programArgs = {"-", "-x", "a", "/a300"}; })},
};

// The lambda names each instance after its case, so case names must be valid gtest identifiers.
INSTANTIATE_TEST_SUITE_P(Options, AcceptedOptions, testing::ValuesIn(kAccepted),
                         [](const auto& param) { return std::string(param.param.name); });

struct RefusedCase {
  const char* name;
  std::vector<std::string> args;
  const char* mentions;  // the message names what was wrong
};

class RefusedOptions : public testing::TestWithParam<RefusedCase> {};

// Beyond the outcome, the message must contain the case's text, fit on one line and begin with
// "korvalin: ".
TEST_P(RefusedOptions, GiveOneLineNamingTheProblem) {
  const RefusedCase& c = GetParam();
  HostOptions options;
  std::string error;
  EXPECT_EQ(ParseHostOptions(c.args, options, error), OptionsOutcome::Error);
  EXPECT_NE(error.find(c.mentions), std::string::npos) << error;
  EXPECT_EQ(error.find('\n'), std::string::npos);
  EXPECT_EQ(error.rfind("korvalin: ", 0), 0u) << error;
}

// Values are checked strictly. Rows accept only some counts (24 is refused), the card base takes
// at most four hex digits, and the IRQ must be decimal from 2 to 15. Flags take no value, raw
// logging takes no clock, and host options are still parsed after program arguments have begun.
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
    {"ErrorAfterProgramArguments", {"-a300", "--rows=7"}, "7"},
};

INSTANTIATE_TEST_SUITE_P(Options, RefusedOptions, testing::ValuesIn(kRefused),
                         [](const auto& param) { return std::string(param.param.name); });

TEST(HelpAndVersion, AreRecognisedWhereverTheyStand) {
  HostOptions options;
  std::string error;
  // Help and version win over the other arguments whether they come first or last.
  EXPECT_EQ(ParseHostOptions({"-a300", "--help"}, options, error), OptionsOutcome::Help);
  EXPECT_EQ(ParseHostOptions({"--version", "-b9600"}, options, error), OptionsOutcome::Version);
  // After a lone "--" they are the program's.
  HostOptions after;
  // After a lone "--", "--help" is passed to the program and the parse runs normally.
  EXPECT_EQ(ParseHostOptions({"--", "--help"}, after, error), OptionsOutcome::Run);
  EXPECT_EQ(after.programArgs, std::vector<std::string>{"--help"});
  EXPECT_STREQ(VersionText(), "korvalin 5.00");
  const std::string usage = UsageText();
  // Every host option must appear in the usage text, the valued ones with their "=".
  for (const char* option : {"--rows=", "--card-base=", "--card-irq=", "--no-mouse", "--line=", "--trace=",
                             "--log=", "--log-format=", "--map=", "--map-out=", "--help", "--version"}) {
    EXPECT_NE(usage.find(option), std::string::npos) << option;
  }
}

}  // namespace
}  // namespace korvalin::host
