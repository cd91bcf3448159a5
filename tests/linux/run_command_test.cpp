// A command run with the line: the line is its standard input and output, how it ended comes back
// in words, and the line's descriptor is left as Korvalin had it.
#include "linux/run_command.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <string>
#include <thread>

namespace korvalin::host {
namespace {

struct LinePair : testing::Test {
  void SetUp() override {
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    line = fds[0];
    peer = fds[1];
    ASSERT_EQ(fcntl(line, F_SETFL, fcntl(line, F_GETFL) | O_NONBLOCK), 0);
  }
  void TearDown() override {
    close(fds[0]);
    close(fds[1]);
  }
  std::string FromLine() {
    std::string got;
    char buffer[256];
    ssize_t n;
    while ((n = read(peer, buffer, sizeof buffer)) > 0) got.append(buffer, static_cast<size_t>(n));
    return got;
  }

  int fds[2] = {-1, -1};
  int line = -1;
  int peer = -1;
};

TEST_F(LinePair, TheLineIsTheCommandsInputAndOutput) {
  ASSERT_EQ(write(peer, "abc\n", 4), 4);
  std::string error;
  EXPECT_EQ(RunWithLine("read x; echo \"got:$x\"; exit 4", line, error), "exit status 4") << error;
  ASSERT_EQ(fcntl(peer, F_SETFL, O_NONBLOCK), 0);
  EXPECT_EQ(FromLine(), "got:abc\n");
  EXPECT_NE(fcntl(line, F_GETFL) & O_NONBLOCK, 0) << "the line is Korvalin's again, as it was";
}

TEST_F(LinePair, ACommandEndedByASignalOrNotFoundIsSaidSo) {
  std::string error;
  EXPECT_EQ(RunWithLine("kill -TERM $$", line, error), "killed by signal 15");
  EXPECT_EQ(RunWithLine("no-such-command-here 2>/dev/null", line, error), "exit status 127");
}

// A serial device is set to return at once from a read with nothing there; the command must wait
// for its bytes instead (an end of input read too soon ends a transfer), and the setting comes back.
TEST(RunWithLineOnADevice, TheCommandWaitsForBytesThatComeLater) {
  int master = -1;
  int slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  struct termios raw;
  ASSERT_EQ(tcgetattr(slave, &raw), 0);
  cfmakeraw(&raw);
  raw.c_cc[VMIN] = 0;
  raw.c_cc[VTIME] = 0;
  ASSERT_EQ(tcsetattr(slave, TCSANOW, &raw), 0);
  ASSERT_EQ(fcntl(slave, F_SETFL, fcntl(slave, F_GETFL) | O_NONBLOCK), 0);
  // The far side answers only once the command has said it is ready.
  std::string heard;
  std::thread far([&] {
    char buffer[64];
    while (heard.find("ready\n") == std::string::npos) {
      const ssize_t n = read(master, buffer, sizeof buffer);
      if (n <= 0) return;
      heard.append(buffer, static_cast<size_t>(n));
    }
    EXPECT_EQ(write(master, "abc\n", 4), 4);
    auto answered = [&heard] {  // a line from the command after its "got:", whatever it got
      const size_t got = heard.find("got:");
      return got != std::string::npos && heard.find('\n', got) != std::string::npos;
    };
    while (!answered()) {
      const ssize_t n = read(master, buffer, sizeof buffer);
      if (n <= 0) return;
      heard.append(buffer, static_cast<size_t>(n));
    }
  });
  std::string error;
  EXPECT_EQ(RunWithLine("printf 'ready\\n'; read x; printf 'got:%s\\n' \"$x\"", slave, error), "exit status 0");
  far.join();
  EXPECT_EQ(heard, "ready\ngot:abc\n");
  struct termios after;
  ASSERT_EQ(tcgetattr(slave, &after), 0);
  EXPECT_EQ(after.c_cc[VMIN], 0);
  close(master);
  close(slave);
}

}  // namespace
}  // namespace korvalin::host
