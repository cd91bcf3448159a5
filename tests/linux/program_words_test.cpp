#include "linux/program_words.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "linux/host_options.h"

namespace korvalin::host {
namespace {

struct WarningCase {
  const char* name;
  std::vector<std::string> args;  // the command line after the program's name
  std::vector<std::string> warnings;
};

class PassedOverWords : public testing::TestWithParam<WarningCase> {};

// The words come as the program gets them: host options and the line taken out, the rest joined
// and split at blanks.
TEST_P(PassedOverWords, AreEachNamedOnOneLineWithTheReason) {
  const WarningCase& c = GetParam();
  HostOptions options;
  std::string error;
  ASSERT_EQ(ParseHostOptions(c.args, options, error), OptionsOutcome::Run) << error;
  EXPECT_EQ(PassedOverWarnings(CommandTailWords(options.programArgs)), c.warnings);
}

const std::string kRates = "not a rate: 1200 2400 4800 9600 14400 19200 28800 38400 57600 115200";
const std::string kNoOption = "no such option; the program's options are -a -b -i -p -c -f";

const WarningCase kWarnings[] = {
    {"AllTaken", {"-a300", "-i5", "-b9600", "-p8N1", "--line=null", "-b115200", "-p5S2"}, {}},
    {"NothingGiven", {}, {}},
    // A picocom habit: the rate as the next word.
    {"RateAsTheNextWord", {"-b", "19200"},
     {"korvalin: the program passes over '-b': no rate: it follows the letter, with no blank (-b9600)",
      "korvalin: the program passes over '19200': " + kNoOption}},
    {"RateInOneShellWordWithABlank", {"-a300 -b 2400"},
     {"korvalin: the program passes over '-b': no rate: it follows the letter, with no blank (-b9600)",
      "korvalin: the program passes over '2400': " + kNoOption}},
    {"RateNotOffered", {"-b19201", "-b115201"},
     {"korvalin: the program passes over '-b19201': " + kRates,
      "korvalin: the program passes over '-b115201': " + kRates}},
    {"Format", {"-pX"},
     {"korvalin: the program passes over '-pX': not a frame: data bits 5-8, parity N E O M or S, stop bits 1 or 2 "
      "(7E1, 8N1, 8E1 ...)"}},
    {"Irq", {"-i1"},
     {"korvalin: the program passes over '-i1': not an interrupt line: one hex digit, 0 (polling) or 2 to F"}},
    {"UnknownLetter", {"-v", "x"},
     {"korvalin: the program passes over '-v': " + kNoOption,
      "korvalin: the program passes over 'x': too short to name an option"}},
    // After a lone "--" every word is the program's, a host option's spelling too.
    {"AfterDoubleDash", {"--", "--rows=50"}, {"korvalin: the program passes over '--rows=50': " + kNoOption}},
};

INSTANTIATE_TEST_SUITE_P(Table, PassedOverWords, testing::ValuesIn(kWarnings),
                         [](const auto& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace korvalin::host
