// A pseudo-terminal made by Korvalin for another program; the test plays that program on the
// slave side.
#include <poll.h>
#include <termios.h>

#include <fstream>
#include <memory>

#include "linux/lines/line_exit.h"
#include "linux/lines/line_factory.h"
#include "linux/lines/pty_line.h"
#include "emulated/uart.h"
#include "support/machine_times.h"
#include "lines_support.h"

namespace korvalin::host {
namespace {

using test::LineService;
using test::ScratchDir;

// The other program's end.
class Slave {
 public:
  explicit Slave(const std::string& path)
      : fd_(open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC)) {}
  ~Slave() { Close(); }
  Slave(const Slave&) = delete;
  Slave& operator=(const Slave&) = delete;
  bool Ok() const { return fd_ >= 0; }
  int Fd() const { return fd_; }
  void Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

std::unique_ptr<PtyLine> OpenOrFail(const std::string& link = "") {
  std::string error;
  std::unique_ptr<PtyLine> line = PtyLine::Open(link, nullptr, error);
  EXPECT_NE(line, nullptr) << error;
  return line;
}

std::string LinkTarget(const std::string& link) {
  char buffer[256];
  const ssize_t n = readlink(link.c_str(), buffer, sizeof buffer - 1);
  return n < 0 ? std::string() : std::string(buffer, static_cast<size_t>(n));
}

TEST(PtyLineOpen, PrintsItsPathAndKeepsTheLinkOnlyWhileItLives) {
  ScratchDir dir;
  const std::string link = dir.File("modem");
  testing::internal::CaptureStderr();
  std::string error;
  std::unique_ptr<pc::SerialLine> line = OpenLine("pty:" + link, nullptr, error);
  const std::string printed = testing::internal::GetCapturedStderr();
  ASSERT_NE(line, nullptr) << error;

  const std::string slave = LinkTarget(link);
  ASSERT_EQ(slave.rfind("/dev/pts/", 0), 0u) << slave;
  EXPECT_EQ(printed, "korvalin: line is " + slave + " (link " + link + ")\n");
  EXPECT_EQ(dynamic_cast<PtyLine&>(*line).SlavePath(), slave);

  line.reset();
  struct stat st;
  EXPECT_NE(lstat(link.c_str(), &st), 0) << "link left behind";
}

TEST(PtyLineOpen, PlainPtyPrintsItsPath) {
  testing::internal::CaptureStderr();
  std::string error;
  std::unique_ptr<pc::SerialLine> line = OpenLine("pty", nullptr, error);
  const std::string printed = testing::internal::GetCapturedStderr();
  ASSERT_NE(line, nullptr) << error;
  EXPECT_EQ(printed, "korvalin: line is " + dynamic_cast<PtyLine&>(*line).SlavePath() + "\n");
}

TEST(PtyLineOpen, LinkNeverReplacesAnythingAlreadyThere) {
  ScratchDir dir;
  const std::string file = dir.File("precious");
  { std::ofstream(file) << "keep me"; }
  const std::string theirs = dir.File("cur");  // the user's own link
  ASSERT_EQ(symlink("/somewhere/of/theirs", theirs.c_str()), 0);
  const std::string dangling = dir.File("stale");
  ASSERT_EQ(symlink("/dev/pts/nothing-here", dangling.c_str()), 0);

  for (const std::string& path : {file, theirs, dangling}) {
    std::string error;
    EXPECT_EQ(PtyLine::Open(path, nullptr, error), nullptr) << path;
    EXPECT_EQ(error, path + " already exists; not replacing it (remove it, or choose another link)");
  }
  std::ifstream in(file);
  std::string content;
  std::getline(in, content);
  EXPECT_EQ(content, "keep me");
  EXPECT_EQ(LinkTarget(theirs), "/somewhere/of/theirs");
  EXPECT_EQ(LinkTarget(dangling), "/dev/pts/nothing-here");
  RestoreLinesForExit();  // the exit path leaves them alone too
  EXPECT_EQ(LinkTarget(theirs), "/somewhere/of/theirs");

  std::string error;
  EXPECT_EQ(PtyLine::Open(dir.File("no/such/dir/link"), nullptr, error), nullptr);
  EXPECT_NE(error.find("cannot create the link"), std::string::npos) << error;
}

TEST(PtyLineOpen, ExitPathRemovesTheLinkButNotSomeoneElsesFile) {
  ScratchDir dir;
  const std::string link = dir.File("tty0");
  std::unique_ptr<PtyLine> line = OpenOrFail(link);
  ASSERT_NE(line, nullptr);
  RestoreLinesForExit();
  struct stat st;
  EXPECT_NE(lstat(link.c_str(), &st), 0);

  // Something else now lives at that path: the line's own clean-up leaves it alone.
  ASSERT_EQ(symlink("/elsewhere", link.c_str()), 0);
  line.reset();
  EXPECT_EQ(LinkTarget(link), "/elsewhere");
}

TEST(PtyLineData, RawBothWaysWithNothingEchoed) {
  std::unique_ptr<PtyLine> line = OpenOrFail();
  ASSERT_NE(line, nullptr);
  Slave peer(line->SlavePath());
  ASSERT_TRUE(peer.Ok());
  termios t{};
  ASSERT_EQ(tcgetattr(peer.Fd(), &t), 0);
  EXPECT_EQ(t.c_lflag & (ECHO | ICANON | ISIG), 0u);
  EXPECT_EQ(t.c_oflag & OPOST, 0u);

  LineService service(*line);
  const std::string all = test::Pattern(256);
  service.Send("hello\r\n" + all);
  std::string got;
  ASSERT_TRUE(service.Until([&] {
    test::ReadAvailable(peer.Fd(), got);
    return got.size() >= 7 + 256;
  }));
  EXPECT_EQ(got, "hello\r\n" + all);

  ASSERT_TRUE(test::WriteAll(peer.Fd(), "reply\r" + all));
  std::string back;
  ASSERT_TRUE(service.Until([&] {
    back += service.Take();
    return back.size() >= 6 + 256;
  }));
  EXPECT_EQ(back, "reply\r" + all) << "nothing of ours may come back as an echo";
}

TEST(PtyLineData, RateShowsOnTheOtherSide) {
  std::unique_ptr<PtyLine> line = OpenOrFail();
  ASSERT_NE(line, nullptr);
  Slave peer(line->SlavePath());
  ASSERT_TRUE(peer.Ok());
  struct Case {
    uint16_t divisor;
    speed_t code;
  };
  for (const Case& c : {Case{12, B9600}, Case{96, B1200}, Case{1, B115200}}) {
    line->SetFormat(pc::Uart::DecodeLineFormat(c.divisor, 0x1A), {});
    termios t{};
    ASSERT_EQ(tcgetattr(peer.Fd(), &t), 0);
    EXPECT_EQ(cfgetospeed(&t), c.code);
    EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8)) << "a pty always holds 8 bits";
    EXPECT_EQ(t.c_lflag & ECHO, 0u);
  }
  line->SetModemOutputs({.dtr = true, .rts = true}, {});
  EXPECT_EQ(line->Inputs(), pc::ModemInputs{});
}

