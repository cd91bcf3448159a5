// A host serial device behind the card: a pty's slave made by the test stands in for the device, the
// master for what is plugged into it.
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>

#include <fstream>
#include <memory>
#include <sstream>

#include "linux/lines/device_line.h"
#include "linux/lines/line_exit.h"
#include "linux/lines/line_factory.h"
#include "linux/lines/tty_settings.h"
#include "lines_support.h"
#include "linux/trace.h"
#include "support/machine_times.h"

namespace korvalin::host {
namespace {

using test::LineService;
using test::PtyPair;
using test::ScratchDir;

// The device's settings as another program sees them.
termios PeerSettings(const PtyPair& pty) {
  termios t{};
  tcgetattr(pty.Master(), &t);
  return t;
}

TtyFrame PeerFrame(const PtyPair& pty) {
  TtySettings s;
  ReadTtySettings(pty.Master(), s);
  return FrameOf(s);
}

// Puts the device into the cooked state a login terminal has, at the given rate.
void MakeCooked(const PtyPair& pty, speed_t speed) {
  termios t{};
  tcgetattr(pty.Master(), &t);
  t.c_lflag |= ECHO | ICANON | ISIG;
  t.c_iflag |= ICRNL | IXON;
  t.c_oflag |= OPOST | ONLCR;
  cfsetspeed(&t, speed);
  tcsetattr(pty.Master(), TCSANOW, &t);
}

std::unique_ptr<DeviceLine> OpenOrFail(const std::string& path, pc::TraceLog* trace = nullptr) {
  std::string error;
  std::unique_ptr<DeviceLine> line = DeviceLine::Open(path, trace, error);
  EXPECT_NE(line, nullptr) << error;
  return line;
}

TEST(DeviceLineOpen, RefusesWhatIsNotAUsableDevice) {
  ScratchDir dir;
  { std::ofstream(dir.File("plain")) << "not a device"; }
  struct Case {
    std::string path;
    std::string reason;
  };
  const Case cases[] = {
      {dir.File("ttyNOTHERE"), "cannot open " + dir.File("ttyNOTHERE") + ": No such file"},
      {"/dev/null", "/dev/null is not a terminal device"},
      {dir.File("plain"), dir.File("plain") + " is not a terminal device"},
      {dir.File(""), "Is a directory"},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_EQ(DeviceLine::Open(c.path, nullptr, error), nullptr) << c.path;
    EXPECT_NE(error.find(c.reason), std::string::npos) << c.path << ": " << error;
    EXPECT_EQ(error.find('\n'), std::string::npos);

    // Through the factory the same reason is a whole message for stderr.
    std::string message;
    EXPECT_EQ(OpenLine(c.path, nullptr, message), nullptr);
    EXPECT_EQ(message.rfind("korvalin: ", 0), 0u) << message;
    EXPECT_NE(message.find(c.reason), std::string::npos) << message;
  }
}

TEST(DeviceLineOpen, SecondOpenIsRefusedWhileTheFirstHoldsTheDevice) {
  PtyPair pty;
  ASSERT_TRUE(pty.Ok());
  std::unique_ptr<DeviceLine> first = OpenOrFail(pty.SlavePath());
  ASSERT_NE(first, nullptr);

  std::string error;
  EXPECT_EQ(DeviceLine::Open(pty.SlavePath(), nullptr, error), nullptr);
  EXPECT_EQ(error, pty.SlavePath() + " is in use by another program");

  first.reset();
  EXPECT_NE(DeviceLine::Open(pty.SlavePath(), nullptr, error), nullptr) << error;
}

TEST(DeviceLineSettings, RawAtOnceButRateAndFrameOnlyFromSetFormat) {
  PtyPair pty;
  ASSERT_TRUE(pty.Ok());
  MakeCooked(pty, B4800);
  std::unique_ptr<DeviceLine> line = OpenOrFail(pty.SlavePath());
  ASSERT_NE(line, nullptr);

  termios t = PeerSettings(pty);
  EXPECT_EQ(t.c_lflag & (ECHO | ICANON | ISIG), 0u);
  EXPECT_EQ(t.c_iflag & (ICRNL | IXON), 0u);
  EXPECT_EQ(t.c_oflag & OPOST, 0u);
  EXPECT_EQ(t.c_cflag & CRTSCTS, 0u);
  EXPECT_NE(t.c_cflag & CLOCAL, 0u);
  EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B4800)) << "rate changed before SetFormat";
  // Breaks, parity and framing errors are marked in the input, and no byte is changed or dropped.
  EXPECT_EQ(t.c_iflag & (INPCK | PARMRK), static_cast<tcflag_t>(INPCK | PARMRK));
  EXPECT_EQ(t.c_iflag & (IGNPAR | IGNBRK | BRKINT | ISTRIP), 0u);

