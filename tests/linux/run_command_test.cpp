// A command run with the line: the line is its standard input and output, how it ended comes back
// in words, and the line's descriptor is left as Korvalin had it.
#include "linux/run_command.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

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

}  // namespace
}  // namespace korvalin::host