TEST(PtyLineData, OtherSideClosingLeavesTheLineQuietUntilItOpensAgain) {
  std::unique_ptr<PtyLine> line = OpenOrFail();
  ASSERT_NE(line, nullptr);
  EXPECT_EQ(line->State(), pc::LineState::WaitingForPeer) << "not up before a service has found a peer";
  LineService service(*line, 10'000'000);
  for (int i = 0; i < 3; ++i) service.Once(0);
  EXPECT_EQ(line->State(), pc::LineState::WaitingForPeer);

  auto peer = std::make_unique<Slave>(line->SlavePath());
  ASSERT_TRUE(peer->Ok());
  ASSERT_TRUE(test::WriteAll(peer->Fd(), "one"));
  std::string got;
  ASSERT_TRUE(service.Until([&] {
    got += service.Take();
    return got.size() >= 3;
  }));
  EXPECT_EQ(got, "one");
  EXPECT_EQ(line->State(), pc::LineState::Connected);

  peer->Close();
  ASSERT_TRUE(service.Until([&] { return !line->Connected(); }));
  EXPECT_EQ(line->State(), pc::LineState::PeerClosed);
  EXPECT_EQ(line->WaitDescriptor(), -1) << "a hung-up master is always ready: the host would spin";
  EXPECT_NE(line->NextEvent(), pc::kMachineNever);
  line->Transmit('x', service.Now(), service.Now() + 1000);
  for (int i = 0; i < 100; ++i) service.Once(0);
  EXPECT_FALSE(line->Connected());

  peer = std::make_unique<Slave>(line->SlavePath());
  ASSERT_TRUE(peer->Ok());
  ASSERT_TRUE(service.Until([&] { return line->Connected(); }));
  EXPECT_EQ(line->State(), pc::LineState::Connected);
  ASSERT_TRUE(test::WriteAll(peer->Fd(), "two"));
  got.clear();
  ASSERT_TRUE(service.Until([&] {
    got += service.Take();
    return got.size() >= 3;
  }));
  EXPECT_EQ(got, "two");
  service.Send("three");
  std::string theirs;
  ASSERT_TRUE(service.Until([&] {
    test::ReadAvailable(peer->Fd(), theirs);
    return theirs.size() >= 5;
  }));
  EXPECT_EQ(theirs, "three") << "bytes sent while nobody listened must not turn up later";
}