  // Rates from the divisor; 14400 and 28800 have no classic rate code and must still hold exactly.
  // A pty keeps no frame: the kernel holds 8 data bits without parity whatever is asked.
  struct Case {
    uint16_t divisor;
    uint8_t lineControl;
    uint32_t rate;
    speed_t code;  // 0: not a classic rate
  };
  const Case cases[] = {
      {12, 0x1A, 9600, B9600},   {96, 0x03, 1200, B1200}, {1, 0x03, 115200, B115200},
      {2, 0x1A, 57600, B57600},  {8, 0x03, 14400, 0},     {4, 0x1A, 28800, 0},
      {3, 0x03, 38400, B38400},
  };
  for (const Case& c : cases) {
    line->SetFormat(pc::Uart::DecodeLineFormat(c.divisor, c.lineControl), {});
    t = PeerSettings(pty);
    if (c.code != 0) {
      EXPECT_EQ(cfgetospeed(&t), c.code) << c.rate;
    }
    const TtyFrame f = PeerFrame(pty);
    EXPECT_EQ(f.rate, c.rate);
    EXPECT_EQ(f.dataBits, 8);
    EXPECT_EQ(f.parity, 'n');
    EXPECT_EQ(t.c_lflag & (ECHO | ICANON), 0u) << "SetFormat undid raw mode";
  }
}

// Every frame the UART has, from its line-control register to the device's control flags: data
// bits, parity (mark and space through CMSPAR) and stop bits (1.5 with five data bits is the
// kernel's two), and read back as the same frame.
TEST(DeviceLineSettings, EveryFrameBecomesTheDevicesControlFlags) {
  const tcflag_t kSizes[] = {CS5, CS6, CS7, CS8};
  for (uint8_t lcr = 0; lcr < 0x40; ++lcr) {
    const pc::LineFormat format = pc::Uart::DecodeLineFormat(12, lcr);
    TtySettings settings{};
    SetRateAndFrame(settings, format);
    const tcflag_t cflag = ControlFlags(settings);
    const bool parity = (lcr & 0x08) != 0, even = (lcr & 0x10) != 0, stick = (lcr & 0x20) != 0;
    SCOPED_TRACE(testing::Message() << "LCR " << std::hex << int{lcr});
    EXPECT_EQ(cflag & CSIZE, kSizes[lcr & 3]);
    EXPECT_EQ((cflag & CSTOPB) != 0, (lcr & 0x04) != 0);
    EXPECT_EQ((cflag & PARENB) != 0, parity);
    EXPECT_EQ((cflag & CMSPAR) != 0, parity && stick);
    // Odd and mark parity set PARODD; even and space do not.
    EXPECT_EQ((cflag & PARODD) != 0, parity && !even);

    const pc::LineFormat back = FormatOf(FrameOf(settings));
    EXPECT_EQ(back.rate, 9600u);
    EXPECT_EQ(back.dataBits, format.dataBits);
    EXPECT_EQ(back.parity, format.parity);
    EXPECT_EQ(back.stopBits, format.stopBits);
  }
}

TEST(DeviceLineSettings, TraceRecordsWhatTheDeviceReallyTook) {
  PtyPair pty;
  ASSERT_TRUE(pty.Ok());
  ScratchDir dir;
  pc::TraceLog trace;
  std::string error;
  ASSERT_TRUE(trace.Open(dir.File("trace"), error)) << error;
  std::unique_ptr<DeviceLine> line = OpenOrFail(pty.SlavePath(), &trace);
  ASSERT_NE(line, nullptr);

  line->SetFormat(pc::Uart::DecodeLineFormat(12, 0x1A), {});  // 9600 7E1 asked; a pty holds 8N1
  line->SetFormat(pc::Uart::DecodeLineFormat(8, 0x03), {});   // 14400 8N1
  trace.Flush();
  ASSERT_TRUE(trace.File().WaitWritten(10'000'000'000));
  std::ifstream in(dir.File("trace"));
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), "line 9600 8n1\nline 14400 8n1\n");
}

