// Received breaks and errors as a marking device hands them over (\377 \0 X), decoded back into the
// bytes that came off the line and the conditions they came with.
#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "linux/lines/line_log.h"
#include "linux/lines/mapped_line.h"
#include "linux/lines/marked_input.h"
#include "linux/lines/stream_line.h"
#include "lines_support.h"

namespace korvalin::host {
namespace {

struct Decoded {
  std::string bytes;
  std::string marked;  // 'm' under each marked byte, '.' under the others
  bool operator==(const Decoded&) const = default;
};

void PrintTo(const Decoded& d, std::ostream* out) {
  *out << testing::PrintToString(d.bytes) << " / " << d.marked;
}

Decoded DecodeInReads(MarkedInputDecoder& decoder, const std::vector<std::string>& reads) {
  Decoded out;
  for (const std::string& read : reads) {
    decoder.Decode(reinterpret_cast<const uint8_t*>(read.data()), read.size(), [&](uint8_t byte, bool marked) {
      out.bytes += static_cast<char>(byte);
      out.marked += marked ? 'm' : '.';
    });
  }
  return out;
}

std::string Bytes(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) s += static_cast<char>(v);
  return s;
}

TEST(MarkedInput, DecodesTheKernelsMarks) {
  struct Case {
    std::string in;
    Decoded out;
    size_t held;
  };
  const Case cases[] = {
      {"AB", {"AB", ".."}, 0},
      {Bytes({0xFF, 0xFF}), {Bytes({0xFF}), "."}, 0},
      {Bytes({0xFF, 0x00, 0x00}), {Bytes({0x00}), "m"}, 0},  // a break
      {Bytes({0xFF, 0x00, 'A'}), {"A", "m"}, 0},           // A with an error
      {Bytes({0xFF, 0x00, 0xFF}), {Bytes({0xFF}), "m"}, 0},  // 0xFF with an error is not doubled
      {Bytes({0xFF, 'A'}), {Bytes({0xFF, 'A'}), ".."}, 0},   // a 0xFF from before the marking
      {Bytes({'A', 0xFF, 0xFF, 0xFF, 0x00, 0x00, 'B', 0x00}), {Bytes({'A', 0xFF, 0x00, 'B', 0x00}), "..m.."}, 0},
      {Bytes({'A', 0xFF}), {"A", "."}, 1},
      {Bytes({0xFF, 0x00}), {"", ""}, 2},
  };
  for (const Case& c : cases) {
    MarkedInputDecoder decoder;
    EXPECT_EQ(DecodeInReads(decoder, {c.in}), c.out) << testing::PrintToString(c.in);
    EXPECT_EQ(decoder.Held(), c.held) << testing::PrintToString(c.in);
  }
}

// However the reads cut the marks, the characters are the same.
TEST(MarkedInput, AMarkSplitAcrossReadsIsTheSame) {
  const std::string in = Bytes({'a', 0xFF, 0x00, 0x00, 0xFF, 0xFF, 'b', 0xFF, 0x00, 'c', 0xFF, 'd', 0xFF, 0x00, 0xFF});
  MarkedInputDecoder whole;
  const Decoded expected = DecodeInReads(whole, {in});
  for (size_t first = 0; first <= in.size(); ++first) {
    for (size_t second = first; second <= in.size(); ++second) {
      MarkedInputDecoder decoder;
      EXPECT_EQ(DecodeInReads(decoder, {in.substr(0, first), in.substr(first, second - first), in.substr(second)}),
                expected)
          << "reads cut at " << first << " and " << second;
    }
  }
  MarkedInputDecoder reset;
  DecodeInReads(reset, {Bytes({0xFF, 0x00})});
  reset.Reset();
  EXPECT_EQ(DecodeInReads(reset, {"A"}), (Decoded{"A", "."})) << "a new descriptor starts afresh";
}

TEST(MarkedInput, TheDevicesCountsTellWhatAMarkStandsFor) {
  constexpr pc::LineConditions kBreak{.breakReceived = true};
  constexpr pc::LineConditions kFraming{.framingError = true};
  constexpr pc::LineConditions kParity{.parityError = true};
  struct Case {
    uint8_t byte;
    pc::Parity parity;
    bool counted;  // the device keeps counts
    ReceiveErrorCounts unmatched;
    pc::LineConditions expected;
    ReceiveErrorCounts after;
  };
  const Case cases[] = {
      // Nothing to go by: what is more likely.
      {0x00, pc::Parity::None, false, {}, kBreak, {}},
      {0x00, pc::Parity::Even, true, {}, kBreak, {}},
      {'A', pc::Parity::None, false, {}, kFraming, {}},
      {'A', pc::Parity::Even, false, {}, kParity, {}},
      {'A', pc::Parity::Mark, true, {}, kParity, {}},
      // The counts say.
      {0x00, pc::Parity::None, true, {1, 0, 0}, kBreak, {0, 0, 0}},
      {0x00, pc::Parity::Even, true, {0, 0, 1}, kParity, {0, 0, 0}},
      {0x00, pc::Parity::None, true, {0, 2, 0}, kFraming, {0, 1, 0}},
      {'A', pc::Parity::Even, true, {0, 1, 0}, kFraming, {0, 0, 0}},
      {'A', pc::Parity::None, true, {0, 0, 1}, kParity, {0, 0, 0}},
      {'A', pc::Parity::Odd, true, {0, 1, 1}, kParity, {0, 1, 0}},
      {'A', pc::Parity::None, true, {1, 0, 0}, kFraming, {1, 0, 0}},  // a break is never an A
  };
  for (const Case& c : cases) {
    ReceiveErrorCounts unmatched = c.unmatched;
    EXPECT_EQ(ClassifyMark(c.byte, c.parity, c.counted ? &unmatched : nullptr), c.expected)
        << "byte " << int{c.byte} << ", parity " << int(c.parity) << ", counted " << c.counted;
    EXPECT_EQ(unmatched, c.after) << "byte " << int{c.byte};
  }
}

// A line on a pipe that marks its input as a device does: the test writes what the kernel would hand
// over.
class MarkedPipeLine final : public StreamLine {
 public:
  explicit MarkedPipeLine(int readFd) : StreamLine(1'000'000) {
    fd_ = readFd;
    DecodeReads();
    MarkUp();
  }
  ~MarkedPipeLine() override { close(fd_); }

