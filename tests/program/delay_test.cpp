#include "program/timing/delay.h"

#include "program_fixture.h"

namespace korvalin::coretest {
namespace {

class DelayTest : public ProgramTest {
 protected:
  // Serves the given timer readings (as ReadTimer returns them) one by one.
  void Readings(std::vector<uint16_t> readings) {
    machine.timerReadings = std::move(readings);
    machine.timerReadingsUsed = 0;
  }

  // Puts the calibration at 1193 (an even reading) or leaves it at 2386.
  void Calibrate(int32_t ticks) {
    ResetDelay();
    if (ticks == 1193) {
      Readings({2});
      CalibrateDelay();
    }
    ASSERT_EQ(TicksPerMs(), ticks);
    machine.ClearLog();
  }
};

TEST_F(DelayTest, ReadTimerLatchesAndReadsUnderMaskedInterrupts) {
  machine.timerCount = 0x1234;

  uint16_t reading = ReadTimer();

  EXPECT_EQ(reading, 0xEDCB);
  std::vector<std::string> trace;
  for (const auto& a : machine.accesses) trace.push_back(test::Describe(a));
  EXPECT_EQ(trace, (std::vector<std::string>{"pushf", "cli", "out 0043 00", "in 0040 34", "in 0040 12", "popf"}));
  EXPECT_TRUE(machine.interruptFlag);
}

TEST_F(DelayTest, ReadTimerLeavesMaskedInterruptsMasked) {
  machine.DisableInterrupts();
  (void)ReadTimer();
  EXPECT_FALSE(machine.interruptFlag);
}

struct CalibrationCase {
  std::vector<uint16_t> readings;
  int32_t ticks;
  size_t readsUsed;
};

class CalibrateDelayTest : public DelayTest, public ::testing::WithParamInterface<CalibrationCase> {};

TEST_P(CalibrateDelayTest, EvenReadingMeansOneCountPerClock) {
  const CalibrationCase& c = GetParam();
  Readings(c.readings);

  CalibrateDelay();

  EXPECT_EQ(TicksPerMs(), c.ticks);
  EXPECT_EQ(machine.timerReadingsUsed, c.readsUsed);
}

std::vector<uint16_t> OddThenEven(size_t odd) {
  std::vector<uint16_t> r;
  for (size_t i = 0; i < odd; ++i) r.push_back(static_cast<uint16_t>(2 * i + 1));
  r.push_back(1000);
  return r;
}

INSTANTIATE_TEST_SUITE_P(Readings, CalibrateDelayTest,
                         ::testing::Values(CalibrationCase{OddThenEven(0), 1193, 1},
                                           CalibrationCase{OddThenEven(1), 1193, 2},
                                           CalibrationCase{OddThenEven(99), 1193, 100},
                                           CalibrationCase{OddThenEven(100), 2386, 100}));

struct DelayCase {
  const char* name;
  int32_t ticks;
  std::vector<uint16_t> readings;  // the wait must end exactly on the last one
};

class DelayMsTest : public DelayTest, public ::testing::WithParamInterface<DelayCase> {};

TEST_P(DelayMsTest, EndsAtTheFirstReadingAtOrAboveTheTarget) {
  const DelayCase& c = GetParam();
  Calibrate(c.ticks);
  std::vector<uint16_t> readings = c.readings;
  readings.push_back(0xFFFF);  // one more than needed: the wait must not take it
  Readings(readings);

  DelayMs(50);

  EXPECT_EQ(machine.timerReadingsUsed, c.readings.size()) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DelayMsTest,
    ::testing::Values(
        // 1193: 59,650 counts with no wrap.
        DelayCase{"no wrap", 1193, {100, 30000, 59749, 59750}},
        // Target exactly 65536: it becomes 0 at the wrap and the next reading ends the wait.
        DelayCase{"target 65536", 1193, {5886, 30000, 65535, 10, 20}},
        // 2386 from reading 1: target 119,301, after the wrap 53,765.
        DelayCase{"one wrap", 2386, {1, 40000, 65000, 100, 30000, 53764, 53765}},
        // 2386 from 60,000: target 179,300 needs two wraps, then 48,228.
        DelayCase{"two wraps", 2386, {60000, 65000, 100, 65535, 200, 48227, 48228}},
        // A wrap between the first two readings is counted: 60,000 + 59,650 - 65,536 = 54,114.
        DelayCase{"early wrap", 1193, {60000, 10, 54113, 54114}},
        // While the target is still above 65,535 a high reading does not end the wait.
        DelayCase{"high reading", 2386, {1, 65535, 65535, 0, 53765}}),
    [](const ::testing::TestParamInfo<DelayCase>& p) {
      std::string name = p.param.name;
      for (char& ch : name) {
        if (ch == ' ') ch = '_';
      }
      return name;
    });

TEST_F(DelayTest, ZeroMillisecondsTakesTwoReadings) {
  Calibrate(2386);
  Readings({500, 500});
  DelayMs(0);
  EXPECT_EQ(machine.timerReadingsUsed, 2u);
}

TEST_F(DelayTest, ResetPutsTheSquareWaveCalibrationBack) {
  Readings({4});
  CalibrateDelay();
  ASSERT_EQ(TicksPerMs(), 1193);
  ResetDelay();
  EXPECT_EQ(TicksPerMs(), 2386);
}

}  // namespace
}  // namespace korvalin::coretest