TEST(PtyLineData, A64KiBBurstToASlowReaderArrivesWhole) {
  std::unique_ptr<PtyLine> line = OpenOrFail();
  ASSERT_NE(line, nullptr);
  Slave peer(line->SlavePath());
  ASSERT_TRUE(peer.Ok());
  LineService service(*line);
  const std::string burst = test::Pattern(64 * 1024, 3);
  service.Send(burst);
  EXPECT_GT(line->QueuedForTransmit(), 0u) << "the pty cannot take 64 KiB at once";
  EXPECT_FALSE(line->TransmitBusy(service.Now())) << "the card's transmitter never waits for the pty";
  std::string got;
  ASSERT_TRUE(service.Until(
      [&] {
        test::ReadAvailable(peer.Fd(), got);
        return got.size() >= burst.size();
      },
      nullptr, [&] { return got.size(); }));
  EXPECT_EQ(got, burst);
  EXPECT_EQ(line->DroppedForTransmit(), 0u);
  EXPECT_FALSE(line->TransmitBusy(service.Now()));
}

// The peer reads everything: what reaches it, once the line has nothing queued for it any more.
bool ReadUntilNothingQueued(LineService& service, const PtyLine& line, const Slave& peer, std::string& got) {
  const bool emptied = service.Until(
      [&] {
        test::ReadAvailable(peer.Fd(), got);
        return line.QueuedForTransmit() == 0;
      },
      nullptr, [&] { return got.size(); });
  test::ReadAvailable(peer.Fd(), got);
  return emptied;
}

// A peer that never reads: what waits for the pty stays bounded, and what the peer reads later is
// the start of what was sent, in order.
TEST(PtyLineData, APeerThatNeverReadsCannotGrowTheTransmitQueue) {
  std::unique_ptr<PtyLine> line = OpenOrFail();
  ASSERT_NE(line, nullptr);
  Slave peer(line->SlavePath());
  ASSERT_TRUE(peer.Ok());
  LineService service(*line);
  const std::string sent = test::Pattern(2 * 1024 * 1024, 5);
  service.Send(sent);
  service.Once();
  EXPECT_LE(line->QueuedForTransmit(), StreamLine::kTransmitCapacity);
  std::string got;
  ASSERT_TRUE(ReadUntilNothingQueued(service, *line, peer, got));
  EXPECT_GE(got.size(), StreamLine::kTransmitCapacity);
  EXPECT_LT(got.size(), sent.size());
  EXPECT_EQ(got, sent.substr(0, got.size()));
  EXPECT_EQ(got.size() + line->DroppedForTransmit(), sent.size()) << "a byte neither arrived nor was counted";
}