 private:
  bool TryTakeUp(pc::MachineTime now) override {
    (void)now;
    return false;
  }
};

struct Pipe {
  Pipe() {
    if (pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0) fds[0] = fds[1] = -1;
  }
  ~Pipe() {
    if (fds[1] >= 0) close(fds[1]);
  }
  int fds[2];
};

// Through the log's tap and a mapping, as the card sees the line: every character with its
// conditions, the log with the bytes as they came off the line (no marks), the mapping applied.
TEST(MarkedInput, ALineDeliversCharactersWithTheirConditionsLogsAndMapsThem) {
  Pipe pipe;
  ASSERT_GE(pipe.fds[0], 0);
  test::ScratchDir dir;
  std::string got, error;
  std::vector<pc::LineConditions> conditions;
  {
    LineLog log;
    ASSERT_TRUE(log.Open(dir.File("raw.log"), LogFormat{}, "pipe", error)) << error;
    auto marked = std::make_unique<MarkedPipeLine>(pipe.fds[0]);
    auto logged = std::make_unique<LoggedLine>(std::move(marked), log);
    ByteMap received, sent;
    ASSERT_TRUE(ParseByteMap("lfcrlf", received, error)) << error;
    MappedLine line(std::move(logged), received, sent);
    test::LineService service(line);
    // Reads cut through the marks.
    for (const std::string& piece : {Bytes({'A', 0xFF}), Bytes({0x00, 0x00, 'B', 0xFF}),
                                     Bytes({0xFF, 0xFF, 0x00, '\n', 0xFF, 0x00})}) {
      ASSERT_TRUE(test::WriteAll(pipe.fds[1], piece));
      service.Once(0);
    }
    test::TakingReceiver taken;
    line.Deliver(taken);
    got = taken.bytes;
    conditions = taken.conditions;
  }
  EXPECT_EQ(got, Bytes({'A', 0x00, 'B', 0xFF, '\r', '\n'}));
  const pc::LineConditions none;
  EXPECT_EQ(conditions, (std::vector<pc::LineConditions>{none, {.breakReceived = true}, none, none,
                                                        {.framingError = true}, none}))
      << "the error stays with the first byte of the mapped form";
  std::ifstream in(dir.File("raw.log"), std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), Bytes({'A', 0x00, 'B', 0xFF, '\n'})) << "the log has the line's bytes, before the map";
}

// A read that fills the line to its bound ends in a lone \377; the next read shows it stood for
// itself: both characters still fit, and nothing is lost.
TEST(MarkedInput, ALoneMarkByteAtTheLinesBoundStillFits) {
  Pipe pipe;
  ASSERT_GE(pipe.fds[0], 0);
  MarkedPipeLine line(pipe.fds[0]);
  test::LineService service(line);
  const size_t capacity = StreamLine::kReceiveCapacity;
  const std::string fill(capacity - 1, 'x');
  ASSERT_TRUE(test::WriteAll(pipe.fds[1], fill + Bytes({0xFF})));
  service.Once(0);
  EXPECT_EQ(line.ReceivedWaiting(), capacity - 1);
  ASSERT_TRUE(test::WriteAll(pipe.fds[1], "Ayz"));
  service.Once(0);
  EXPECT_EQ(line.ReceivedWaiting(), capacity + 1);
  EXPECT_EQ(line.WaitDescriptor(), -1) << "a full line is not waited on";
  std::string got = service.Take();
  ASSERT_TRUE(service.Until([&] {
    got += service.Take();
    return got.size() >= capacity + 3;
  }));
  EXPECT_EQ(got, fill + Bytes({0xFF}) + "Ayz");
}

}  // namespace
}  // namespace korvalin::host