TEST(DeviceLineSettings, PutBackWhenTheLineEndsAndOnTheExitPath) {
  PtyPair pty;
  ASSERT_TRUE(pty.Ok());
  MakeCooked(pty, B2400);
  const termios before = PeerSettings(pty);

  auto expectAsBefore = [&](const char* when) {
    const termios now = PeerSettings(pty);
    EXPECT_EQ(now.c_lflag, before.c_lflag) << when;
    EXPECT_EQ(now.c_iflag, before.c_iflag) << when;
    EXPECT_EQ(now.c_oflag, before.c_oflag) << when;
    EXPECT_EQ(cfgetospeed(&now), static_cast<speed_t>(B2400)) << when;
  };

  std::unique_ptr<DeviceLine> line = OpenOrFail(pty.SlavePath());
  ASSERT_NE(line, nullptr);
  // 14400: the extended rate form must be undone as well.
  line->SetFormat(pc::Uart::DecodeLineFormat(8, 0x03), {});
  line.reset();
  expectAsBefore("after the line was destroyed");

  line = OpenOrFail(pty.SlavePath());
  ASSERT_NE(line, nullptr);
  line->SetFormat(pc::Uart::DecodeLineFormat(12, 0x03), {});
  RestoreLinesForExit();  // what a fatal-signal handler calls
  expectAsBefore("after RestoreLinesForExit");
}

TEST(DeviceLineData, BytesBothWaysStampedWithTheMachineTime) {
  PtyPair pty;
  ASSERT_TRUE(pty.Ok());
  std::unique_ptr<DeviceLine> line = OpenOrFail(pty.SlavePath());
  ASSERT_NE(line, nullptr);
  LineService service(*line);

  ASSERT_TRUE(test::WriteAll(pty.Master(), std::string("AT\r\x00\xff", 5)));
  std::string got;
  pc::MachineTime since;
  ASSERT_TRUE(service.Until([&] { return line->NextReceived(since); }));
  EXPECT_LE(since, service.Now());
  EXPECT_GT(since.ns, 0u);
  ASSERT_TRUE(service.Until([&] {
    got += service.Take();
    return got.size() >= 5;
  }));
  EXPECT_EQ(got, std::string("AT\r\x00\xff", 5)) << "raw: no CR translation, every value";

  service.Send(std::string("OK\r\x00\xff", 5));
  std::string peer;
  ASSERT_TRUE(service.Until([&] {
    test::ReadAvailable(pty.Master(), peer);
    return peer.size() >= 5;
  }));
  EXPECT_EQ(peer, std::string("OK\r\x00\xff", 5)) << "raw: no CR-LF, every value";
}

TEST(DeviceLineData, A64KiBBurstEachWayLosesNothing) {
  PtyPair pty;
  ASSERT_TRUE(pty.Ok());
  std::unique_ptr<DeviceLine> line = OpenOrFail(pty.SlavePath());
  ASSERT_NE(line, nullptr);
  LineService service(*line);
  const std::string burst = test::Pattern(64 * 1024);

  // In: the peer writes as fast as the pty takes it; the line holds a few KiB for the UART, which
  // takes them as they come.
  size_t offset = 0;
  std::string ours;
  ASSERT_TRUE(service.Until(
      [&] { return offset == burst.size() && ours.size() == burst.size(); },
      [&] {
        const ssize_t n = write(pty.Master(), burst.data() + offset, burst.size() - offset);
        if (n > 0) offset += static_cast<size_t>(n);
        EXPECT_LE(line->ReceivedWaiting(), StreamLine::kReceiveCapacity);
        ours += service.Take();
      },
      [&] { return offset + ours.size(); }));
  EXPECT_EQ(ours, burst);

  // Out: all at once, far more than the pty takes; the rest waits on the line side.
  service.Send(burst);
  EXPECT_GT(line->QueuedForTransmit(), 0u);
  EXPECT_TRUE(line->TransmitBusy(service.Now()));
  EXPECT_NE(line->NextEvent(), pc::kMachineNever) << "queued bytes need the host to come back";
  std::string peer;
  ASSERT_TRUE(service.Until(
      [&] {
        test::ReadAvailable(pty.Master(), peer);
        return peer.size() >= burst.size();
      },
      nullptr, [&] { return peer.size(); }));
  EXPECT_EQ(peer, burst);
  EXPECT_EQ(line->QueuedForTransmit(), 0u);
}