// A peer that holds its end open and never reads, under a program that keeps sending: the card's
// transmitter still empties at the line's rate, so no wait for it runs out; what the pty and the
// queue cannot take is dropped and counted, and the queue stays at its bound.
TEST(PtyLineData, APeerThatNeverReadsDoesNotHoldTheTransmitter) {
  std::unique_ptr<PtyLine> line = OpenOrFail();
  ASSERT_NE(line, nullptr);
  Slave peer(line->SlavePath());
  ASSERT_TRUE(peer.Ok());
  LineService service(*line);
  test::ProgramSender sender(*line, service);  // 115200 8N1
  const size_t count = StreamLine::kTransmitCapacity + 64 * 1024;  // past the pty's buffer and the queue
  const pc::MachineTime start = sender.Now();
  ASSERT_TRUE(sender.Send(count)) << "a wait for the transmitter ran out after " << sender.Sent() << " bytes";
  EXPECT_LE(sender.Now().ns - start.ns, count * (sender.CharacterNs() + 5 * test::ProgramSender::kReadNs))
      << "slower than the line's rate";
  EXPECT_EQ(line->QueuedForTransmit(), StreamLine::kTransmitCapacity);
  EXPECT_GT(line->DroppedForTransmit(), 0u);

  std::string got;
  ASSERT_TRUE(ReadUntilNothingQueued(service, *line, peer, got));
  EXPECT_EQ(got.size() + line->DroppedForTransmit(), count) << "a byte neither arrived nor was counted";
  EXPECT_EQ(got, std::string(got.size(), '\x55'));
}

}  // namespace
}  // namespace korvalin::host

namespace korvalin::host {
namespace {

TEST(PtyLineData, AFloodingPeerIsHeldByThePtyAndLosesNothing) {
  std::unique_ptr<PtyLine> line = OpenOrFail();
  ASSERT_NE(line, nullptr);
  Slave peer(line->SlavePath());
  ASSERT_TRUE(peer.Ok());
  test::ExpectFloodHeldAndDelivered(*line, peer.Fd(), 1 << 20);
}

}  // namespace
}  // namespace korvalin::host

namespace korvalin::host {
namespace {

// Bytes that came in one read were on the wire one after the other, the last of them by the read:
// the card takes them a character apart at its rate, ending at the read, and never out of order
// with what came before.
TEST(PtyLineData, BytesReadTogetherLandACharacterApart) {
  using pc::Uart;
  std::unique_ptr<PtyLine> line = OpenOrFail();
  ASSERT_NE(line, nullptr);
  Slave peer(line->SlavePath());
  ASSERT_TRUE(peer.Ok());
  Uart uart(*line);
  uart.Write(Uart::kLcr, Uart::kLcrDlab, AtNs(0));
  uart.Write(Uart::kDll, 1, AtNs(0));
  uart.Write(Uart::kLcr, 0x03, AtNs(0));  // 115200 bit/s, 8N1
  const uint64_t c = Uart::CharacterNs(1, 0x03);
  // Each byte is read from the card as soon as it lands, which makes room for the next.
  auto landings = [&](const std::string& expected) {
    std::vector<uint64_t> at;
    for (const char ch : expected) {
      const pc::MachineTime due = uart.NextEvent();
      EXPECT_EQ(uart.Read(Uart::kLsr, due) & Uart::kLsrDr, Uart::kLsrDr);
      EXPECT_EQ(uart.Read(Uart::kRbrThr, due), static_cast<uint8_t>(ch));
      at.push_back(due.ns);
    }
    EXPECT_EQ(uart.NextEvent(), pc::kMachineNever);
    return at;
  };

  ASSERT_TRUE(test::WriteAll(peer.Fd(), "abcd"));
  struct pollfd ready = {line->WaitDescriptor(), POLLIN, 0};
  ASSERT_EQ(poll(&ready, 1, 5000), 1);
  line->Service(AtNs(10'000'000));
  EXPECT_EQ(landings("abcd"),
            (std::vector<uint64_t>{10'000'000 - 3 * c, 10'000'000 - 2 * c, 10'000'000 - c, 10'000'000}));

  // Bytes read soon after came faster than the line carries: each lands no closer to the one
  // before than a far side a sixteenth fast would send it, even where that is after the read.
  ASSERT_TRUE(test::WriteAll(peer.Fd(), "ef"));
  ASSERT_EQ(poll(&ready, 1, 5000), 1);
  line->Service(AtNs(10'000'000 + c / 2));
  const uint64_t closest = c - c / 16;
  EXPECT_EQ(landings("ef"), (std::vector<uint64_t>{10'000'000 + closest, 10'000'000 + 2 * closest}));
}

}  // namespace
}  // namespace korvalin::host
