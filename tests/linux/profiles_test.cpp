#include "linux/profiles.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "linux/host_options.h"
#include "lines_support.h"

namespace korvalin::host {
namespace {

// ---------------------------------------------------------------- the file

// A profile as "[name@line] word@line word@line ...".
std::string Shown(const std::vector<Profile>& profiles) {
  std::string text;
  for (const Profile& profile : profiles) {
    if (!text.empty()) text += ' ';
    text += "[" + profile.name + "@" + std::to_string(profile.line) + "]";
    for (const ProfileWord& word : profile.words) text += " " + word.text + "@" + std::to_string(word.line);
  }
  return text;
}

struct FileCase {
  const char* name;
  std::string text;
  std::string profiles;   // as Shown gives them
};

class GoodFiles : public testing::TestWithParam<FileCase> {};

TEST_P(GoodFiles, GiveEachProfileItsWordsWithTheirLines) {
  const FileCase& c = GetParam();
  std::vector<Profile> profiles;
  int line = -1;
  std::string error;
  ASSERT_TRUE(ParseProfiles(c.text, profiles, line, error)) << "line " << line << ": " << error;
  EXPECT_EQ(Shown(profiles), c.profiles);
}

const FileCase kGood[] = {
    {"Empty", "", ""},
    {"CommentsAndBlankLinesOnly", "# nothing yet\n\n   \t\n  # indented\n", ""},
    {"OneProfile", "[modbus]\n/dev/ttyUSB0 -a300 -i5 -b9600 --map=ignlf\n",
     "[modbus@1] /dev/ttyUSB0@2 -a300@2 -i5@2 -b9600@2 --map=ignlf@2"},
    {"WordsOverLinesTabsAndComments", "[a]  # the bench\n\t-a300\t-i0 # polling\n\n-b2400\n",
     "[a@1] -a300@2 -i0@2 -b2400@4"},
    {"SeveralProfilesAndAnEmptyOne", "[default]\n-a300\n[empty]\n[x.y_z-1]\n-i0\n",
     "[default@1] -a300@2 [empty@3] [x.y_z-1@4] -i0@5"},
    {"IndentedNameLine", "  [a] # note\n-a300", "[a@1] -a300@2"},
    {"CrLfLineEnds", "[a]\r\n-a300 -i5\r\n", "[a@1] -a300@2 -i5@2"},
    {"NoLineEndAtTheEnd", "[a]\n-i0", "[a@1] -i0@2"},
    // Quotes keep blanks and '#', and join what is next to them, as in the shell.
    {"Quotes", "[a]\n--log='my log.txt' \"#x\" --map=\"lf\"cr 'it\"s' \"\" ''\n",
     "[a@1] --log=my log.txt@2 #x@2 --map=lfcr@2 it\"s@2 @2 @2"},
    {"HashInsideAWord", "[a]\n-p7E1#x\n", "[a@1] -p7E1#x@2"},
};

INSTANTIATE_TEST_SUITE_P(Profiles, GoodFiles, testing::ValuesIn(kGood),
                         [](const auto& param) { return std::string(param.param.name); });

struct BadCase {
  const char* name;
  std::string text;
  int line;
  const char* reason;  // a part of it
};

class BadFiles : public testing::TestWithParam<BadCase> {};

TEST_P(BadFiles, AreRefusedWithTheLineAndOneLineOfReason) {
  const BadCase& c = GetParam();
  std::vector<Profile> profiles;
  int line = -1;
  std::string error;
  ASSERT_FALSE(ParseProfiles(c.text, profiles, line, error));
  EXPECT_EQ(line, c.line);
  EXPECT_NE(error.find(c.reason), std::string::npos) << error;
  EXPECT_EQ(error.find('\n'), std::string::npos);
}

const BadCase kBad[] = {
    {"WordsBeforeAnyProfile", "# start\n-a300\n[a]\n", 2, "words before the first profile"},
    {"NameLineNotClosed", "[a]\n-i0\n[b\n", 3, "a line [NAME] and nothing else"},
    {"WordsAfterTheName", "[a] -a300\n", 1, "a line [NAME] and nothing else"},
    {"EmptyName", "\n[]\n", 2, "no name"},
    {"NameWithABlank", "[my box]\n", 1, "letters, digits"},
    {"NameWithASlash", "[a/b]\n", 1, "letters, digits"},
    {"SameNameTwice", "[a]\n-i0\n\n[b]\n[a]\n", 5, "profile [a] again: it starts on line 1"},
    {"QuoteNotClosed", "[a]\n-a300\n--log='x y\n'\n", 3, "the quote ' is not closed on its line"},
    {"DoubleQuoteNotClosed", "[a]\n\"\n", 2, "the quote \" is not closed"},
};

INSTANTIATE_TEST_SUITE_P(Profiles, BadFiles, testing::ValuesIn(kBad),
                         [](const auto& param) { return std::string(param.param.name); });

TEST(ConfigPath, FollowsXdgConfigHomeElseHome) {
  EXPECT_EQ(ConfigPath("/x/conf", "/home/u"), "/x/conf/korvalin/config");
  EXPECT_EQ(ConfigPath(nullptr, "/home/u"), "/home/u/.config/korvalin/config");
  EXPECT_EQ(ConfigPath("", "/home/u"), "/home/u/.config/korvalin/config");
  EXPECT_EQ(ConfigPath("relative", "/home/u"), "/home/u/.config/korvalin/config");  // only an absolute path counts
  EXPECT_EQ(ConfigPath("/x", nullptr), "/x/korvalin/config");
  EXPECT_EQ(ConfigPath(nullptr, nullptr), "");
  EXPECT_EQ(ConfigPath(nullptr, ""), "");
}

// ---------------------------------------------------------------- with the command line

class WithProfile : public testing::Test {
 protected:
  void Write(const std::string& text) {
    std::ofstream(path_) << text;
  }
  OptionsOutcome Parse(const std::vector<std::string>& args) {
    options_ = HostOptions{};
    error_.clear();
    return ParseOptionsWithProfile(args, path_, options_, error_);
  }

