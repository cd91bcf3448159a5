// A raw TCP connection behind the card, against listeners the test starts on the loopback
// interface.
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <memory>

#include "linux/lines/line_factory.h"
#include "linux/lines/tcp_line.h"
#include "lines_support.h"

namespace korvalin::host {
namespace {

using test::LineService;
using test::Listener;

std::unique_ptr<pc::SerialLine> Connect(const Listener& listener) {
  std::string error;
  std::unique_ptr<pc::SerialLine> line = OpenLine(listener.Spec(), nullptr, error);
  EXPECT_NE(line, nullptr) << error;
  return line;
}

TEST(TcpLine, EveryByteValuePassesUnchangedBothWays) {
  Listener listener;
  ASSERT_TRUE(listener.Ok());
  std::unique_ptr<pc::SerialLine> line = Connect(listener);
  ASSERT_NE(line, nullptr);
  ASSERT_TRUE(listener.TryAccept());
  LineService service(*line);

  // 0xFF 0xFB 0x01 would be a telnet command; CR NUL a telnet line end. Both must pass as they are.
  const std::string special("\xff\xfb\x01\r\x00\r\n", 7);
  const std::string all = test::Pattern(256);
  service.Send(special + all);
  std::string theirs;
  ASSERT_TRUE(service.Until([&] {
    test::ReadAvailable(listener.Peer(), theirs);
    return theirs.size() >= 7 + 256;
  }));
  EXPECT_EQ(theirs, special + all);

  ASSERT_TRUE(test::WriteAll(listener.Peer(), all + special));
  std::string ours;
  ASSERT_TRUE(service.Until([&] {
    ours += service.Take();
    return ours.size() >= 256 + 7;
  }));
  EXPECT_EQ(ours, all + special);

  // No modem lines, no frame: these change nothing and fail nothing.
  line->SetFormat(pc::Uart::DecodeLineFormat(12, 0x1A), {});
  line->SetModemOutputs({.dtr = true, .rts = true}, {});
  EXPECT_EQ(line->Inputs(), pc::ModemInputs{});
}

TEST(TcpLine, A64KiBBurstEachWayLosesNothing) {
  Listener listener;
  ASSERT_TRUE(listener.Ok());
  std::unique_ptr<pc::SerialLine> line = Connect(listener);
  ASSERT_NE(line, nullptr);
  ASSERT_TRUE(listener.TryAccept());
  auto& tcp = dynamic_cast<TcpLine&>(*line);
  LineService service(*line);
  const std::string burst = test::Pattern(64 * 1024, 5);

  // The line holds a few KiB for the UART, which takes them as they come.
  size_t offset = 0;
  std::string ours;
  ASSERT_TRUE(service.Until(
      [&] { return offset == burst.size() && ours.size() == burst.size(); },
      [&] {
        const ssize_t n = write(listener.Peer(), burst.data() + offset, burst.size() - offset);
        if (n > 0) offset += static_cast<size_t>(n);
        EXPECT_LE(tcp.ReceivedWaiting(), StreamLine::kReceiveCapacity);
        ours += service.Take();
      },
      [&] { return offset + ours.size(); }));
  EXPECT_EQ(ours, burst);

  service.Send(burst);
  std::string theirs;
  ASSERT_TRUE(service.Until(
      [&] {
        test::ReadAvailable(listener.Peer(), theirs);
        return theirs.size() >= burst.size();
      },
      nullptr, [&] { return theirs.size(); }));
  EXPECT_EQ(theirs, burst);
}

// A peer writing as fast as the socket takes, in large writes or in one byte per segment
// (TCP_NODELAY; a small send buffer, which the kernel does not grow, holds it within a few hundred
// KiB): the same bound, hold and order, however many segments the kernel queues behind the line.
TEST(TcpLine, AFloodingPeerIsHeldByTheWindowAndLosesNothing) {
  struct Case {
    const char* name;
    size_t total;
    size_t segment;
  };
  for (const Case& c : {Case{"large writes", 16 << 20, SIZE_MAX}, Case{"one-byte segments", 512 << 10, 1}}) {
    SCOPED_TRACE(c.name);
    Listener listener;
    ASSERT_TRUE(listener.Ok());
    std::unique_ptr<pc::SerialLine> line = Connect(listener);
    ASSERT_NE(line, nullptr);
    ASSERT_TRUE(listener.TryAccept());
    if (c.segment == 1) {
      const int on = 1;
      const int sendBuffer = 16 * 1024;
      ASSERT_EQ(setsockopt(listener.Peer(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on), 0);
      ASSERT_EQ(setsockopt(listener.Peer(), SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof sendBuffer), 0);
    }
    test::ExpectFloodHeldAndDelivered(dynamic_cast<TcpLine&>(*line), listener.Peer(), c.total, c.segment);
  }
}

TEST(TcpLine, NobodyListeningAtStartIsAOneLineError) {
  int port = 0;
  {
    Listener gone;
    ASSERT_TRUE(gone.Ok());
    port = gone.Port();
  }  // closed: the port now refuses
  const std::string spec = "tcp:127.0.0.1:" + std::to_string(port);
  std::string error;
  EXPECT_EQ(OpenLine(spec, nullptr, error), nullptr);
  EXPECT_EQ(error, "korvalin: cannot connect to 127.0.0.1:" + std::to_string(port) +
                       ": Connection refused");

  EXPECT_EQ(OpenLine("tcp:no-such-host.invalid:23", nullptr, error), nullptr);
  EXPECT_EQ(error.rfind("korvalin: cannot find no-such-host.invalid: ", 0), 0u) << error;
  EXPECT_EQ(error.find('\n'), std::string::npos);
}

TEST(TcpLine, ConnectsAgainAfterTheServerDropsTheConnection) {
  Listener listener;
  ASSERT_TRUE(listener.Ok());
  std::unique_ptr<pc::SerialLine> line = Connect(listener);
  ASSERT_NE(line, nullptr);
  ASSERT_TRUE(listener.TryAccept());
  auto& tcp = dynamic_cast<TcpLine&>(*line);
  LineService service(*line, 50'000'000);
  EXPECT_EQ(line->State(), pc::LineState::Connected);

  ASSERT_TRUE(test::WriteAll(listener.Peer(), "bye"));
  listener.DropPeer();
  ASSERT_TRUE(service.Until([&] { return !tcp.Connected(); }));
  EXPECT_EQ(line->State(), pc::LineState::Reconnecting);
  EXPECT_EQ(service.Take(), "bye") << "what arrived before the drop still reaches the UART";
  EXPECT_EQ(line->WaitDescriptor(), -1);
  line->Transmit('x', service.Now(), service.Now() + 1000);  // nowhere to go; must not end anything

  // The server takes the next connection; the line makes it by itself.
  ASSERT_TRUE(service.Until([&] { return listener.TryAccept(); }));
  ASSERT_TRUE(service.Until([&] { return tcp.Connected(); }));
  EXPECT_EQ(line->State(), pc::LineState::Connected);
  service.Send("hello again");
  std::string theirs;
  ASSERT_TRUE(service.Until([&] {
    test::ReadAvailable(listener.Peer(), theirs);
    return theirs.size() >= 11;
  }));
  EXPECT_EQ(theirs, "hello again");
  ASSERT_TRUE(test::WriteAll(listener.Peer(), "welcome"));
  std::string ours;
  ASSERT_TRUE(service.Until([&] {
    ours += service.Take();
    return ours.size() >= 7;
  }));
  EXPECT_EQ(ours, "welcome");
}

TEST(TcpLine, KeepsTryingWhileTheServerIsDown) {
  auto listener = std::make_unique<Listener>();
  ASSERT_TRUE(listener->Ok());
  const int port = listener->Port();
  std::unique_ptr<pc::SerialLine> line = Connect(*listener);
  ASSERT_NE(line, nullptr);
  ASSERT_TRUE(listener->TryAccept());
  auto& tcp = dynamic_cast<TcpLine&>(*line);
  LineService service(*line, 100'000'000);

  listener.reset();  // the server goes away altogether
  ASSERT_TRUE(service.Until([&] { return !tcp.Connected(); }));
  for (int i = 0; i < 50; ++i) service.Once(0);  // 5 s of refused attempts
  EXPECT_FALSE(tcp.Connected());
  EXPECT_NE(line->NextEvent(), pc::kMachineNever);

  // It comes back on the same port.
  Listener again(AF_INET, port);
  if (!again.Ok()) GTEST_SKIP() << "the port was taken meanwhile";
  ASSERT_TRUE(service.Until([&] { return again.TryAccept(); }));
  ASSERT_TRUE(service.Until([&] { return tcp.Connected(); }));
  service.Send("up");
  std::string theirs;
  ASSERT_TRUE(service.Until([&] {
    test::ReadAvailable(again.Peer(), theirs);
    return theirs.size() >= 2;
  }));
  EXPECT_EQ(theirs, "up");
}

TEST(TcpLine, Ipv6Loopback) {
  Listener listener(AF_INET6);
  if (!listener.Ok()) GTEST_SKIP() << "no IPv6 loopback here";
  std::unique_ptr<pc::SerialLine> line = Connect(listener);
  ASSERT_NE(line, nullptr);
  ASSERT_TRUE(listener.TryAccept());
  LineService service(*line);
  service.Send("v6");
  std::string theirs;
  ASSERT_TRUE(service.Until([&] {
    test::ReadAvailable(listener.Peer(), theirs);
    return theirs.size() >= 2;
  }));
  EXPECT_EQ(theirs, "v6");
}

}  // namespace
}  // namespace korvalin::host