TEST(DeviceLineData, TransmitterBusyUntilTheByteCanHaveLeft) {
  PtyPair pty;
  ASSERT_TRUE(pty.Ok());
  std::unique_ptr<DeviceLine> line = OpenOrFail(pty.SlavePath());
  ASSERT_NE(line, nullptr);
  line->SetFormat(pc::Uart::DecodeLineFormat(12, 0x03), {});
  LineService service(*line);
  EXPECT_FALSE(line->TransmitBusy(service.Now()));

  const uint64_t start = service.Now().ns;
  const uint64_t end = start + 1'041'667;  // one character at 9600 bit/s
  line->Transmit('U', AtNs(start), AtNs(end));
  // A pty reports no transmitter-empty flag and no output queue: the byte is on the wire at least
  // until its own stop bit ends.
  EXPECT_FALSE(line->ReportsTransmitterEmpty());
  EXPECT_TRUE(line->TransmitBusy(AtNs(start)));
  EXPECT_TRUE(line->TransmitBusy(AtNs(end - 1)));
  EXPECT_FALSE(line->TransmitBusy(AtNs(end + 50'000'000)));
}

// A device that stops draining (here a pty whose master never reads; an adapter held by flow
// control on the far side is another): the transmitter follows its drain only up to a bound, then
// empties at the card's rate, with what the device cannot take dropped and counted. Once the
// device has drained, the transmitter follows it again.
TEST(DeviceLineData, ADeviceThatStopsDrainingHoldsTheTransmitterOnlyBriefly) {
  PtyPair pty;
  ASSERT_TRUE(pty.Ok());
  std::unique_ptr<DeviceLine> line = OpenOrFail(pty.SlavePath());
  ASSERT_NE(line, nullptr);
  LineService service(*line);
  // The device's buffer and the line's queue full, as after a long run of sends nobody read.
  const std::string burst = test::Pattern(StreamLine::kTransmitCapacity + 64 * 1024);
  service.Send(burst);
  ASSERT_EQ(line->QueuedForTransmit(), StreamLine::kTransmitCapacity);
  const uint64_t droppedBefore = line->DroppedForTransmit();
  EXPECT_GT(droppedBefore, 0u);

  test::ProgramSender sender(*line, service);  // 115200 8N1
  const size_t count = 4096;
  const pc::MachineTime start = sender.Now();
  ASSERT_TRUE(sender.Send(count)) << "a wait for the transmitter ran out after " << sender.Sent() << " bytes";
  const uint64_t oneStall = DeviceLine::kDrainLimitCeilingNs + DeviceLine::kUsbLatencyNs;
  EXPECT_LE(sender.Now().ns - start.ns,
            count * (sender.CharacterNs() + 5 * test::ProgramSender::kReadNs) + oneStall)
      << "the transmitter waited for the stalled device more than once";
  EXPECT_EQ(line->DroppedForTransmit() - droppedBefore, count);
  EXPECT_EQ(line->QueuedForTransmit(), StreamLine::kTransmitCapacity);

  // The far side reads again: everything it gets or the line dropped adds up, and once the device
  // has drained, a new byte holds the transmitter again.
  std::string got;
  ASSERT_TRUE(service.Until(
      [&] {
        test::ReadAvailable(pty.Master(), got);
        return line->QueuedForTransmit() == 0 && !line->TransmitBusy(service.Now());
      },
      nullptr, [&] { return got.size(); }));
  test::ReadAvailable(pty.Master(), got);
  EXPECT_EQ(got.size() + line->DroppedForTransmit(), burst.size() + count);
  EXPECT_EQ(got.substr(0, 1000), burst.substr(0, 1000));
  const pc::MachineTime now = service.Now();
  line->Transmit('U', now, now + sender.CharacterNs());
  EXPECT_TRUE(line->TransmitBusy(now + sender.CharacterNs() / 2));
}

