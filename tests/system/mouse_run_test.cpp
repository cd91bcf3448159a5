// Whole-program runs on the emulated PC with the user's pointer: the search line, the hover
// highlight and a click on every status-line zone.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "system/run_steps.h"

namespace korvalin::test {
namespace {

// Attributes of status-line columns 0..78.
std::vector<uint8_t> StatusAttrs(const SystemRun& run, int statusRow = 25) {
  std::vector<uint8_t> attrs;
  for (int column = 1; column <= 79; ++column) attrs.push_back(run.Attr(column, statusRow));
  return attrs;
}

std::vector<uint8_t> Highlighted(int first, int last) {
  std::vector<uint8_t> attrs(79, kStatusAttr);
  for (int column = first; column <= last; ++column) attrs[static_cast<size_t>(column)] = kHoverAttr;
  return attrs;
}

// ---------------------------------------------------------------- search line

struct SearchCase {
  const char* name;
  bool mouse;
  const char* line;
};

class MouseSearch : public ::testing::TestWithParam<SearchCase> {};

// The search line stays on the plain screen until the terminal window is first cleared, which
// comes after the line is programmed (the status line already shows then).
TEST_P(MouseSearch, ReportsWhatTheDriverAnswered) {
  const SearchCase& c = GetParam();
  SystemRun run({.args = {"-a300", "-i5"}, .mouse = c.mouse});
  std::string row;
  WhenReady(run, Ms(1), [&] { return run.Row(25).find("Baud") != std::string::npos; },
            [&] {
              row = run.Row(1);
              run.machine->Keyboard().Enqueue(kScanAltX << 8);
            });

  ASSERT_EQ(run.Run(), 0);
  EXPECT_EQ(row, Padded(c.line));
}

INSTANTIATE_TEST_SUITE_P(Drivers, MouseSearch,
                         ::testing::Values(SearchCase{"Found", true, "Searching for mouse . . .found"},
                                           SearchCase{"NotFound", false, "Searching for mouse . . .not found."}),
                         CaseName<SearchCase>);

// Without a driver no zone lights up and no click runs anything; the keyboard still works.
TEST(NoMouse, PointerDoesNothingAndKeysStillWork) {
  SystemRun run({.args = {"-a300", "-i5"}, .mouse = false});
  std::vector<uint8_t> hover;
  std::string afterClick, afterKey;
  Steps(run, kRunning)
      .Pointer(22, kStatusRow, 0)
      .Do([&] { hover = StatusAttrs(run); })
      .Click(44, kStatusRow, kLeft)
      .Click(70, kStatusRow, kLeft)
      .Do([&] { afterClick = run.Row(1); })
      .Extended(kScanF1)
      .Do([&] { afterKey = run.Row(1); })
      .Extended(kScanAltX);

  ASSERT_EQ(run.Run(), 0);
  EXPECT_EQ(hover, Highlighted(0, -1));
  EXPECT_EQ(afterClick, Padded(""));
  EXPECT_EQ(afterKey, Padded(HelpLines()[0]));
}

// ---------------------------------------------------------------- hover

struct HoverCase {
  const char* name;
  int column;
  int first;  // highlighted columns; first > last: none
  int last;
};

class Hover : public ::testing::TestWithParam<HoverCase> {};

TEST_P(Hover, HighlightsOnlyTheZoneUnderThePointer) {
  const HoverCase& c = GetParam();
  SystemRun run({.args = {"-a300", "-i5"}});
  std::vector<uint8_t> onRow, offRow;
  std::string text;
  Steps(run, kRunning)
      .Pointer(c.column, kStatusRow, 0)
      .Do([&] {
        onRow = StatusAttrs(run);
        text = run.Row(25);
      })
      .Pointer(c.column, 10, 0)  // up into the terminal window
      .Do([&] { offRow = StatusAttrs(run); })
      .Extended(kScanAltX);

  ASSERT_EQ(run.Run(), 0);
  EXPECT_EQ(onRow, Highlighted(c.first, c.last));
  EXPECT_EQ(text.substr(0, 79), StatusText("0300", "5", " 9600", "7E1")) << "the text is not changed";
  EXPECT_EQ(offRow, Highlighted(0, -1)) << "off the status row the pointer is over no zone";
}

INSTANTIATE_TEST_SUITE_P(
    Columns, Hover,
    ::testing::Values(HoverCase{"Address", 4, 2, 8}, HoverCase{"AddressLeftEdge", 2, 2, 8},
                      HoverCase{"Irq", 16, 10, 16}, HoverCase{"Rate", 22, 18, 29}, HoverCase{"Format", 31, 31, 35},
                      HoverCase{"Out1", 37, 37, 37}, HoverCase{"Out2", 38, 38, 38}, HoverCase{"Help", 44, 40, 48},
                      HoverCase{"Clear", 64, 50, 64}, HoverCase{"Exit", 77, 66, 77},
                      HoverCase{"LeadingColumn", 1, 0, -1}, HoverCase{"Separator", 9, 0, -1},
                      HoverCase{"SeparatorBeforeHelp", 39, 0, -1}, HoverCase{"ClosingBar", 78, 0, -1},
                      HoverCase{"LastColumn", 79, 0, -1}),
    CaseName<HoverCase>);

TEST(Hover, FollowsThePointerFromZoneToZone) {
  SystemRun run({.args = {"-a300", "-i5"}});
  std::vector<uint8_t> first, second;
  Steps(run, kRunning)
      .Pointer(22, kStatusRow, 0)
      .Do([&] { first = StatusAttrs(run); })
      .Pointer(33, kStatusRow, 0)
      .Do([&] { second = StatusAttrs(run); })
      .Extended(kScanAltX);

  ASSERT_EQ(run.Run(), 0);
  EXPECT_EQ(first, Highlighted(18, 29));
  EXPECT_EQ(second, Highlighted(31, 35));
}

class TallScreenHover : public ::testing::TestWithParam<int> {};

// The pointer is confined to the last row whatever the height; row 25 is then terminal window.
TEST_P(TallScreenHover, WorksOnTheLastRowOnly) {
  const int rows = GetParam();
  SystemRun run({.args = {"-a300", "-i5"}, .rows = static_cast<uint8_t>(rows)});
  std::vector<uint8_t> onLastRow, onRow25;
  std::string help;
  Steps(run, kRunning)
      .Pointer(22, rows - 1, 0)
      .Do([&] { onLastRow = StatusAttrs(run, rows); })
      .Pointer(22, 24, 0)
      .Do([&] { onRow25 = StatusAttrs(run, rows); })
      .Click(44, 24, kLeft)
      .Click(44, rows - 1, kLeft)
      .Do([&] { help = run.Row(1) + run.Row(24); })
      .Extended(kScanAltX);

  ASSERT_EQ(run.Run(), 0);
  EXPECT_EQ(onLastRow, Highlighted(18, 29));
  EXPECT_EQ(onRow25, Highlighted(0, -1));
  EXPECT_EQ(help, Padded(HelpLines()[0]) + Padded("")) << "one help text: the click on row 25 ran nothing";
}

INSTANTIATE_TEST_SUITE_P(Heights, TallScreenHover, ::testing::Values(43, 50));

// ---------------------------------------------------------------- rate zone

struct RateClickCase {
  const char* name;
  const char* rateArg;
  bool afterF2;
  uint8_t buttons;
  const char* shown;
  uint16_t divisor;
};

class RateZone : public ::testing::TestWithParam<RateClickCase> {};

TEST_P(RateZone, StepsThroughTheRatesWithWrap) {
  const RateClickCase& c = GetParam();
  SystemRun run({.args = {"-a300", "-i5", "-p8N1", c.rateArg}});
  CardSeen seen;
  Steps steps(run, kRunning);
  if (c.afterF2) steps.Extended(kScanF2);
  steps.Click(22, kStatusRow, c.buttons).Do(SeeCard(run, seen)).Extended(kScanAltX);

  ASSERT_EQ(run.Run(), 0);
  EXPECT_EQ(seen.status.substr(0, 79), StatusText("0300", "5", c.shown, "8N1"));
  EXPECT_EQ(seen.divisor, c.divisor);
  EXPECT_EQ(seen.lcr, 0x03);
  EXPECT_EQ(seen.mcr, 0x0D);
}

INSTANTIATE_TEST_SUITE_P(
    Clicks, RateZone,
    ::testing::Values(RateClickCase{"LeftStepsUp", "-b9600", false, kLeft, "14400", 8},
                      RateClickCase{"RightStepsDown", "-b9600", false, kRight, " 4800", 24},
                      RateClickCase{"BothStepDown", "-b9600", false, kBoth, " 4800", 24},
                      RateClickCase{"LeftWrapsToTheBottom", "-b57600", false, kLeft, " 1200", 96},
                      RateClickCase{"RightWrapsToTheTop", "-b1200", false, kRight, "57600", 2},
                      RateClickCase{"LeftFromTheBottom", "-b1200", false, kLeft, " 2400", 48},
                      RateClickCase{"LeftPast38400", "-b38400", false, kLeft, "57600", 2},
                      // Rate 0 (after F2) counts as lying just below 1200.
                      RateClickCase{"LeftAfterF2", "-b9600", true, kLeft, " 1200", 96},
                      RateClickCase{"RightAfterF2", "-b9600", true, kRight, "57600", 2}),
    CaseName<RateClickCase>);

// ---------------------------------------------------------------- format zone

TEST(FormatZone, SwitchesTheFormatBothWaysAndKeepsTheRate) {
  SystemRun run({.args = {"-a300", "-i5", "-b19200"}});
  std::string first, second;
  uint8_t firstLcr = 0, secondLcr = 0;
  uint16_t divisor = 0;
  Steps(run, kRunning)
      .Click(33, kStatusRow, kLeft)
      .Do([&] {
        first = run.Row(25);
        firstLcr = run.machine->Card().Lcr();
      })
      .Click(33, kStatusRow, kRight)
      .Do([&] {
        second = run.Row(25);
        secondLcr = run.machine->Card().Lcr();
        divisor = run.machine->Card().Divisor();
      })
      .Extended(kScanAltX);

  ASSERT_EQ(run.Run(), 0);
  EXPECT_EQ(first.substr(0, 79), StatusText("0300", "5", "19200", "8N1"));
  EXPECT_EQ(firstLcr, 0x03);
  EXPECT_EQ(second.substr(0, 79), StatusText("0300", "5", "19200", "7E1"));
  EXPECT_EQ(secondLcr, 0x1A);
  EXPECT_EQ(divisor, 6);
}

// ---------------------------------------------------------------- clicks off the status line

TEST(Clicks, InTheTerminalWindowRunNothing) {
  SystemRun run({.args = {"-a300", "-i5"}});
  std::string row, status;
  Steps(run, kRunning)
      .Click(44, 10, kLeft)
      .Click(22, 3, kLeft)
      .Click(70, 23, kLeft)
      .Text("k")
      .Do([&] {
        row = run.Row(1);
        status = run.Row(25);
      })
      .Extended(kScanAltX);

  ASSERT_EQ(run.Run(), 0);
  EXPECT_EQ(row, Padded("kk"));
  EXPECT_EQ(status.substr(0, 79), StatusText("0300", "5", " 9600", "7E1"));
}

// ---------------------------------------------------------------- buttons

// The press decides the zone: pressed on help, released over exit, the help text shows and the
// program goes on.
TEST(Buttons, ReleaseOverAnotherZoneRunsTheZoneOfThePress) {
  SystemRun run({.args = {"-a300", "-i5"}});
  std::string row;
  bool running = false;
  Steps(run, kRunning)
      .Pointer(44, kStatusRow, kLeft)
      .After(Ms(100))
      .Pointer(70, kStatusRow, kLeft)
      .After(Ms(100))
      .Pointer(70, kStatusRow, 0)
      .Do([&] {
        row = run.Row(1);
        running = true;
      })
      .Extended(kScanAltX);

  ASSERT_EQ(run.Run(), 0);
  EXPECT_TRUE(running) << "the exit zone ran";
  EXPECT_EQ(row, Padded(HelpLines()[0]));
}

// Quick drags from the help zone to the exit zone must still run the zone of the press: a move
// 20 ms after the press must not be read between the program's button and position queries, and a
// press, move and release reaching the machine in one call on the host must keep the place of the press.
class QuickDrag : public ::testing::TestWithParam<bool> {};

TEST_P(QuickDrag, StillRunsTheZoneOfThePress) {
  const bool allAtOnce = GetParam();
  SystemRun run({.args = {"-a300", "-i5"}});
  bool running = false;
  Steps steps(run, kRunning);
  if (allAtOnce) {
    steps.Do([&] {
      run.machine->Mouse().HostPointer(44, kStatusRow, kLeft);
      run.machine->Mouse().HostPointer(70, kStatusRow, kLeft);
      run.machine->Mouse().HostPointer(70, kStatusRow, 0);
    });
  } else {
    steps.Pointer(44, kStatusRow, kLeft)
        .After(Ms(20))
        .Pointer(70, kStatusRow, kLeft)
        .After(Ms(20))
        .Pointer(70, kStatusRow, 0);
  }
  steps.Do([&] { running = true; }).Extended(kScanAltX);

  ASSERT_EQ(run.Run(), 0);
  EXPECT_TRUE(running) << "the exit zone ran";
}

INSTANTIATE_TEST_SUITE_P(Timings, QuickDrag, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& timing) {
                           return std::string(timing.param ? "AllInOneHostCall" : "MovedAfter20ms");
                         });

// While a button is held the main loop stands still: a typed key waits until the release, and
// is handled after the click's command.
TEST(Buttons, HeldButtonFreezesTheMainLoopUntilRelease) {
  SystemRun run({.args = {"-a300", "-i5"}});
  std::string whileHeld, afterRelease, keyRow;
  Steps(run, kRunning)
      .Pointer(44, kStatusRow, kLeft)
      .After(Ms(10))
      .Text("a")
      .After(Ms(500))
      .Do([&] { whileHeld = run.Screen(); })
      .After(Ms(10))
      .Pointer(44, kStatusRow, 0)
      .Do([&] {
        afterRelease = run.Row(1);
        keyRow = run.Row(24);
      })
      .Extended(kScanAltX);

  ASSERT_EQ(run.Run(), 0);
  EXPECT_EQ(whileHeld.substr(0, 24 * 81), [] {
    std::string blank;
    for (int r = 0; r < 24; ++r) blank += Padded("") + "\n";
    return blank;
  }()) << "nothing ran while the button was held";
  EXPECT_EQ(afterRelease, Padded(HelpLines()[0]));
  EXPECT_EQ(keyRow, Padded("aa")) << "the key waited and came after the help text";
}

struct OtherButtonCase {
  const char* name;
  uint8_t buttons;
};

class OtherButtons : public ::testing::TestWithParam<OtherButtonCase> {};

// With the middle button involved no button counts as down: no click, and hovering goes on.
TEST_P(OtherButtons, CountAsNoButton) {
  const OtherButtonCase& c = GetParam();
  SystemRun run({.args = {"-a300", "-i5"}});
  std::string row;
  std::vector<uint8_t> hover;
  Steps(run, kRunning)
      .Click(44, kStatusRow, c.buttons)
      .Click(70, kStatusRow, c.buttons)
      .Pointer(22, kStatusRow, c.buttons)
      .Do([&] {
        row = run.Row(1);
        hover = StatusAttrs(run);
      })
      .Pointer(22, kStatusRow, 0)
      .Text("k")
      .Do([&] { row += run.Row(1); })
      .Extended(kScanAltX);

  ASSERT_EQ(run.Run(), 0);
  EXPECT_EQ(row, Padded("") + Padded("kk"));
  EXPECT_EQ(hover, Highlighted(18, 29));
}

INSTANTIATE_TEST_SUITE_P(States, OtherButtons,
                         ::testing::Values(OtherButtonCase{"Middle", kMiddle},
                                           OtherButtonCase{"LeftAndMiddle", kLeft | kMiddle},
                                           OtherButtonCase{"RightAndMiddle", kRight | kMiddle},
                                           OtherButtonCase{"AllThree", kBoth | kMiddle}),
                         CaseName<OtherButtonCase>);

}  // namespace
}  // namespace korvalin::test
