// The UART against time: character length from divisor and frame, THRE/TEMT timeline, bytes
// queued behind the shift register, receive pacing and hold-back, and the FIFOs.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "emulated/uart.h"
#include "support/machine_times.h"
#include "support/test_line.h"
#include "uart_fixture.h"

namespace korvalin::test {
namespace {

using pc::kMachineNever;
using pc::Uart;

// LCR value in the 16550 layout: word-length bits 0-1 set to 3 for eight data bits, no parity, one
// stop bit. With the start bit that makes a ten-bit frame.
constexpr uint8_t k8N1 = 0x03;
// LCR 0x1A selects seven data bits (bits 0-1 = 2) with parity enabled and even (bits 3 and 4).
// With start and stop bits that is also ten bits on the line.
constexpr uint8_t k7E1 = 0x1A;
// Both transmitter-idle flags together, so a masked LSR tells three states apart: 0 while THR
// holds a byte, THRE alone while only the shift register is busy, and both once everything has
// left.
constexpr uint8_t kThreTemt = Uart::kLsrThre | Uart::kLsrTemt;

// One table row: divisor and LCR go in, and the expected frame length in bits and character time
// in nanoseconds come out.
struct CharCase {
  uint16_t divisor;
  uint8_t lcr;
  unsigned frameBits;
  uint64_t charNs;
};

// Worked rows: divisor 12 is 9600 bit/s, so ten bits take 10/9600 s = 1,041,666.67 ns, rounded to
// 1,041,667. LCR 0x0F counts start, eight data, parity and two stop bits, which is 12. Divisor 0
// is taken as 65536, so 65536 × 10 / 115200 s.
TEST(UartTiming, CharacterLengthFromDivisorAndFrame) {
  const CharCase cases[] = {
      {12, k8N1, 10, 1'041'667},    // 9600 bit/s
      {1, k8N1, 10, 86'806},        // 115200 bit/s
      {2, k7E1, 10, 173'611},       // 57600 bit/s
      {96, k7E1, 10, 8'333'333},    // 1200 bit/s
      {12, 0x00, 7, 729'167},       // 5N1
      {12, 0x04, 8, 833'333},       // 5 data bits, 1.5 stop counted as 2
      {12, 0x0F, 12, 1'250'000},    // 8 data, parity, 2 stop
      {0, k8N1, 10, 5'688'888'889},  // divisor 0 means 65536
  };
  for (const CharCase& c : cases) {
    EXPECT_EQ(Uart::FrameBits(c.lcr), c.frameBits) << "LCR " << int(c.lcr);
    EXPECT_EQ(Uart::CharacterNs(c.divisor, c.lcr), c.charNs)
        << "divisor " << c.divisor << " LCR " << int(c.lcr);
  }
  // BitNs rounds to the nearest nanosecond: 1/9600 s is 104,166.67 ns and 1/115200 s is 8,680.56
  // ns. Ten rounded bits would be 1,041,670 ns, but CharacterNs(12, k8N1) is 1,041,667, so the
  // character time is rounded once from the whole frame.
  EXPECT_EQ(Uart::BitNs(12), 104'167u);
  EXPECT_EQ(Uart::BitNs(1), 8'681u);
}

// ---- Transmitter --------------------------------------------------------------------------------

struct TxCase {
  uint16_t divisor;
  uint8_t lcr;
};

// For each divisor and frame, the byte starts on the line at the write. THR empties one bit time
// later (THRE), and the shift register empties one character time after the write (TEMT).
// NextEvent names each of these instants in turn and then nothing.
TEST(UartTransmit, ThreAndTemtTimelineForOneByte) {
  const TxCase cases[] = {{12, k8N1}, {1, k7E1}, {96, k8N1}, {3, 0x0F}, {12, 0x00}};
  for (const TxCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "divisor " << c.divisor << " LCR " << int(c.lcr));
    TestLine line;
    Uart uart(line);
    // DLAB on, write the low divisor byte, then rewrite LCR with the case's frame. None of the
    // case LCRs has bit 7 set, so this last write also turns DLAB off, and every divisor here fits
    // in the low byte.
    uart.Write(Uart::kLcr, Uart::kLcrDlab, AtNs(0));
    uart.Write(Uart::kDll, static_cast<uint8_t>(c.divisor), AtNs(0));
    uart.Write(Uart::kLcr, c.lcr, AtNs(0));
    const uint64_t bit = Uart::BitNs(c.divisor);
    const uint64_t character = Uart::CharacterNs(c.divisor, c.lcr);
    const uint64_t t0 = 5000;

    // An idle UART with nothing queued has no event to schedule.
    EXPECT_EQ(uart.NextEvent().ns, kMachineNever.ns);
    uart.Write(Uart::kRbrThr, 0xA5, AtNs(t0));
    ASSERT_EQ(line.sent.size(), 1u) << "an idle transmitter starts the byte at once";
    EXPECT_EQ(line.sent[0], (TestLine::Sent{0xA5, t0, t0 + character}));
    EXPECT_EQ(uart.Read(Uart::kLsr, AtNs(t0)) & kThreTemt, 0);
    // The first step is the hand-over from THR to the shift register after one bit time; a
    // nanosecond earlier LSR still shows both flags clear.
    EXPECT_EQ(uart.NextEvent().ns, t0 + bit);
    EXPECT_EQ(uart.Read(Uart::kLsr, AtNs(t0 + bit - 1)) & kThreTemt, 0);
    EXPECT_EQ(uart.Read(Uart::kLsr, AtNs(t0 + bit)) & kThreTemt, Uart::kLsrThre);
    EXPECT_EQ(uart.NextEvent().ns, t0 + character);
    EXPECT_EQ(uart.Read(Uart::kLsr, AtNs(t0 + character - 1)) & kThreTemt, Uart::kLsrThre);
    EXPECT_EQ(uart.Read(Uart::kLsr, AtNs(t0 + character)) & kThreTemt, kThreTemt);
    EXPECT_EQ(uart.NextEvent().ns, kMachineNever.ns);
  }
}

// The boundary is exact: 1,041,667 ns is CharacterNs(12, k8N1), so TEMT is clear one nanosecond
// before it and set at it.
TEST_F(UartFixture, TemtClearForExactlyOneCharacterAt9600) {
  Program(12, k8N1);
  At(1000);
  Wr(Uart::kRbrThr, 'k');
  At(1000 + 1'041'666);
  EXPECT_EQ(Lsr() & Uart::kLsrTemt, 0);
  At(1000 + 1'041'667);
  EXPECT_EQ(Lsr() & Uart::kLsrTemt, Uart::kLsrTemt);
}

// The second byte waits in THR whenever it is written during the first one, even before the first
// has reached the shift register.
TEST(UartTransmit, ByteWrittenWhileShiftingWaitsForTheShiftRegister) {
  const uint64_t bit = Uart::BitNs(12);
  const uint64_t c = Uart::CharacterNs(12, k8N1);
  // The offsets cover three writes of 'B': before 'A' leaves THR (half a bit), just after it has
  // moved into the shift register (a bit plus 10 ns), and one nanosecond before it ends. In each
  // case 'B' starts exactly when 'A' ends.
  for (const uint64_t offset : {bit / 2, bit + 10, c - 1}) {
    SCOPED_TRACE(testing::Message() << "second write " << offset << " ns after the first");
    TestLine line;
    Uart uart(line);
    uart.Write(Uart::kLcr, k8N1, AtNs(0));
    const uint64_t t0 = 1000;
    uart.Write(Uart::kRbrThr, 'A', AtNs(t0));
    uart.Write(Uart::kRbrThr, 'B', AtNs(t0 + offset));
    // The second write clears THRE again at once, and nothing new reaches the line until the first
    // character is over.
    EXPECT_EQ(uart.Read(Uart::kLsr, AtNs(t0 + offset)) & kThreTemt, 0);
    EXPECT_EQ(line.sent.size(), 1u);
    EXPECT_EQ(uart.Read(Uart::kLsr, AtNs(t0 + c - 1)) & kThreTemt, 0);
    EXPECT_EQ(uart.Read(Uart::kLsr, AtNs(t0 + c)) & kThreTemt, Uart::kLsrThre);
    EXPECT_EQ(uart.Read(Uart::kLsr, AtNs(t0 + 2 * c - 1)) & kThreTemt, Uart::kLsrThre);
    EXPECT_EQ(uart.Read(Uart::kLsr, AtNs(t0 + 2 * c)) & kThreTemt, kThreTemt);
    EXPECT_EQ(line.sent, (std::vector<TestLine::Sent>{{'A', t0, t0 + c}, {'B', t0 + c, t0 + 2 * c}}));
  }
}

// With no time between the writes, '1' starts on the line at once, '2' takes THR and '3' replaces
// it, so only '1' and '3' go out. Three character times is enough for both to finish.
TEST_F(UartFixture, ThrWrittenWhileFullIsOverwritten) {
  Program(12, k8N1);
  Wr(Uart::kRbrThr, '1');
  Wr(Uart::kRbrThr, '2');
  Wr(Uart::kRbrThr, '3');
  At(now + 3 * Uart::CharacterNs(12, k8N1));
  EXPECT_EQ(line.SentBytes(), (std::vector<uint8_t>{'1', '3'}));
}

// TEMT follows the line as well as the UART. The test line claims to be busy until three
// characters after the write, so THRE rises at its usual time but TEMT waits for busyUntilNs.
TEST_F(UartFixture, TemtWaitsForAHostDeviceStillSending) {
  Program(12, k8N1);
  const uint64_t c = Uart::CharacterNs(12, k8N1);
  const uint64_t t0 = 1000;
  At(t0);
  Wr(Uart::kRbrThr, 'z');
  line.busyUntilNs = t0 + 3 * c;
  At(t0 + c);
  EXPECT_EQ(Lsr() & kThreTemt, Uart::kLsrThre);
  At(t0 + 3 * c - 1);
  EXPECT_EQ(Lsr() & kThreTemt, Uart::kLsrThre);
  At(t0 + 3 * c);
  EXPECT_EQ(Lsr() & kThreTemt, kThreTemt);
}

// The second Program runs while 'a' is still shifting at divisor 12. 'a' keeps its length and only
// 'b', written afterwards, is timed at divisor 1; two 9600 bit/s characters are long enough for
// both.
TEST_F(UartFixture, DivisorChangeAppliesToTheNextCharacter) {
  Program(12, k8N1);
  Wr(Uart::kRbrThr, 'a');
  Program(1, k8N1);
  Wr(Uart::kRbrThr, 'b');
  At(now + 2 * Uart::CharacterNs(12, k8N1));
  ASSERT_EQ(line.sent.size(), 2u);
  EXPECT_EQ(line.sent[0].endNs - line.sent[0].startNs, Uart::CharacterNs(12, k8N1));
  EXPECT_EQ(line.sent[1].endNs - line.sent[1].startNs, Uart::CharacterNs(1, k8N1));
}

// ---- Receiver -----------------------------------------------------------------------------------

TEST_F(UartFixture, BurstArrivesAtTheProgrammedRate) {
  Program(2, k7E1);
  const uint64_t c = Uart::CharacterNs(2, k7E1);
  // All hundred bytes carry the same stamp, so only the receiver spaces them: byte i is due at
  // 5000 + i × c, where c is 173,611 ns for divisor 2, 7E1.
  for (int i = 0; i < 100; ++i) line.Queue(static_cast<uint8_t>(i), 5000);
  for (int i = 0; i < 100; ++i) {
    const uint64_t due = uart.NextEvent().ns;
    ASSERT_EQ(due, 5000 + static_cast<uint64_t>(i) * c) << "byte " << i;
    At(due - 1);
    ASSERT_EQ(Lsr() & Uart::kLsrDr, 0) << "byte " << i;
    At(due);
    // Exactly DR plus the idle transmitter flags, with no error bits, since each byte is read
    // before the next one lands.
    ASSERT_EQ(Lsr(), Uart::kLsrDr | kThreTemt) << "byte " << i;
    ASSERT_EQ(Rd(Uart::kRbrThr), i);
  }
  EXPECT_EQ(uart.NextEvent().ns, kMachineNever.ns);
}

// Bytes the line stamped apart land as stamped, even a little closer than the card's rate (a far
// side whose clock runs fast), while bytes stamped together follow one character apart.
TEST_F(UartFixture, BytesLandAsTheLineStampedThem) {
  Program(1, k8N1);
  const uint64_t c = Uart::CharacterNs(1, k8N1);
  struct Case {
    const char* what;
    uint64_t gap;       // between the stamps
    uint64_t landing;   // between the landings
  };
  // Each case starts a hundred characters clear of the previous case's last landing, so pacing
  // left over from one case cannot shift the next.
  uint64_t base = 10 * c;
  for (const Case& k : {Case{"together", 0, c}, Case{"a sixteenth fast", c - c / 16, c - c / 16},
                        Case{"at the rate", c, c}, Case{"slower", 3 * c, 3 * c}}) {
    SCOPED_TRACE(k.what);
    for (uint64_t i = 0; i < 20; ++i) line.Queue(static_cast<uint8_t>(i), base + i * k.gap);
    uint64_t previous = 0;
    for (uint64_t i = 0; i < 20; ++i) {
      const uint64_t due = uart.NextEvent().ns;
      if (i == 0) {
        // The first byte of each group lands exactly at its stamp.
        EXPECT_EQ(due, base);
      } else {
        EXPECT_EQ(due - previous, k.landing) << "byte " << i;
      }
      At(due);
      ASSERT_EQ(Rd(Uart::kRbrThr), i);
      previous = due;
    }
    base = previous + 100 * c;
  }
}

// A group stamped before the one ahead of it has ended came from a far side a little fast (or one
// that wrote late and then all at once): it follows no closer than a sixteenth of a character under
// the rate, so the delay is made up without bytes piling into the receiver.
TEST_F(UartFixture, AGroupStampedTooEarlyIsMadeUpAtAFastFarSidesPace) {
  Program(1, k8N1);
  const uint64_t c = Uart::CharacterNs(1, k8N1);
  // The closest spacing catch-up bytes may have: a sixteenth of a character under the rate.
  const uint64_t closest = c - c / 16;
  // "abcd" shares one stamp and so lands a character apart, from 10c to 13c. "efgh" is stamped at
  // 11c and is already behind, so it lands at the catch-up spacing after 'd' instead of at its
  // stamp or a full character apart.
  line.Queue("abcd", 10 * c);
  line.Queue("efgh", 11 * c);
  std::vector<uint64_t> landings;
  for (const char expected : std::string("abcdefgh")) {
    const uint64_t due = uart.NextEvent().ns;
    At(due);
    ASSERT_EQ(Rd(Uart::kRbrThr), static_cast<uint8_t>(expected));
    landings.push_back(due);
  }
  EXPECT_EQ(landings, (std::vector<uint64_t>{10 * c, 11 * c, 12 * c, 13 * c, 13 * c + closest,
                                             13 * c + 2 * closest, 13 * c + 3 * closest, 13 * c + 4 * closest}));
}

// A reader slower or faster than the line, polling LSR: every byte arrives once, in order, never
// faster than the rate, and the receiver never overruns because the line holds the rest back.
TEST(UartReceive, SlowOrFastReaderLosesNothing) {
  const uint64_t c = Uart::CharacterNs(12, k8N1);
  // Poll periods run from seven polls per character to one poll every ten characters, including
  // one just under and one just over the character time.
  for (const uint64_t period : {c / 7, c - 1, c + 1, 3 * c + 13, 10 * c}) {
    SCOPED_TRACE(testing::Message() << "poll period " << period);
    TestLine line;
    Uart uart(line);
    uart.Write(Uart::kLcr, k8N1, AtNs(0));
    // A hundred bytes share one stamp, so the line has to hold all but one back while the
    // single-byte receiver is full.
    for (int i = 0; i < 100; ++i) line.Queue(static_cast<uint8_t>(i * 7), 1000);
    std::vector<uint8_t> got;
    uint64_t now = 1000;
    uint64_t firstRead = 0;
    uint64_t lastRead = 0;
    // The poll cap ends the loop if bytes stop arriving, so the test fails on the count instead of
    // hanging.
    for (int polls = 0; got.size() < 100 && polls < 100'000; ++polls, now += period) {
      const uint8_t lsr = uart.Read(Uart::kLsr, AtNs(now));
      ASSERT_EQ(lsr & Uart::kLsrErrors, 0);
      if ((lsr & Uart::kLsrDr) == 0) continue;
      got.push_back(uart.Read(Uart::kRbrThr, AtNs(now)));
      if (got.size() == 1) firstRead = now;
      lastRead = now;
    }
    ASSERT_EQ(got.size(), 100u);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(got[i], static_cast<uint8_t>(i * 7));
    // However fast the reader polls, the reads span at least ninety-nine character times, because
    // the bytes cannot land closer than the rate.
    EXPECT_GE(lastRead - firstRead, 99 * c);
    EXPECT_EQ(line.Waiting(), 0u);
  }
}

// The gate a line pushes its bytes through: a byte goes in only once it can land - not before its
// stamp, not while the receiver is full or looped back on itself, not at once when room has just
// appeared, not closer than the catch-up pace to the byte before - and asking changes nothing.
TEST_F(UartFixture, GateLetsAByteInOnlyWhenItCanLandNow) {
  Program(1, k8N1);
  const uint64_t c = Uart::CharacterNs(1, k8N1);
  // The argument to CanReceive is the stamp of the byte that would go in, checked against the
  // current time of 1000.
  At(1000);
  EXPECT_FALSE(uart.CanReceive(AtNs(1001))) << "before its stamp";
  EXPECT_TRUE(uart.CanReceive(AtNs(1000)));
  EXPECT_TRUE(uart.CanReceive(AtNs(1000))) << "asking again: asking changed nothing";
  EXPECT_EQ(uart.ReceiverCount(), 0u);

  line.Queue('a', 1000);
  // Ten characters after 'a' is queued it has long landed and fills the receiver, which has no
  // FIFO here.
  const uint64_t t = 1000 + 10 * c;
  At(t);
  ASSERT_EQ(uart.ReceiverCount(), 1u);
  // Stamp 0 is never in the future, so from here only the receiver's own state decides.
  EXPECT_FALSE(uart.CanReceive(AtNs(0))) << "the receiver is full";
  EXPECT_EQ(Rd(Uart::kRbrThr), 'a');
  EXPECT_FALSE(uart.CanReceive(AtNs(0))) << "a byte held back lands just after room appears";
  At(t + 1);
  EXPECT_TRUE(uart.CanReceive(AtNs(0)));

  // 'b' is queued with stamp 0 and lands as soon as it may, at t + 1, one nanosecond after 'a' was
  // read.
  line.Queue('b', 0);
  At(t + 1);
  ASSERT_EQ(Rd(Uart::kRbrThr), 'b');
  // The minimum spacing after a landing is the character time divided by the catch-up speedup.
  const uint64_t pace = c / pc::ReceivePacer::kCatchUpSpeedup;
  At(t + pace);
  EXPECT_FALSE(uart.CanReceive(AtNs(0))) << "the byte before landed less than the catch-up pace ago";
  At(t + 1 + pace);
  EXPECT_TRUE(uart.CanReceive(AtNs(0)));

  // With MCR loop set the receiver ignores the line; clearing MCR opens the gate again at once.
  Wr(Uart::kMcr, Uart::kMcrLoop);
  EXPECT_FALSE(uart.CanReceive(AtNs(0))) << "the line is cut off in loop mode";
  Wr(Uart::kMcr, 0x00);
  EXPECT_TRUE(uart.CanReceive(AtNs(0)));
}

// Ten 5N1 characters at divisor 12 would be time enough for all three bytes, yet only one lands.
// Without a FIFO the receiver holds one byte and the other two stay on the line.
TEST_F(UartFixture, ReceiverTakesNothingWhileFull) {
  line.Queue("abc", 0);
  At(10 * Uart::CharacterNs(12, 0x00));
  EXPECT_EQ(uart.ReceiverCount(), 1u);
  EXPECT_EQ(line.Waiting(), 2u);
  EXPECT_EQ(uart.NextEvent().ns, kMachineNever.ns) << "nothing can happen until RBR is read";
}

// ---- FIFOs --------------------------------------------------------------------------------------

TEST_F(UartFixture, FifoEnableShowsInIir) {
  Wr(Uart::kIirFcr, Uart::kFcrEnable);
  EXPECT_TRUE(uart.FifoEnabled());
  // IIR bits 6-7 report the FIFOs as enabled and bit 0 set means no interrupt is pending, hence
  // 0xC1 with FIFOs and 0x01 without.
  EXPECT_EQ(Iir(), 0xC1);
  Wr(Uart::kIirFcr, 0x00);
  EXPECT_FALSE(uart.FifoEnabled());
  EXPECT_EQ(Iir(), 0x01);
}

struct TriggerCase {
  uint8_t fcr;
  size_t level;
};

TEST(UartFifo, DataInterruptAtTheTriggerLevel) {
  // FCR bit 0 enables the FIFOs and bits 6-7 select a receive trigger level of 1, 4, 8 or 14
  // bytes.
  const TriggerCase cases[] = {{0x01, 1}, {0x41, 4}, {0x81, 8}, {0xC1, 14}};
  for (const TriggerCase& tc : cases) {
    SCOPED_TRACE(testing::Message() << "FCR " << int(tc.fcr));
    TestLine line;
    Uart uart(line);
    uart.Write(Uart::kLcr, k8N1, AtNs(0));
    uart.Write(Uart::kIirFcr, tc.fcr, AtNs(0));
    uart.Write(Uart::kIer, Uart::kIerData, AtNs(0));
    const uint64_t c = Uart::CharacterNs(12, k8N1);
    for (int i = 0; i < 16; ++i) line.Queue(static_cast<uint8_t>(i), 1000);
    // Step k stands at the landing of the k-th byte, so the FIFO holds k bytes. IIR shows received
    // data available (0xC4) from the trigger level on, and no interrupt (0xC1) below it.
    for (size_t k = 1; k <= 16; ++k) {
      uart.AdvanceTo(AtNs(1000 + (k - 1) * c));
      ASSERT_EQ(uart.ReceiverCount(), k);
      EXPECT_EQ(uart.Read(Uart::kIirFcr, AtNs(1000 + (k - 1) * c)), k >= tc.level ? 0xC4 : 0xC1)
          << k << " bytes";
    }
    // Sixteen bytes fill the FIFO exactly and none is lost to overrun.
    EXPECT_EQ(uart.Read(Uart::kLsr, AtNs(1000 + 16 * c)) & Uart::kLsrOe, 0);
  }
}

TEST_F(UartFixture, FifoTimeoutBelowTheTriggerLevel) {
  Program(12, k8N1);
  const uint64_t c = Uart::CharacterNs(12, k8N1);
  Wr(Uart::kIirFcr, 0x41);  // trigger at 4
  Wr(Uart::kIer, Uart::kIerData);
  line.Queue("xy", 1000);
  // 'x' lands at 1000 and 'y' one character later; the timeout counts from that last landing.
  const uint64_t last = 1000 + c;
  At(last + 4 * c - 1);
  EXPECT_EQ(Iir(), 0xC1);
  // The character timeout (IIR 0xCC) is due four character times after the last byte landed, and
  // NextEvent reports that instant.
  EXPECT_EQ(uart.NextEvent().ns, last + 4 * c);
  At(last + 4 * c);
  EXPECT_EQ(Iir(), 0xCC);
  EXPECT_EQ(Rd(Uart::kRbrThr), 'x');
  EXPECT_EQ(Iir(), 0xC1) << "reading RBR clears the timeout and restarts its timer";
  // Once the read has restarted the timer, the timeout fires again four characters later while 'y'
  // remains.
  At(now + 4 * c);
  EXPECT_EQ(Iir(), 0xCC);
  EXPECT_EQ(Rd(Uart::kRbrThr), 'y');
  At(now + 10 * c);
  EXPECT_EQ(Iir(), 0xC1) << "no timeout with an empty FIFO";
}

TEST_F(UartFixture, FifoFillsToSixteenAndTheLineHoldsTheRest) {
  Program(1, k8N1);
  const uint64_t c = Uart::CharacterNs(1, k8N1);
  Wr(Uart::kIirFcr, Uart::kFcrEnable);
  // Twenty bytes with stamp 0 and a hundred characters of time: the FIFO takes sixteen and the
  // line keeps four.
  for (int i = 0; i < 20; ++i) line.Queue(static_cast<uint8_t>('a' + i), 0);
  At(100 * c);
  EXPECT_EQ(uart.ReceiverCount(), 16u);
  EXPECT_EQ(line.Waiting(), 4u);
  // Each read frees one slot, and one character later the next held byte has landed. So DR stays
  // set and OE never appears until all twenty have been read.
  for (int i = 0; i < 20; ++i) {
    ASSERT_EQ(Lsr() & (Uart::kLsrDr | Uart::kLsrOe), Uart::kLsrDr) << i;
    EXPECT_EQ(Rd(Uart::kRbrThr), 'a' + i);
    At(now + c);
  }
  EXPECT_EQ(Lsr() & Uart::kLsrDr, 0);
}

TEST_F(UartFixture, FcrBitsResetTheFifos) {
  Program(1, k8N1);
  Wr(Uart::kIirFcr, Uart::kFcrEnable);
  line.Queue("abc", 0);
  At(10 * Uart::CharacterNs(1, k8N1));
  ASSERT_EQ(uart.ReceiverCount(), 3u);
  // Resetting the receive FIFO discards the three bytes that had landed.
  Wr(Uart::kIirFcr, Uart::kFcrEnable | Uart::kFcrResetRx);
  EXPECT_EQ(Lsr() & Uart::kLsrDr, 0);

  const uint64_t t0 = now;
  Wr(Uart::kRbrThr, '1');
  Wr(Uart::kRbrThr, '2');
  Wr(Uart::kRbrThr, '3');
  // Resetting the transmit FIFO drops '2' and '3' but not '1', which is already shifting, so only
  // '1' goes out.
  Wr(Uart::kIirFcr, Uart::kFcrEnable | Uart::kFcrResetTx);
  At(t0 + Uart::BitNs(1));
  EXPECT_EQ(Lsr() & kThreTemt, Uart::kLsrThre) << "the shift register keeps its byte";
  At(t0 + 5 * Uart::CharacterNs(1, k8N1));
  EXPECT_EQ(line.SentBytes(), std::vector<uint8_t>{'1'});
}

TEST_F(UartFixture, TransmitFifoSendsBackToBack) {
  Program(12, k8N1);
  const uint64_t c = Uart::CharacterNs(12, k8N1);
  Wr(Uart::kIirFcr, Uart::kFcrEnable);
  Wr(Uart::kIer, Uart::kIerThre);
  // This read of IIR takes the THRE interrupt that enabling it raised on the empty transmitter, so
  // the THRE interrupt checked later is a new one.
  Iir();  // take the THRE interrupt of the empty transmitter
  const uint64_t t0 = 1000;
  At(t0);
  for (const char ch : {'a', 'b', 'c'}) Wr(Uart::kRbrThr, static_cast<uint8_t>(ch));
  // 'a' goes straight into the shift register while 'b' and 'c' wait in the FIFO. The FIFO only
  // empties at 2c, when 'c' enters the shift register, so THRE and its interrupt 0xC2 appear then.
  At(t0 + 2 * c - 1);
  EXPECT_EQ(Lsr() & kThreTemt, 0);
  EXPECT_EQ(Iir(), 0xC1);
  At(t0 + 2 * c);
  EXPECT_EQ(Lsr() & kThreTemt, Uart::kLsrThre) << "THRE once the FIFO has emptied";
  EXPECT_EQ(Iir(), 0xC2);
  At(t0 + 3 * c);
  EXPECT_EQ(Lsr() & kThreTemt, kThreTemt);
  // Each character starts exactly as the one before it ends.
  EXPECT_EQ(line.sent, (std::vector<TestLine::Sent>{
                           {'a', t0, t0 + c}, {'b', t0 + c, t0 + 2 * c}, {'c', t0 + 2 * c, t0 + 3 * c}}));
}

}  // namespace
}  // namespace korvalin::test
