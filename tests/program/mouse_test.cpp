/*
 * Checks the mouse code against a simulated mouse driver whose calls the fixture records as
 * register sets and function numbers. DetectMouse reports on row 1 and makes driver calls 0, 4, 7
 * and 8, confining the pointer to the last text row. A hover pass highlights the status-line zone
 * under the pointer and redraws only when that zone changes. A click runs the command of the zone
 * where the button went down, once the button is released, and then hides the pointer with
 * function 2.
 */
#include "program/mouse/mouse.h"

#include "command_fixture.h"
#include "program/serial/line_settings.h"

namespace korvalin::coretest {
namespace {

class MouseTest : public RunningTerminalTest {};

// The screen height in rows and whether a driver is installed.
struct DetectCase {
  uint8_t rows;
  bool installed;
};

class DetectMouseTest : public MouseTest, public ::testing::WithParamInterface<DetectCase> {};

TEST_P(DetectMouseTest, ReportsAndConfinesThePointerToTheStatusRow) {
  const DetectCase c = GetParam();
  UseRows(c.rows);
  console->SetWindow(1, 1, 80, c.rows);
  console->SetForeground(7);
  console->SetBackground(0);
  if (!c.installed) {
    // A null driver makes detection report "not found".
    machine.mouseDriver = nullptr;
  }

  DetectMouse();

  EXPECT_EQ(Term.MousePresent, c.installed);
  EXPECT_EQ(Row(1), c.installed ? "Searching for mouse . . .found" : "Searching for mouse . . .not found.");
  EXPECT_EQ(console->CursorRow(), 2);
  // The pixel row of the last text row in 8-pixel cells, so 25 rows give 192.
  const uint16_t statusY = static_cast<uint16_t>((c.rows - 1) * 8);
  if (c.installed) {
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[0], (MouseRegisters{0, 0, 0, 0}));
    EXPECT_EQ(calls[1], (MouseRegisters{4, 0, 0, static_cast<uint16_t>(c.rows * 8)}));
    // 632 = 79 * 8, the left edge of column 80.
    EXPECT_EQ(calls[2], (MouseRegisters{7, 0, 0, 632}));
    // Equal vertical bounds hold the pointer on the status row.
    EXPECT_EQ(calls[3], (MouseRegisters{8, 0, statusY, statusY}));
  } else {
    std::vector<uint16_t> functions;
    for (const auto& a : machine.accesses) {
      // Without a driver the same four function numbers are still logged as mouse accesses.
      if (a.kind == Access::Mouse) functions.push_back(a.port);
    }
    EXPECT_EQ(functions, (std::vector<uint16_t>{0, 4, 7, 8}));
  }
}

INSTANTIATE_TEST_SUITE_P(Screens, DetectMouseTest,
                         ::testing::Values(DetectCase{25, true}, DetectCase{25, false}, DetectCase{50, true},
                                           DetectCase{43, false}));

TEST_F(MouseTest, HoverRedrawsTheStatusLineOnlyWhenTheZoneChanges) {
  StartWithMouse();

  HoverAt(45);
  EXPECT_EQ(Term.HoverZone, Zone::kHelp);
  EXPECT_EQ(Term.DrawnZone, Zone::kHelp);
  EXPECT_EQ(machine.AttrAt(41, 25), kAttrBlueOnGreen);
  EXPECT_EQ(machine.AttrAt(49, 25), kAttrBlueOnGreen);
  EXPECT_EQ(machine.AttrAt(50, 25), kAttrBlueOnGrey);

  // Offset 24 * 160 is the character byte of row 25, column 1, at 160 bytes per row.
  machine.video[24 * 160] = 'Z';  // a mark that a redraw would overwrite
  HoverAt(47);
  EXPECT_EQ(machine.CharAt(1, 25), 'Z') << "same zone: no redraw";

  HoverAt(39);  // the separator after zone 6: no zone
  EXPECT_EQ(Term.HoverZone, Zone::kNone);
  EXPECT_EQ(Term.DrawnZone, Zone::kNone);
  // Leaving the zone redraws the row, so the mark is replaced by a space.
  EXPECT_EQ(machine.CharAt(1, 25), ' ');
  for (int column = 1; column <= 79; ++column) EXPECT_NE(machine.AttrAt(column, 25), kAttrBlueOnGreen) << column;
  // Hovering touches no port.
  EXPECT_TRUE(machine.PortAccesses().empty());
}

TEST_F(MouseTest, HoverPassMakesFourPositionQueries) {
  StartWithMouse();
  HoverAt(20);
  EXPECT_EQ(Functions(), (std::vector<uint16_t>{3, 3, 3, 3}));
}

TEST_F(MouseTest, ClickRunsThePressZonesCommandAtTheRelease) {
  StartWithMouse();
  HoverAt(0);
  calls.clear();

  // Pressed over help with button 1 and released over exit; help runs and exit does not.
  ClickAt(45, 1, 70);  // pressed on help, released over exit

  EXPECT_NE(Row(1).find("Help"), std::string::npos);
  EXPECT_FALSE(Term.ExitRequested);
  EXPECT_EQ(Term.HoverZone, Zone::kHelp);
  EXPECT_EQ(Term.DrawnZone, Zone::kNone) << "a click does not count as a hover redraw";
  EXPECT_EQ(Functions().back(), 2);
  // Twelve function 3 calls: ten position queries while the button is held, then one release check
  // of each button.
  EXPECT_EQ(functionThreeCalls, 12) << "held through ten queries, then one release check of each button";
}

TEST_F(MouseTest, ClickOnNoZoneOnlyHidesThePointer) {
  StartWithMouse();
  // A copy of the video memory, so the test can show the click changed nothing on screen.
  const auto video = machine.video;

  ClickAt(78, 1);

  EXPECT_EQ(Functions().back(), 2);
  EXPECT_TRUE(machine.PortAccesses().empty());
  EXPECT_EQ(machine.video, video);
}

class ThirdButtonTest : public MouseTest, public ::testing::WithParamInterface<uint16_t> {};

TEST_P(ThirdButtonTest, CountsAsNoButtonAndHoverGoesOn) {
  StartWithMouse();
  buttons = GetParam();
  // Press and release at the same position make the pass a plain hover over column 60.
  x = releaseX = X(60);

  HandleMouse();

  EXPECT_EQ(Functions(), (std::vector<uint16_t>{3, 3, 3, 3}));
  EXPECT_EQ(Term.HoverZone, Zone::kClearScreen);
  EXPECT_EQ(Term.DrawnZone, Zone::kClearScreen);
  EXPECT_EQ(machine.AttrAt(51, 25), kAttrBlueOnGreen);
  EXPECT_TRUE(machine.PortAccesses().empty());
}

// Masks 4 to 7 and 0x0101 all count as no button.
INSTANTIATE_TEST_SUITE_P(States, ThirdButtonTest, ::testing::Values(4, 5, 6, 7, 0x0101));

// The starting rate, the button mask clicked, and the rate expected.
struct RateClickCase {
  uint16_t rate;
  uint16_t buttons;
  uint16_t next;
};

class RateZoneTest : public MouseTest, public ::testing::WithParamInterface<RateClickCase> {};

TEST_P(RateZoneTest, StepsThroughTheTableWithWrap) {
  const RateClickCase c = GetParam();
  Term.BaudRate = c.rate;
  StartWithMouse();
  AppendReceived('r');
  // A byte left waiting, to show that the rate change keeps it.
  Term.RxPending = true;

  ClickAt(20, c.buttons);

  EXPECT_EQ(Term.BaudRate, c.next);
  EXPECT_TRUE(Term.RxPending) << "the byte waiting in the buffer is shown on the next pass";
  auto ports = PortTrace();
  ASSERT_FALSE(ports.empty());
  // Port write 1 is the divisor's low byte, 115200 / rate, so 14400 gives 0x08.
  EXPECT_EQ(ports[1], "out 02f8 " + Hex(115200u / c.next, 2));
  // The running fixture's card sits at 0x2F8, and its idle modem control value 0x0D is the last
  // write.
  EXPECT_EQ(ports.back(), "out 02fc 0d");
  EXPECT_EQ(Functions().back(), 2);
}

// Button 1 steps up and buttons 2 and 3 step down; 57600 up wraps to 1200 and 1200 down to 57600.
INSTANTIATE_TEST_SUITE_P(Clicks, RateZoneTest,
                         ::testing::Values(RateClickCase{9600, 1, 14400}, RateClickCase{9600, 2, 4800},
                                           RateClickCase{9600, 3, 4800}, RateClickCase{57600, 1, 1200},
                                           RateClickCase{1200, 2, 57600}, RateClickCase{1200, 1, 2400},
                                           RateClickCase{38400, 1, 57600},
                                           // After F2 (rate 0) a step up gives the lowest rate and a
                                           // step down the highest.
                                           RateClickCase{0, 1, 1200}, RateClickCase{0, 2, 57600}));

TEST_F(MouseTest, FormatZoneSwitchesFormatAndKeepsRate) {
  Term.LineControl = 0x1A;
  Term.FormatText = "7E1";
  StartWithMouse();

  ClickAt(33, 1);
  EXPECT_EQ(Term.FormatText, "8N1");
  EXPECT_EQ(Term.LineControl, 0x03);
  EXPECT_EQ(Term.BaudRate, 9600);
  EXPECT_EQ(PortTrace().back(), "out 02fc 0d");

  ClickAt(33, 2);
  EXPECT_EQ(Term.FormatText, "7E1");
  // Index 31 is column 32; the frame text sits there with a space on each side.
  EXPECT_EQ(machine.RowText(25).substr(31, 5), " 7E1 ");
}

// Any frame other than 7E1 (set by -p or Alt+F) switches to 7E1, as 8N1 does.
TEST_F(MouseTest, FormatZoneTakesAnyOtherFrameTo7E1) {
  // 8E1, 8N2, 5S2 and frame 0x02 all go to 7E1.
  for (uint8_t lcr : {uint8_t{0x1B}, uint8_t{0x07}, uint8_t{0x3C}, uint8_t{0x02}}) {
    UseFrame(lcr);
    StartWithMouse();
    ClickAt(33, 1);
    EXPECT_EQ(Term.LineControl, 0x1A) << int(lcr);
    EXPECT_EQ(Term.FormatText, "7E1");
    EXPECT_EQ(machine.RowText(25).substr(31, 5), " 7E1 ");
  }
}

}  // namespace
}  // namespace korvalin::coretest