TEST(DeviceLineModem, APtyHasNoModemLinesAndThatIsNoError) {
  PtyPair pty;
  ASSERT_TRUE(pty.Ok());
  std::unique_ptr<DeviceLine> line = OpenOrFail(pty.SlavePath());
  ASSERT_NE(line, nullptr);
  EXPECT_FALSE(line->HasModemLines());
  for (const pc::ModemOutputs& outputs : {pc::ModemOutputs{.dtr = true, .rts = true}, pc::ModemOutputs{.dtr = true},
                                          pc::ModemOutputs{.dtr = true, .rts = true, .out2 = true}, pc::ModemOutputs{}}) {
    line->SetModemOutputs(outputs, {});
  }
  EXPECT_EQ(line->Inputs(), pc::ModemInputs{});
  EXPECT_TRUE(line->Connected());

  LineService service(*line);
  service.Send("x");
  std::string peer;
  EXPECT_TRUE(service.Until([&] {
    test::ReadAvailable(pty.Master(), peer);
    return peer == "x";
  }));
}

// The device path is a symbolic link (as udev makes for adapters): the test unplugs the device by
// closing the pty and plugs another in by pointing the link at a new one.
TEST(DeviceLineReplug, QuietWhileGoneThenTakenUpAgainAtTheSamePath) {
  ScratchDir dir;
  const std::string path = dir.File("ttyADAPTER");
  auto first = std::make_unique<PtyPair>();
  ASSERT_TRUE(first->Ok());
  ASSERT_EQ(symlink(first->SlavePath().c_str(), path.c_str()), 0);

  std::unique_ptr<DeviceLine> line = OpenOrFail(path);
  ASSERT_NE(line, nullptr);
  line->SetFormat(pc::Uart::DecodeLineFormat(12, 0x03), {});  // 9600
  LineService service(*line, 10'000'000);
  EXPECT_NE(line->WaitDescriptor(), -1);
  EXPECT_EQ(line->State(), pc::LineState::Connected);

  // Unplugged: the device node goes and the device hangs up.
  ASSERT_EQ(unlink(path.c_str()), 0);
  first->CloseMaster();
  ASSERT_TRUE(service.Until([&] { return !line->Connected(); }));
  EXPECT_EQ(line->State(), pc::LineState::WaitingForDevice);
  EXPECT_EQ(line->WaitDescriptor(), -1);
  EXPECT_NE(line->NextEvent(), pc::kMachineNever) << "a quiet line must come back by itself";
  EXPECT_GT(line->NextEvent(), service.Now());
  line->Transmit('z', service.Now(), service.Now() + 1000);  // goes nowhere, harms nothing
  line->SetModemOutputs({.dtr = true, .rts = true}, {});
  EXPECT_EQ(line->Inputs(), pc::ModemInputs{});
  EXPECT_FALSE(line->TransmitBusy(service.Now()));
  for (int i = 0; i < 100; ++i) service.Once(0);  // a second of machine time with nothing there
  EXPECT_FALSE(line->Connected());

  // Another device appears at the path, in the state a fresh port has.
  PtyPair second;
  ASSERT_TRUE(second.Ok());
  MakeCooked(second, B1200);
  ASSERT_EQ(symlink(second.SlavePath().c_str(), path.c_str()), 0);
  ASSERT_TRUE(service.Until([&] { return line->Connected(); }));
  EXPECT_EQ(line->State(), pc::LineState::Connected);

  const termios t = PeerSettings(second);
  EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B9600)) << "rate not applied again";
  EXPECT_EQ(t.c_lflag & (ECHO | ICANON), 0u) << "not raw again";

  ASSERT_TRUE(test::WriteAll(second.Master(), "back"));
  std::string got;
  ASSERT_TRUE(service.Until([&] {
    got += service.Take();
    return got.size() >= 4;
  }));
  EXPECT_EQ(got, "back");
  service.Send("again");
  std::string peer;
  ASSERT_TRUE(service.Until([&] {
    test::ReadAvailable(second.Master(), peer);
    return peer.size() >= 5;
  }));
  EXPECT_EQ(peer, "again");

  // The saved settings are those the new device had.
  line.reset();
  const termios after = PeerSettings(second);
  EXPECT_EQ(cfgetospeed(&after), static_cast<speed_t>(B1200));
  EXPECT_NE(after.c_lflag & ICANON, 0u);
}

