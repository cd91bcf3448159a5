/*
 * Tests how the serial card's receive interrupt is hooked and unhooked on either interrupt
 * controller, and how received bytes are taken, both in the handler and by polling. ReceiveTest
 * answers reads of the master and slave mask ports (0x21, 0xA1) and of the card's ports at 0x2F8,
 * 0x2FA and 0x2FD from plain fields. A test can change those fields between calls. Each test runs
 * InstallIrq, RemoveIrq, ChangeIrq, ReceiveIsr or PollReceive and compares the machine's access
 * trace with the expected order of accesses. ClearLog is called after setup so that only the call
 * under test is traced.
 */
#include "program/serial/receive.h"

#include <algorithm>

#include "program_fixture.h"

namespace korvalin::coretest {
namespace {

// The receive path on a card at 0x2F8, with both controllers' mask registers scripted.
class ReceiveTest : public ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    Term.PortBase = 0x2F8;
    // Unlisted ports read 0xFF. Port 0x40 never reaches this function because ScriptedMachine
    // answers timer reads itself.
    machine.ports = [this](uint16_t port) -> uint8_t {
      switch (port) {
        case 0x21: return masterMask;
        case 0xA1: return slaveMask;
        case 0x2FA: return iir;
        case 0x2F8: return data;
        case 0x2FD: return lsr;
        default: return 0xFF;
      }
    };
  }

  uint8_t masterMask = 0xB8;
  uint8_t slaveMask = 0xFF;
  uint8_t iir = 0x04;
  uint8_t data = 0x41;
  uint8_t lsr = 0x60;
};

TEST_F(ReceiveTest, InstallOnMasterLine) {
  const HandlerAddress bios = machine.vectors[0x0D];

  InstallIrq(5);

  EXPECT_EQ(Trace(), (std::vector<std::string>{"getvec 0d", "cli", "setvec 0d", "in 0021 b8", "out 0021 98", "sti",
                                               "out 0020 20", "out 02f9 01", "out 0020 20", "out 02fc 01"}));
  EXPECT_EQ(machine.vectors[0x0D].routine, &ReceiveIsr);
  EXPECT_NE(machine.vectors[0x0D], bios);
  EXPECT_EQ(ArmedIrqLine(), 5);
  EXPECT_FALSE(Term.PollingMode);
}

TEST_F(ReceiveTest, InstallOnSlaveLine) {
  slaveMask = 0xFF;
  // With Out1On and Out2On set, the write to 0x2FC is 0x0D, compared with 0x01 when both are left
  // at their defaults.
  Term.Out1On = Term.Out2On = true;

  InstallIrq(12);

  EXPECT_EQ(Trace(), (std::vector<std::string>{"getvec 74", "cli", "setvec 74", "in 00a1 ff", "out 00a1 ef", "sti",
                                               "out 0020 20", "out 00a0 20", "out 02f9 01", "out 0020 20",
                                               "out 00a0 20", "out 02fc 0d"}));
  EXPECT_EQ(machine.vectors[0x74].routine, &ReceiveIsr);
  EXPECT_EQ(ArmedIrqLine(), 12);
  EXPECT_FALSE(Term.PollingMode);
}

struct LineCase {
  uint8_t line;
  uint8_t vector;
  uint16_t maskPort;
  uint8_t bit;
};

class InstallLineTest : public ReceiveTest, public ::testing::WithParamInterface<LineCase> {};

