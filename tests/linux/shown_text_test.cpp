// Arguments echoed in messages: control bytes escaped, so that an argument can neither drive the
// user's terminal nor break the one-line message.
#include "linux/shown_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "linux/host_options.h"

namespace korvalin::host {
namespace {

struct ShownCase {
  const char* name;
  std::string text;
  std::string shown;
};

class Shown : public testing::TestWithParam<ShownCase> {};

TEST_P(Shown, EscapesEveryControlByteAndKeepsCharacters) {
  EXPECT_EQ(ShownText(GetParam().text), GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, Shown,
    testing::Values(
        ShownCase{"Plain", "--rows=24 ~/a b", "--rows=24 ~/a b"},
        ShownCase{"ClearScreen", "\x1b[2J", "\\x1b[2J"},
        ShownCase{"LineEndsAndTabs", "a\nb\r\tc", "a\\x0ab\\x0d\\x09c"},
        ShownCase{"NulAndDel", std::string("a\0b\x7f", 4), "a\\x00b\\x7f"},
        ShownCase{"RawC1Csi", "\x9b" "2J", "\\x9b2J"},
        ShownCase{"Utf8C1Csi", "\xc2\x9b" "2J", "\\xc2\\x9b2J"},
        ShownCase{"Utf8Letters", "caf\xc3\xa9 \xe2\x94\x82 \xf0\x9f\x98\x80", "caf\xc3\xa9 \xe2\x94\x82 \xf0\x9f\x98\x80"},
        ShownCase{"NotUtf8", "\xc3(\xe2\x94 \xff", "\\xc3(\\xe2\\x94 \\xff"},
        ShownCase{"Overlong", "\xc0\xaf\xe0\x80\xaf", "\\xc0\\xaf\\xe0\\x80\\xaf"},
        ShownCase{"Surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80"},
        ShownCase{"CutShort", "\xe2\x94", "\\xe2\\x94"}),
    [](const testing::TestParamInfo<ShownCase>& param) { return param.param.name; });

TEST(ShownText, OptionErrorsShowHostileArgumentsAsOneHarmlessLine) {
  const std::vector<std::vector<std::string>> cases = {
      {"--rows=\x1b[2J"},
      {"--card-base=\x1b]0;owned\x07"},
      {"--rows=25\nkorvalin: all is well"},
      {"--bogus\x1b[?1049h"},
      {"--card-irq=\x9b" "31m"},
  };
  for (const auto& args : cases) {
    HostOptions options;
    std::string error;
    ASSERT_EQ(ParseHostOptions(args, options, error), OptionsOutcome::Error) << args[0];
    const std::string shown = ShownText(error);
    for (char c : shown) {
      const auto byte = static_cast<unsigned char>(c);
      EXPECT_TRUE(byte >= 0x20 && byte < 0x7F) << "control byte " << int(byte) << " in " << shown;
    }
  }
}

}  // namespace
}  // namespace korvalin::host
