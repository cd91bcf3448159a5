// Choosing the line from --line=SPEC.
#include <memory>

#include "linux/lines/device_line.h"
#include "linux/lines/line_factory.h"
#include "linux/lines/pty_line.h"
#include "linux/lines/tty_settings.h"
#include "lines_support.h"
#include "lines/loopback_line.h"
#include "support/machine_times.h"
#include "lines/null_line.h"

namespace korvalin::host {
namespace {

TEST(LineSpec, WellFormedSpecs) {
  const char* valid[] = {
      "loopback",      "null",           "pty",          "pty:/tmp/ttyKORV", "pty:relative",
      "tcp:host:23",   "tcp:10.0.0.7:4001", "tcp:[::1]:2000", "tcp:::1:2000", "tcp:h:65535",
      "telnet:host:23", "rfc2217:10.0.0.7:2000", "rfc2217:[::1]:2000",
      "/dev/ttyUSB0",  "/dev/serial/by-id/usb-FTDI:port0", "ttyS0",
  };
  for (const char* spec : valid) {
    std::string error;
    EXPECT_TRUE(ValidLineSpec(spec, error)) << spec << ": " << error;
  }
}

TEST(LineSpec, MalformedSpecsSayWhy) {
  struct Case {
    const char* spec;
    const char* reason;
  };
  const Case cases[] = {
      {"", "say loopback, null, pty, pty:LINK, tcp:HOST:PORT, telnet:HOST:PORT, rfc2217:HOST:PORT or a device path"},
      {"pty:", "pty: needs the path of the link to make (pty:LINK)"},
      {"tcp:", "tcp needs a host and a port (tcp:HOST:PORT)"},
      {"tcp:host", "tcp needs a host and a port (tcp:HOST:PORT)"},
      {"tcp::23", "tcp needs a host and a port (tcp:HOST:PORT)"},
      {"tcp:[]:23", "tcp needs a host and a port (tcp:HOST:PORT)"},
      {"tcp:host:", "the port must be a number from 1 to 65535"},
      {"tcp:host:0", "the port must be a number from 1 to 65535"},
      {"tcp:host:65536", "the port must be a number from 1 to 65535"},
      {"tcp:host:99999999999999999999", "the port must be a number from 1 to 65535"},
      {"tcp:host:23x", "the port must be a number from 1 to 65535"},
      {"tcp:host:-1", "the port must be a number from 1 to 65535"},
      {"tcp:host:telnet", "the port must be a number from 1 to 65535"},
      {"telnet:host", "telnet needs a host and a port (telnet:HOST:PORT)"},
      {"rfc2217:", "rfc2217 needs a host and a port (rfc2217:HOST:PORT)"},
      {"rfc2217:[]:2000", "rfc2217 needs a host and a port (rfc2217:HOST:PORT)"},
      {"rfc2217:host:0", "the port must be a number from 1 to 65535"},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_FALSE(ValidLineSpec(c.spec, error)) << c.spec;
    EXPECT_EQ(error, c.reason) << c.spec;
    std::string message;
    EXPECT_EQ(OpenLine(c.spec, nullptr, message), nullptr) << c.spec;
    EXPECT_EQ(message, std::string("korvalin: bad --line '") + c.spec + "': " + c.reason);
  }
}

TEST(LineFactory, EachSpecGivesItsLine) {
  std::string error;
  std::unique_ptr<pc::SerialLine> loop = OpenLine("loopback", nullptr, error);
  ASSERT_NE(loop, nullptr);
  EXPECT_NE(dynamic_cast<pc::LoopbackLine*>(loop.get()), nullptr);
  loop->Transmit('L', AtNs(0), AtNs(86'806));
  EXPECT_EQ(test::TakeAll(*loop), "L");

  std::unique_ptr<pc::SerialLine> none = OpenLine("null", nullptr, error);
  ASSERT_NE(none, nullptr);
  EXPECT_NE(dynamic_cast<pc::NullLine*>(none.get()), nullptr);

  testing::internal::CaptureStderr();
  std::unique_ptr<pc::SerialLine> pty = OpenLine("pty", nullptr, error);
  testing::internal::GetCapturedStderr();
  EXPECT_NE(dynamic_cast<PtyLine*>(pty.get()), nullptr) << error;

  test::PtyPair device;
  ASSERT_TRUE(device.Ok());
  std::unique_ptr<pc::SerialLine> path = OpenLine(device.SlavePath(), nullptr, error);
  ASSERT_NE(dynamic_cast<DeviceLine*>(path.get()), nullptr) << error;
  // A second Korvalin on the same device: refused with a message for stderr.
  EXPECT_EQ(OpenLine(device.SlavePath(), nullptr, error), nullptr);
  EXPECT_EQ(error, "korvalin: " + device.SlavePath() + " is in use by another program");
}

TEST(LineRate, LineControlToFrame) {
  struct Case {
    uint16_t divisor;
    uint8_t lineControl;
    const char* text;
  };
  const Case cases[] = {
      {12, 0x1A, "9600 7e1"},   {12, 0x03, "9600 8n1"},   {8, 0x03, "14400 8n1"},
      {4, 0x1A, "28800 7e1"},   {1, 0x0B, "115200 8o1"},  {96, 0x07, "1200 8n2"},
      {12, 0x00, "9600 5n1"},   {12, 0x01, "9600 6n1"},   {12, 0x2A, "9600 7m1"},
      {12, 0x3A, "9600 7s1"},   {12, 0x5A, "9600 7e1"},  // the break bit is no part of the frame
  };
  for (const Case& c : cases) {
    TtySettings s{};
    SetRateAndFrame(s, pc::Uart::DecodeLineFormat(c.divisor, c.lineControl));
    EXPECT_EQ(FrameText(FrameOf(s)), c.text) << std::hex << int{c.lineControl};
    // Another frame on top replaces the old one entirely.
    SetRateAndFrame(s, pc::Uart::DecodeLineFormat(12, 0x03));
    EXPECT_EQ(FrameText(FrameOf(s)), "9600 8n1");
  }
}

}  // namespace
}  // namespace korvalin::host