  test::ScratchDir dir_;
  std::string path_ = dir_.File("config");
  HostOptions options_;
  std::string error_;
};

constexpr char kConfig[] =
    "[default]\n"
    "-a2F8 -i0 --rows=43\n"
    "[modbus]\n"
    "--line=null -a300 -i5 -b9600\n"
    "--map=ignlf --log=bench.log\n";

TEST_F(WithProfile, ItsWordsComeFirstAndTheCommandLinesWin) {
  Write(kConfig);
  ASSERT_EQ(Parse({"--profile=modbus", "-b19200", "--log=other.log", "--rows=50"}), OptionsOutcome::Run) << error_;
  EXPECT_EQ(options_.programArgs, (std::vector<std::string>{"-a300", "-i5", "-b9600", "-b19200"}));
  EXPECT_EQ(options_.line, "null");
  EXPECT_EQ(options_.mapReceived, "ignlf");
  EXPECT_EQ(options_.logFile, "other.log");
  EXPECT_EQ(options_.rows, 50);
  EXPECT_EQ(options_.profile, "modbus");
}

TEST_F(WithProfile, ALineOnTheCommandLineReplacesTheProfiles) {
  Write(kConfig);
  ASSERT_EQ(Parse({"--profile", "modbus", "--line=loopback"}), OptionsOutcome::Run) << error_;
  EXPECT_EQ(options_.line, "loopback");
}

// The real card and a line exclude each other; the command line's choice replaces the profile's.
TEST_F(WithProfile, TheRealCardAndALineReplaceEachOtherAcrossTheProfile) {
  Write(kConfig);
  ASSERT_EQ(Parse({"--profile=modbus", "--real-card"}), OptionsOutcome::Run) << error_;
  EXPECT_TRUE(options_.realCard);
  EXPECT_EQ(options_.line, HostOptions{}.line);
  Write("[card]\n--real-card -a300 -i5\n");
  ASSERT_EQ(Parse({"--profile=card", "--line=null"}), OptionsOutcome::Run) << error_;
  EXPECT_FALSE(options_.realCard);
  EXPECT_EQ(options_.line, "null");
}

TEST_F(WithProfile, TheDefaultProfileAppliesWhenNoneIsNamed) {
  Write(kConfig);
  ASSERT_EQ(Parse({"-i5"}), OptionsOutcome::Run) << error_;
  EXPECT_EQ(options_.programArgs, (std::vector<std::string>{"-a2F8", "-i0", "-i5"}));
  EXPECT_EQ(options_.rows, 43);
}

TEST_F(WithProfile, NoConfigLeavesTheFileOutEvenABadOne) {
  Write("[default]\n-a2F8\n");
  ASSERT_EQ(Parse({"--no-config", "-i5"}), OptionsOutcome::Run) << error_;
  EXPECT_EQ(options_.programArgs, (std::vector<std::string>{"-i5"}));
  Write("-a300\n");
  ASSERT_EQ(Parse({"--no-config"}), OptionsOutcome::Run) << error_;
}

TEST_F(WithProfile, NoFileOrNoDefaultProfileIsNoError) {
  ASSERT_EQ(Parse({"-i5"}), OptionsOutcome::Run) << error_;  // no file yet
  EXPECT_EQ(options_.programArgs, (std::vector<std::string>{"-i5"}));
  Write("[other]\n-a2F8\n");
  ASSERT_EQ(Parse({"-i5"}), OptionsOutcome::Run) << error_;
  EXPECT_EQ(options_.programArgs, (std::vector<std::string>{"-i5"}));
}

TEST_F(WithProfile, HelpComesBeforeTheFile) {
  Write("not a profile\n");
  EXPECT_EQ(Parse({"--help"}), OptionsOutcome::Help);
}

struct RefusalCase {
  const char* name;
  const char* file;  // null: no file
  std::vector<std::string> args;
  const char* message;  // the whole message, with PATH for the file's path
};

class Refusals : public WithProfile, public testing::WithParamInterface<RefusalCase> {};

TEST_P(Refusals, AreOneLineNamingTheFileAndTheLine) {
  const RefusalCase& c = GetParam();
  if (c.file != nullptr) Write(c.file);
  ASSERT_EQ(Parse(c.args), OptionsOutcome::Error);
  std::string expected = c.message;
  const size_t at = expected.find("PATH");
  if (at != std::string::npos) expected.replace(at, 4, path_);
  EXPECT_EQ(error_, expected);
}

const RefusalCase kRefusals[] = {
    {"BadFile", "[a]\n-a300\n[a b]\n", {}, "korvalin: PATH:3: a profile's name is made of letters, digits, '-', '_' and '.'"},
    {"BadFileWithAProfileNamed", "[a]\n'\n", {"--profile=a"}, "korvalin: PATH:2: the quote ' is not closed on its line"},
    {"UnknownProfile", kConfig, {"--profile=bench"},
     "korvalin: PATH: no profile [bench] (it has [default], [modbus])"},
    {"UnknownProfileInAnEmptyFile", "# none yet\n", {"--profile=bench"}, "korvalin: PATH: no profile [bench] (it has none)"},
    {"ProfileWithoutAFile", nullptr, {"--profile=bench"}, "korvalin: --profile=bench: there is no config file PATH"},
    {"BadHostOptionInTheProfile", "[a]\n-a300\n\n-i5 --rows=24\n", {"--profile=a"},
     "korvalin: PATH:4: --rows must be 25, 43 or 50, not '24' (in profile [a])"},
    {"BadDefaultProfile", "[default]\n--bogus\n", {}, "korvalin: PATH:2: unknown option --bogus (in profile [default])"},
    {"TwoLinesInTheProfile", "[a]\n--line=null\n--line=loopback\n", {"--profile=a"},
     "korvalin: PATH:3: two lines given, 'null' and 'loopback': give one (in profile [a])"},
    {"ProfileInAProfile", "[a]\n--profile=b\n[b]\n", {"--profile=a"},
     "korvalin: PATH:2: --profile is for the command line, not for a profile (in profile [a])"},
    {"NoConfigInAProfile", "[default]\n--no-config\n", {},
     "korvalin: PATH:2: --no-config is for the command line, not for a profile (in profile [default])"},
    {"ProfileAndNoConfig", kConfig, {"--profile=modbus", "--no-config"},
     "korvalin: --profile and --no-config: give one of them (korvalin --help lists the options)"},
    {"CommandLineFirst", "[default]\n--bogus\n", {"--rows=7"},
     "korvalin: --rows must be 25, 43 or 50, not '7' (korvalin --help lists the options)"},
};

INSTANTIATE_TEST_SUITE_P(Profiles, Refusals, testing::ValuesIn(kRefusals),
                         [](const auto& param) { return std::string(param.param.name); });

TEST(ConfigFile, ThatCannotBeReadIsRefusedWithTheReason) {
  test::ScratchDir dir;
  const std::string path = dir.File("config");
  std::filesystem::create_directory(path);  // a folder where the file should be
  HostOptions options;
  std::string error;
  ASSERT_EQ(ParseOptionsWithProfile({}, path, options, error), OptionsOutcome::Error);
  EXPECT_EQ(error, "korvalin: " + path + ": Is a directory");
}

}  // namespace
}  // namespace korvalin::host