TEST_P(InstallLineTest, HooksTheLinesVectorAndClearsOnlyItsMaskBit) {
  const LineCase c = GetParam();
  masterMask = 0xFF;
  slaveMask = 0xFF;

  InstallIrq(c.line);

  EXPECT_EQ(machine.vectors[c.vector].routine, &ReceiveIsr);
  auto ports = PortTrace();
  EXPECT_EQ(ports[0], "in " + Hex(c.maskPort, 4) + " ff");
  EXPECT_EQ(ports[1], "out " + Hex(c.maskPort, 4) + " " + Hex(0xFFu & ~c.bit, 2));
  // The master's cascade bit is left alone for slave lines.
  if (c.maskPort == 0xA1) {
    EXPECT_EQ(CountOf(ports, "in 0021 ff"), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Lines, InstallLineTest,
                         ::testing::Values(LineCase{2, 0x0A, 0x21, 0x04}, LineCase{3, 0x0B, 0x21, 0x08},
                                           LineCase{7, 0x0F, 0x21, 0x80}, LineCase{8, 0x70, 0xA1, 0x01},
                                           LineCase{9, 0x71, 0xA1, 0x02}, LineCase{15, 0x77, 0xA1, 0x80}));

TEST_F(ReceiveTest, InstallForPollingTouchesNoVectorOrController) {
  const auto vectorsBefore = machine.vectors;

  InstallIrq(0);

  EXPECT_EQ(Trace(), (std::vector<std::string>{"out 02f9 00", "out 02fc 01"}));
  EXPECT_TRUE(Term.PollingMode);
  EXPECT_EQ(ArmedIrqLine(), 0);
  EXPECT_EQ(machine.vectors, vectorsBefore);
}

TEST_F(ReceiveTest, LineOneIsServedByPollingInsteadOfHookingTheKeyboard) {
  const auto vectorsBefore = machine.vectors;
  InstallIrq(1);
  EXPECT_TRUE(Term.PollingMode);
  EXPECT_EQ(ArmedIrqLine(), 0);
  EXPECT_EQ(machine.vectors, vectorsBefore);
}

TEST_F(ReceiveTest, RemoveMasksAgainALineThatWasMasked) {
  const HandlerAddress bios = machine.vectors[0x0D];
  masterMask = 0xB8;  // bit 5 set: masked before arming
  InstallIrq(5);
  // The scripted read does not follow the install's write, so the mask is set to the value install
  // wrote.
  masterMask = 0x98;
  machine.ClearLog();

  // Bit 5 was set before install, so removal sets it again (0x98 to 0xB8) before the saved vector
  // is put back.
  RemoveIrq();

  EXPECT_EQ(Trace(), (std::vector<std::string>{"out 02f9 00", "out 0020 20", "cli", "in 0021 98", "out 0021 b8",
                                               "setvec 0d", "sti", "out 0020 20", "out 02fc 01"}));
  EXPECT_EQ(machine.vectors[0x0D], bios);
  EXPECT_EQ(ArmedIrqLine(), 0);
}

TEST_F(ReceiveTest, RemoveLeavesAnUnmaskedLineUnmasked) {
  const HandlerAddress bios = machine.vectors[0x0D];
  masterMask = 0x98;  // bit 5 clear: the line was already in use
  InstallIrq(5);
  machine.ClearLog();

  // Bit 5 was already clear at install, so removal writes no mask and only puts back the vector.
  RemoveIrq();

  EXPECT_EQ(Trace(), (std::vector<std::string>{"out 02f9 00", "out 0020 20", "cli", "setvec 0d", "sti",
                                               "out 0020 20", "out 02fc 01"}));
  EXPECT_EQ(machine.vectors[0x0D], bios);
}

TEST_F(ReceiveTest, RemoveOnSlaveLineAcknowledgesBothControllers) {
  const HandlerAddress bios = machine.vectors[0x74];
  slaveMask = 0xFF;
  InstallIrq(12);
  slaveMask = 0xEF;
  machine.ClearLog();

  RemoveIrq();

  EXPECT_EQ(Trace(), (std::vector<std::string>{"out 02f9 00", "out 0020 20", "out 00a0 20", "cli", "in 00a1 ef",
                                               "out 00a1 ff", "setvec 74", "sti", "out 0020 20", "out 00a0 20",
                                               "out 02fc 01"}));
  EXPECT_EQ(machine.vectors[0x74], bios);
}

// With no line armed, only the card writes and one acknowledgement happen.
TEST_F(ReceiveTest, RemoveWithNothingArmedTouchesNoVectorOrMask) {
  const auto vectorsBefore = machine.vectors;

  RemoveIrq();

  EXPECT_EQ(Trace(), (std::vector<std::string>{"out 02f9 00", "out 0020 20", "out 02fc 01"}));
  EXPECT_EQ(machine.vectors, vectorsBefore);
}

// RemoveIrq changes neither PollingMode nor Term.IrqLine.
TEST_F(ReceiveTest, RemoveKeepsPollingModeAndLine) {
  InstallIrq(5);
  Term.IrqLine = 5;
  RemoveIrq();
  EXPECT_FALSE(Term.PollingMode);
  EXPECT_EQ(Term.IrqLine, 5);
}

TEST_F(ReceiveTest, ChangeToPollingRestoresTheLineAndUpdatesIrqLineLast) {
  const HandlerAddress bios = machine.vectors[0x0C];
  masterMask = 0xB8;  // bit 4 set
  InstallIrq(4);
  Term.IrqLine = 4;
  masterMask = 0xA8;
  machine.ClearLog();
  std::vector<uint8_t> lineAtSettleReads;
  // Each data read records Term.IrqLine, which shows that the line is still 4 while the port
  // settles.
  machine.ports = [&](uint16_t port) -> uint8_t {
    if (port == 0x2F8) lineAtSettleReads.push_back(Term.IrqLine);
    return port == 0x21 ? masterMask : 0xFF;
  };

  ChangeIrq(0);

  // The old line is removed, polling is installed, and then two timer waits, each followed by a
  // data read, drain the port. Term.IrqLine becomes 0 only after that.
  EXPECT_EQ(Trace(), (std::vector<std::string>{"out 02f9 00", "out 0020 20", "cli", "in 0021 a8", "out 0021 b8",
                                               "setvec 0c", "sti", "out 0020 20", "out 02fc 01", "out 02f9 00",
                                               "out 02fc 01", "wait", "in 02f8 ff", "wait", "in 02f8 ff"}));
  EXPECT_EQ(machine.vectors[0x0C], bios);
  EXPECT_TRUE(Term.PollingMode);
  EXPECT_EQ(Term.IrqLine, 0);
  EXPECT_EQ(lineAtSettleReads, (std::vector<uint8_t>{4, 4}));
}

TEST_F(ReceiveTest, ChangeToTheSameLineRearmsIt) {
  InstallIrq(5);
  Term.IrqLine = 5;
  machine.ClearLog();

  ChangeIrq(5);

  // Rearming one line restores the vector and then hooks it again. This gives one vector read and
  // two vector writes.
  auto trace = Trace();
  EXPECT_EQ(CountOf(trace, "setvec 0d"), 2);
  EXPECT_EQ(CountOf(trace, "getvec 0d"), 1);
  EXPECT_EQ(machine.vectors[0x0D].routine, &ReceiveIsr);
  EXPECT_EQ(ArmedIrqLine(), 5);
}

TEST_F(ReceiveTest, EveryInterruptDuringTheSettleOfANewSlaveLineIsAcknowledgedAtBothControllers) {
  InstallIrq(3);
  Term.IrqLine = 3;
  machine.ClearLog();
  machine.interruptVector = 0x71;  // the card now interrupts on line 9
  machine.pendingInterrupts = 40;
  data = 'z';

  ChangeIrq(9);

  ASSERT_GT(machine.delivered, 0);
  auto trace = PortTrace();
  int handled = 0;
  for (size_t i = 0; i < trace.size(); ++i) {
    // Each delivered interrupt must read IIR 0x04 and data 'z' (0x7a), then acknowledge the master
    // and the slave in that order.
    if (trace[i] != "in 02fa 04") continue;
    ++handled;
    ASSERT_LT(i + 3, trace.size());
    EXPECT_EQ(trace[i + 1], "in 02f8 7a");
    EXPECT_EQ(trace[i + 2], "out 0020 20");
    EXPECT_EQ(trace[i + 3], "out 00a0 20");
  }
  EXPECT_EQ(handled, machine.delivered);
  EXPECT_EQ(Term.RxCount, machine.delivered);
  EXPECT_TRUE(Term.RxPending);
  EXPECT_EQ(Term.IrqLine, 9);
}

struct IsrCase {
  uint8_t iir;
  bool takesByte;
};

class ReceiveIsrTest : public ReceiveTest, public ::testing::WithParamInterface<IsrCase> {};

TEST_P(ReceiveIsrTest, TakesOneByteOnlyWhenReceivedDataIsFlagged) {
  const IsrCase c = GetParam();
  InstallIrq(5);
  machine.ClearLog();
  iir = c.iir;

  ReceiveIsr();

  std::vector<std::string> expected = {"in 02fa " + Hex(c.iir, 2)};
  if (c.takesByte) expected.push_back("in 02f8 41");
  expected.push_back("out 0020 20");
  EXPECT_EQ(Trace(), expected);
  EXPECT_EQ(Term.RxPending, c.takesByte);
  EXPECT_EQ(Term.RxCount, c.takesByte ? 1 : 0);
  if (c.takesByte) {
    EXPECT_EQ(Term.RxBuffer[0], 0x41);
  }
}

// A byte is read in exactly the cases with bit 0x04 set (0x04, 0xC4, 0x06, 0x0C). It is not read
// for 0x01, 0x02, 0x00 or 0xC2.
INSTANTIATE_TEST_SUITE_P(InterruptIds, ReceiveIsrTest,
                         ::testing::Values(IsrCase{0x04, true}, IsrCase{0xC4, true}, IsrCase{0x06, true},
                                           IsrCase{0x0C, true}, IsrCase{0x01, false}, IsrCase{0x02, false},
                                           IsrCase{0x00, false}, IsrCase{0xC2, false}));

TEST_F(ReceiveTest, HandlerOnSlaveLineAcknowledgesBothControllers) {
  InstallIrq(11);
  machine.ClearLog();
  iir = 0x01;

  ReceiveIsr();

  EXPECT_EQ(Trace(), (std::vector<std::string>{"in 02fa 01", "out 0020 20", "out 00a0 20"}));
}

TEST_F(ReceiveTest, TheByteAfterAFullBufferIsDropped) {
  InstallIrq(5);
  // The buffer holds 255 bytes. The 256th call still sets RxPending, but its byte is not stored.
  for (int i = 0; i < 256; ++i) {
    data = static_cast<uint8_t>(i);
    Term.RxPending = false;
    ReceiveIsr();
    EXPECT_TRUE(Term.RxPending) << i;
  }
  ASSERT_EQ(Term.RxCount, 255);
  for (int i = 0; i < 255; ++i) EXPECT_EQ(Term.RxBuffer[static_cast<size_t>(i)], i);
}

struct PollCase {
  uint8_t lsr;
  bool takesByte;
};

class PollReceiveTest : public ReceiveTest, public ::testing::WithParamInterface<PollCase> {};

TEST_P(PollReceiveTest, TakesAtMostOneByteWhenDataIsReady) {
  const PollCase c = GetParam();
  lsr = c.lsr;
  data = 0x7E;

  PollReceive();

  std::vector<std::string> expected = {"in 02fd " + Hex(c.lsr, 2)};
  if (c.takesByte) expected.push_back("in 02f8 7e");
  EXPECT_EQ(Trace(), expected);
  EXPECT_EQ(Term.RxPending, c.takesByte);
  EXPECT_EQ(Term.RxCount, c.takesByte ? 1 : 0);
}

// A byte is taken when bit 0 is set, unless the status is 0xFF. 0x61, 0x01, 0x9F and 0xFD are
// taken, while 0x60, 0x00, 0xFE and 0xFF are not.
INSTANTIATE_TEST_SUITE_P(LineStatus, PollReceiveTest,
                         ::testing::Values(PollCase{0x60, false}, PollCase{0x00, false}, PollCase{0x61, true},
                                           PollCase{0x01, true}, PollCase{0xFE, false},
                                           // Error bits with data ready: still a byte, short of all ones.
                                           PollCase{0x9F, true}, PollCase{0xFD, true},
                                           // All ones is the floating bus, never a UART: no byte.
                                           PollCase{0xFF, false}));

TEST_F(ReceiveTest, PollingAnEmptyAddressTakesNothing) {
  // With `ports` empty, the fixture's reader returns 0xFF for every port.
  machine.ports = nullptr;  // nothing answers: every port reads 0xFF
  for (int i = 0; i < 3; ++i) PollReceive();
  EXPECT_EQ(Term.RxCount, 0);
  EXPECT_FALSE(Term.RxPending);
  EXPECT_EQ(Trace(), (std::vector<std::string>{"in 02fd ff", "in 02fd ff", "in 02fd ff"}));
}

TEST_F(ReceiveTest, PollingDropsTheByteAfterAFullBufferButStillFlagsIt) {
  lsr = 0x61;
  // 255 polls fill the buffer with the default data 0x41. The next byte, 0x99, is dropped, and the
  // last stored entry stays 0x41.
  for (int i = 0; i < 255; ++i) PollReceive();
  Term.RxPending = false;
  data = 0x99;
  PollReceive();
  EXPECT_TRUE(Term.RxPending);
  EXPECT_EQ(Term.RxCount, 255);
  EXPECT_EQ(Term.RxBuffer[254], 0x41);
}

}  // namespace
}  // namespace korvalin::coretest