// A child process that makes a pty's slave the controlling terminal of a new session, as a shell
// in a terminal window has it, until told to end.
class SessionOnTerminal {
 public:
  explicit SessionOnTerminal(const std::string& slave) {
    int ready[2], end[2];
    if (pipe(ready) != 0 || pipe(end) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(ready[0]);
      close(end[1]);
      setsid();
      const int fd = open(slave.c_str(), O_RDWR);  // a session leader's first terminal: its own
      char c = fd >= 0 && tcgetsid(fd) == getpid() ? 'y' : 'n';
      if (write(ready[1], &c, 1) != 1) _exit(1);
      if (read(end[0], &c, 1) < 0) _exit(1);
      _exit(0);
    }
    close(ready[1]);
    close(end[0]);
    endWrite_ = end[1];
    char c = 'n';
    ok_ = pid_ > 0 && read(ready[0], &c, 1) == 1 && c == 'y';
    close(ready[0]);
  }
  ~SessionOnTerminal() { End(); }
  bool Ok() const { return ok_; }
  void End() {
    if (endWrite_ >= 0) close(endWrite_);
    endWrite_ = -1;
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int endWrite_ = -1;
  bool ok_ = false;
};

TEST(DeviceLineReplug, NeverTakesUpAnotherSessionsTerminal) {
  ScratchDir dir;
  const std::string path = dir.File("ttyGONE");
  auto first = std::make_unique<PtyPair>();
  ASSERT_TRUE(first->Ok());
  ASSERT_EQ(symlink(first->SlavePath().c_str(), path.c_str()), 0);
  std::unique_ptr<DeviceLine> line = OpenOrFail(path);
  ASSERT_NE(line, nullptr);
  LineService service(*line, 100'000'000);
  ASSERT_EQ(unlink(path.c_str()), 0);
  first->CloseMaster();
  ASSERT_TRUE(service.Until([&] { return !line->Connected(); }));

  // What now appears at the path is a shell's terminal.
  PtyPair shells;
  ASSERT_TRUE(shells.Ok());
  MakeCooked(shells, B38400);
  SessionOnTerminal session(shells.SlavePath());
  ASSERT_TRUE(session.Ok());
  ASSERT_EQ(symlink(shells.SlavePath().c_str(), path.c_str()), 0);
  for (int i = 0; i < 30; ++i) service.Once(0);  // 3 s of retries
  EXPECT_FALSE(line->Connected());
  termios t = PeerSettings(shells);
  EXPECT_NE(t.c_lflag & ECHO, 0u) << "the shell's terminal was made raw";

  // Once no session holds it, it is just a device again.
  session.End();
  EXPECT_TRUE(service.Until([&] { return line->Connected(); }));
}

TEST(DeviceLineData, AFloodingPeerIsHeldByTheDeviceAndLosesNothing) {
  PtyPair pty;
  ASSERT_TRUE(pty.Ok());
  std::unique_ptr<DeviceLine> line = OpenOrFail(pty.SlavePath());
  ASSERT_NE(line, nullptr);
  test::ExpectFloodHeldAndDelivered(*line, pty.Master(), 1 << 20);
}

TEST(DeviceLineReplug, BytesReceivedBeforeTheDeviceWentAreStillDelivered) {
  auto pty = std::make_unique<PtyPair>();
  ASSERT_TRUE(pty->Ok());
  std::unique_ptr<DeviceLine> line = OpenOrFail(pty->SlavePath());
  ASSERT_NE(line, nullptr);
  LineService service(*line);
  ASSERT_TRUE(test::WriteAll(pty->Master(), "last words"));
  ASSERT_TRUE(service.Until([&] { return line->ReceivedWaiting() == 10; }));
  pty->CloseMaster();
  ASSERT_TRUE(service.Until([&] { return !line->Connected(); }));
  EXPECT_EQ(service.Take(), "last words");
}

}  // namespace
}  // namespace korvalin::host
