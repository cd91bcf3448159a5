// The host's features around the line: CR/LF mapping, the log's formats and records, the log file
// written as it goes, stopped by a full disk and never waiting for a reader that stops, UUCP lock
// files, and the window title and the timer that keeps it.
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <utime.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lines/null_line.h"
#include "linux/lines/line_log.h"
#include "linux/lines/mapped_line.h"
#include "linux/lines/pty_line.h"
#include "linux/lines/uucp_lock.h"
#include "lines_support.h"
#include "linux/log_file.h"
#include "linux/monotonic_clock.h"
#include "lines/loopback_line.h"
#include "linux/window_title.h"
#include "support/machine_times.h"
#include "support/test_line.h"

namespace korvalin::host {
namespace {

using test::ScratchDir;

constexpr uint64_t kHangNs = 10'000'000'000;  // only a hang takes this long

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void WriteFile(const std::string& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

// ---------------------------------------------------------------- mapping

std::string MapAll(const ByteMap& map, std::string_view in) {
  std::string out;
  for (char c : in) {
    const ByteMap::Out& o = map[static_cast<uint8_t>(c)];
    for (int i = 0; i < o.count; ++i) out += static_cast<char>(o.bytes[i]);
  }
  return out;
}

struct MapCase {
  const char* list;
  const char* in;
  const char* out;
};

TEST(ByteMaps, ChangeOnlyTheBytesTheirNamesSay) {
  const std::string every = [] {
    std::string s;
    for (int i = 0; i < 256; ++i) s += static_cast<char>(i);
    return s;
  }();
  const MapCase cases[] = {
      {"", "a\r\n\b\x7f", "a\r\n\b\x7f"},
      {"crlf", "a\rb\n", "a\nb\n"},
      {"crcrlf", "a\rb\n", "a\r\nb\n"},
      {"igncr", "a\r\nb\r", "a\nb"},
      {"lfcr", "a\nb\r", "a\rb\r"},
      {"lfcrlf", "a\nb\r", "a\r\nb\r"},
      {"ignlf", "a\r\nb\n", "a\rb"},
      {"bsdel,delbs", "\b\x7f", "\x7f\b"},
      {"igncr,lfcrlf", "a\r\n", "a\r\n"},  // a CR LF peer stays CR LF
      {"lfcr,,crlf", "\r\n", "\n\r"},      // each byte once, never a second time
  };
  for (const MapCase& c : cases) {
    ByteMap map;
    std::string error;
    ASSERT_TRUE(ParseByteMap(c.list, map, error)) << c.list << ": " << error;
    EXPECT_EQ(MapAll(map, c.in), c.out) << c.list;
    // Every byte the names do not mention passes unchanged.
    for (int i = 0; i < 256; ++i) {
      if (i == '\r' || i == '\n' || i == '\b' || i == 0x7f) continue;
      EXPECT_EQ(MapAll(map, every.substr(i, 1)), every.substr(i, 1)) << c.list << " byte " << i;
    }
  }
}

TEST(ByteMaps, RefuseUnknownNamesHexFormsAndConflicts) {
  const std::pair<const char*, const char*> cases[] = {
      {"crnl", "unknown map 'crnl'"},
      {"lfcrlf,ignlf", "lfcrlf and ignlf both change the same byte"},
      {"crlf,crcrlf", "crlf and crcrlf"},
      {"spchex", "every byte already shows as its glyph"},
      {"LFCRLF", "unknown map"},
  };
  for (const auto& [list, mentions] : cases) {
    ByteMap map;
    std::string error;
    EXPECT_FALSE(ParseByteMap(list, map, error)) << list;
    EXPECT_NE(error.find(mentions), std::string::npos) << list << ": " << error;
    EXPECT_EQ(error.find('\n'), std::string::npos);
  }
}

std::unique_ptr<MappedLine> Mapped(test::TestLine*& inner, const char* received, const char* sent) {
  ByteMap in, out;
  std::string error;
  EXPECT_TRUE(ParseByteMap(received, in, error));
  EXPECT_TRUE(ParseByteMap(sent, out, error));
  auto line = std::make_unique<test::TestLine>();
  inner = line.get();
  return std::make_unique<MappedLine>(std::move(line), in, out);
}

TEST(MappedLines, HandTheCardTheMappedBytesAtTheTimeTheirByteArrived) {
  test::TestLine* inner = nullptr;
  auto line = Mapped(inner, "lfcrlf,igncr", "");
  inner->Queue("a\n", 100);
  inner->Queue("\rb", 900);
  pc::MachineTime since;
  ASSERT_TRUE(line->NextReceived(since));
  EXPECT_EQ(since.ns, 100u);
  EXPECT_EQ(inner->Waiting(), 4u) << "a look takes nothing";
  // One byte of the line at a time: the line holds the rest, and the part of a mapped form the
  // receiver cannot take yet waits in front of them.
  test::TakingReceiver first(2);
  line->Deliver(first);
  EXPECT_EQ(first.bytes, "a\r");
  EXPECT_EQ(inner->Waiting(), 2u);
  ASSERT_TRUE(line->NextReceived(since));
  EXPECT_EQ(since.ns, 100u) << "the LF of the mapped LF comes next";
  test::TakingReceiver rest;
  line->Deliver(rest);
  EXPECT_EQ(rest.bytes, "\nb");
  EXPECT_EQ(first.stamps, (std::vector<uint64_t>{100, 100}));
  EXPECT_EQ(rest.stamps, (std::vector<uint64_t>{100, 900}));
  EXPECT_EQ(inner->Waiting(), 0u);
  EXPECT_FALSE(line->NextReceived(since));
}

TEST(MappedLines, SendTheMappedBytesInTheSlotOfTheOriginal) {
  test::TestLine* inner = nullptr;
  auto line = Mapped(inner, "", "crcrlf,delbs");
  line->Transmit('\r', AtNs(10), AtNs(20));
  line->Transmit(0x7f, AtNs(20), AtNs(30));
  line->Transmit('x', AtNs(30), AtNs(40));
  const std::vector<test::TestLine::Sent> expected = {
      {'\r', 10, 20}, {'\n', 10, 20}, {'\b', 20, 30}, {'x', 30, 40}};
  EXPECT_EQ(inner->sent, expected);
}

// ---------------------------------------------------------------- the log's formats

TEST(LogFormats, ParseFormAndClock) {
  struct Case {
    const char* text;
    bool ok;
    LogFormat::Form form;
    bool elapsed;
  };
  const Case cases[] = {
      {"raw", true, LogFormat::Raw, false},          {"text", true, LogFormat::Text, false},
      {"hex", true, LogFormat::Hex, false},          {"text,wall", true, LogFormat::Text, false},
      {"hex,elapsed", true, LogFormat::Hex, true},   {"raw,elapsed", false, LogFormat::Raw, false},
      {"text,", false, LogFormat::Raw, false},       {"Text", false, LogFormat::Raw, false},
      {"text,elapsed,x", false, LogFormat::Raw, false}, {"", false, LogFormat::Raw, false},
  };
  for (const Case& c : cases) {
    LogFormat format;
    std::string error;
    ASSERT_EQ(ParseLogFormat(c.text, format, error), c.ok) << c.text;
    if (!c.ok) {
      EXPECT_NE(error.find("--log-format"), std::string::npos) << error;
      continue;
    }
    EXPECT_EQ(format.form, c.form) << c.text;
    EXPECT_EQ(format.elapsed, c.elapsed) << c.text;
  }
}

TEST(LogFormats, TextEscapesEverythingThatIsNotPlainAscii) {
  std::string out;
  for (char c : std::string("A ~\\\r\n\t\x00\x1b\x7f\x80\xff", 12)) AppendTextByte(static_cast<uint8_t>(c), out);
  EXPECT_EQ(out, "A ~\\\\\\r\\n\\t\\x00\\x1b\\x7f\\x80\\xff");
  out.clear();
  AppendHexByte(0x0a, true, out);
  AppendHexByte(0xff, false, out);
  EXPECT_EQ(out, "0a ff");
}

TEST(LogFormats, StampsHaveMilliseconds) {
  EXPECT_EQ(ElapsedStamp(0), "+0.000");
  EXPECT_EQ(ElapsedStamp(12'345'678'901ull), "+12.345");
  const char* saved = getenv("TZ");
  const std::string savedTz = saved != nullptr ? saved : "";
  setenv("TZ", "UTC", 1);
  tzset();
  EXPECT_EQ(WallStamp(1'781'395'801'123'456'789ll), "2026-06-14 00:10:01.123");
  EXPECT_EQ(WallStamp(0), "1970-01-01 00:00:00.000");
  if (saved != nullptr) setenv("TZ", savedTz.c_str(), 1); else unsetenv("TZ");
  tzset();
}

// The records of a readable log with their stamps cut off.
std::vector<std::string> Records(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    const size_t space = line.find(' ');
    out.push_back(space == std::string::npos ? line : line.substr(space + 1));
  }
  return out;
}

TEST(LineLogs, EndChunksAtTurnsPausesLineEndsAndLength) {
  ScratchDir dir;
  LineLog log;
  std::string error;
  ASSERT_TRUE(log.Open(dir.File("t.log"), LogFormat{LogFormat::Text, true}, "/dev/x\x1b", error)) << error;
  uint64_t t = 1'000'000'000;
  const auto received = [&](std::string_view s, uint64_t step = 1'000'000) {
    for (char c : s) log.Received(static_cast<uint8_t>(c), AtNs(t += step));
  };
  received("ok\r\nmore");                  // a line feed ends a chunk
  log.Sent('A', AtNs(t += 1'000'000));         // so does a turn
  log.Sent('T', AtNs(t += LineLog::kPauseNs));  // and a pause
  received(std::string(LineLog::kTextChunk + 1, 'z'));  // and the length
  log.Tick(AtNs(t + LineLog::kPauseNs));       // a pause ends the last chunk without a new byte
  const std::vector<std::string> expected = {
      "-- log of /dev/x\\x1b", "RX ok\\r\\n", "RX more", "TX A", "TX T",
      "RX " + std::string(LineLog::kTextChunk, 'z'), "RX z"};
  log.File().Flush();
  ASSERT_TRUE(log.File().WaitWritten(kHangNs));
  const std::string text = ReadFile(dir.File("t.log"));
  EXPECT_EQ(Records(text), expected) << text;
  EXPECT_EQ(text.back(), '\n');
}

TEST(LineLogs, HexRecordsAndRawReceivedBytes) {
  ScratchDir dir;
  std::string error;
  {
    LineLog hex;
    ASSERT_TRUE(hex.Open(dir.File("hex.log"), LogFormat{LogFormat::Hex, true}, "l", error));
    for (int i = 0; i < 17; ++i) hex.Received(static_cast<uint8_t>(i), AtNs(1));
    hex.Sent(0xff, AtNs(2));
    LineLog raw;
    ASSERT_TRUE(raw.Open(dir.File("raw.log"), LogFormat{}, "l", error));
    for (char c : std::string("a\r\n\0b", 5)) raw.Received(static_cast<uint8_t>(c), AtNs(1));
    raw.Sent('x', AtNs(2));  // raw holds what was received, nothing else
  }  // closing writes everything out and ends the open record
  EXPECT_EQ(Records(ReadFile(dir.File("hex.log"))),
            (std::vector<std::string>{"-- log of l", "RX 00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f",
                                      "RX 10", "TX ff"}));
  EXPECT_EQ(ReadFile(dir.File("raw.log")), std::string("a\r\n\0b", 5));
}

// The log has a received byte once the card has taken it, and not before.
TEST(LineLogs, ReceivedBytesAreLoggedAsTheCardTakesThem) {
  ScratchDir dir;
  std::string error;
  LineLog log;
  ASSERT_TRUE(log.Open(dir.File("raw.log"), LogFormat{}, "l", error)) << error;
  auto inner = std::make_unique<test::TestLine>();
  test::TestLine& wire = *inner;
  LoggedLine line(std::move(inner), log);
  wire.Queue("abc", 100);
  pc::MachineTime since;
  ASSERT_TRUE(line.NextReceived(since));
  test::TakingReceiver two(2);
  line.Deliver(two);
  log.File().Flush();
  ASSERT_TRUE(log.File().WaitWritten(kHangNs));
  EXPECT_EQ(ReadFile(dir.File("raw.log")), "ab");
  test::TakingReceiver rest;
  line.Deliver(rest);
  log.File().Flush();
  ASSERT_TRUE(log.File().WaitWritten(kHangNs));
  EXPECT_EQ(ReadFile(dir.File("raw.log")), "abc");
  EXPECT_EQ(two.bytes + rest.bytes, "abc");
}

TEST(LineLogs, WallClockStampsInFront) {
  ScratchDir dir;
  LineLog log;
  std::string error;
  ASSERT_TRUE(log.Open(dir.File("w.log"), LogFormat{LogFormat::Text, false}, "l", error));
  log.Received('q', AtNs(5));
  log.File().Flush();
  ASSERT_TRUE(log.File().WaitWritten(kHangNs));
  const std::string text = ReadFile(dir.File("w.log"));
  ASSERT_GE(text.size(), 24u + 15u) << text;
  EXPECT_EQ(text.substr(4, 1) + text.substr(7, 1) + text.substr(10, 1) + text.substr(13, 1) + text.substr(19, 1), "-- :.")
      << text;
  EXPECT_NE(text.find(" RX q"), std::string::npos) << text;
}

// ---------------------------------------------------------------- the log file

TEST(LogFiles, AppendAndWriteOutOnceDue) {
  ScratchDir dir;
  WriteFile(dir.File("a.log"), "old\n");
  pc::LogFile file;
  std::string error;
  ASSERT_TRUE(file.Open(dir.File("a.log"), error)) << error;
  file.Append("one ", "two\n");
  EXPECT_EQ(ReadFile(dir.File("a.log")), "old\n");  // buffered
  const pc::HostTime due = file.FlushDue();
  ASSERT_NE(due, pc::kHostNever);
  file.FlushIfDue(due - 1);
  ASSERT_TRUE(file.WaitWritten(kHangNs));
  EXPECT_EQ(ReadFile(dir.File("a.log")), "old\n");
  file.FlushIfDue(due);
  ASSERT_TRUE(file.WaitWritten(kHangNs));
  EXPECT_EQ(ReadFile(dir.File("a.log")), "old\none two\n");
  EXPECT_EQ(file.FlushDue(), pc::kHostNever);
  // More than the buffer holds goes out whole and in order.
  const std::string big(pc::LogFile::kCapacity + 10, 'x');
  file.Append("<");
  file.Append(big);
  file.Append(">");
  file.Close();
  EXPECT_EQ(ReadFile(dir.File("a.log")), "old\none two\n<" + big + ">");
}

TEST(LogFiles, WrittenOutFromTheSignalPathWithTheOpenRecordEnded) {
  ScratchDir dir;
  pc::LogFile file;
  std::string error;
  ASSERT_TRUE(file.Open(dir.File("s.log"), error));
  file.Append("complete\n");
  file.Append("half");
  file.SetLineOpen(true);
  pc::EndLogFilesNow();
  EXPECT_EQ(ReadFile(dir.File("s.log")), "complete\nhalf\n");
  file.Close();  // nothing written twice
  EXPECT_EQ(ReadFile(dir.File("s.log")), "complete\nhalf\n");
}

TEST(LogFiles, AFullDiskStopsTheLogAndSaysWhy) {
  pc::LogFile file;
  std::string error;
  ASSERT_TRUE(file.Open("/dev/full", error)) << error;
  file.Append("data\n");
  EXPECT_FALSE(file.Failed());
  file.Flush();
  EXPECT_FALSE(file.WaitWritten(kHangNs));
  EXPECT_TRUE(file.Failed());
  EXPECT_EQ(file.Failure(), "No space left on device");
  file.Append("more\n");  // ignored from now on
  EXPECT_EQ(file.FlushDue(), pc::kHostNever);
}

TEST(LogFiles, ThatCannotBeOpenedSayWhy) {
  ScratchDir dir;
  pc::LogFile file;
  std::string error;
  EXPECT_FALSE(file.Open(dir.File("no/such/dir/x.log"), error));
  EXPECT_EQ(error, "No such file or directory");
  EXPECT_FALSE(file.IsOpen());
}

// ---------------------------------------------------------------- a log whose reader stops

// The read end of a FIFO of its own: it takes nothing until the test reads.
class StalledReader {
 public:
  StalledReader() {
    if (mkfifo(path_.c_str(), 0600) == 0) fd_ = open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  }
  ~StalledReader() {
    if (fd_ >= 0) close(fd_);
  }
  StalledReader(const StalledReader&) = delete;
  StalledReader& operator=(const StalledReader&) = delete;

  bool Ok() const { return fd_ >= 0; }
  const std::string& Path() const { return path_; }
  size_t Capacity() const { return static_cast<size_t>(fcntl(fd_, F_GETPIPE_SZ)); }

  // What is in the pipe now.
  std::string Take() {
    std::string out;
    char buffer[65536];
    ssize_t n;
    while ((n = read(fd_, buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<size_t>(n));
    return out;
  }
  // All that file handed to its writer, once the writer has written it.
  std::string TakeAll(const pc::LogFile& file) {
    std::string out;
    const uint64_t deadline = pc::MonotonicNow().ns + kHangNs;
    for (;;) {
      const bool written = file.WaitWritten(0);
      out += Take();
      if (written) return out;
      if (pc::MonotonicNow().ns > deadline) {
        ADD_FAILURE() << "the writer never wrote it all";
        return out;
      }
      struct pollfd ready = {fd_, POLLIN, 0};
      poll(&ready, 1, 10);
    }
  }

 private:
  ScratchDir dir_;
  std::string path_ = dir_.File("fifo");
  int fd_ = -1;
};

// A log file on a FIFO whose reader takes nothing until the test reads.
struct StalledLog {
  bool Open() {
    std::string error;
    return reader.Ok() && file.Open(reader.Path(), error);
  }

  StalledReader reader;
  pc::LogFile file;
};

// Sixteen bytes each, "record 00000042\n".
std::string Record(int n) {
  char text[32];
  std::snprintf(text, sizeof text, "record %08d\n", n);
  return text;
}

// Where two long texts part, or "" when they are the same.
std::string Parting(const std::string& got, const std::string& want) {
  if (got == want) return "";
  const size_t at = static_cast<size_t>(std::mismatch(got.begin(), got.end(), want.begin(), want.end()).first - got.begin());
  return "they part at byte " + std::to_string(at) + " of " + std::to_string(got.size()) + " (wanted " +
         std::to_string(want.size()) + "): got '" + got.substr(at, 60) + "', wanted '" + want.substr(at, 60) + "'";
}

TEST(LogReaders, ThatStopCostWholeRecordsToldOfInANoteOnceTheyCatchUp) {
  StalledLog log;
  ASSERT_TRUE(log.Open());
  StalledReader& reader = log.reader;
  pc::LogFile& file = log.file;
  file.SetStamp([n = 0]() mutable { return "S" + std::to_string(++n); });
  // Nothing is read: the backlog fills, then records are refused, whole and without waiting.
  std::string accepted;
  const size_t most = pc::LogFile::kBacklog + reader.Capacity();
  int n = 0;
  for (; file.Append(Record(n)); ++n) {
    accepted += Record(n);
    ASSERT_LE(accepted.size(), most) << "nothing refused";
  }
  EXPECT_TRUE(file.Behind());
  for (int k = 1; k < 10; ++k) EXPECT_FALSE(file.Append(Record(n + k)));
  EXPECT_EQ(file.Dropped(), 10u * 16);
  EXPECT_NE(file.FlushDue(), pc::kHostNever) << "nobody looks whether the reader came back";
  // The reader comes back for all of it; the next look puts the note in.
  std::string got = reader.TakeAll(file);
  file.FlushIfDue(file.FlushDue());
  EXPECT_FALSE(file.Behind());
  EXPECT_TRUE(file.Append(Record(n + 10)));
  file.Flush();
  got += reader.TakeAll(file);
  EXPECT_EQ(Parting(got, accepted + "S2 -- 160 bytes dropped since S1: the reader fell behind\n" + Record(n + 10)), "");
}

TEST(LogReaders, ThatStopGetWhatFitsAtTheEndAndALastLineCountingTheRest) {
  struct Case {
    const char* name;
    bool signalPath;  // EndLogFilesNow, or Close
    bool overfill;    // more than the backlog holds: records dropped too
    bool pieces;      // first pieces that leave the pipe's pages part filled, written one by one
  };
  const Case cases[] = {{"closed", false, false, false},
                        {"ended by a signal, records dropped", true, true, false},
                        {"closed after odd pieces", false, false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StalledLog log;
    ASSERT_TRUE(log.Open());
    StalledReader& reader = log.reader;
    pc::LogFile& file = log.file;
    const size_t total = c.overfill ? pc::LogFile::kBacklog + reader.Capacity() + 4096 : 256 * 1024;
    std::string accepted;
    uint64_t dropped = 0;
    int n = 0;
    constexpr size_t kPiece = 19 * 16;
    while (c.pieces && accepted.size() + kPiece <= reader.Capacity() - pc::LogFile::kLastLineRoom) {
      for (const int end = n + 19; n < end; ++n) {
        ASSERT_TRUE(file.Append(Record(n)));
        accepted += Record(n);
      }
      file.Flush();
      ASSERT_TRUE(file.WaitWritten(kHangNs));
    }
    for (; accepted.size() + dropped < total; ++n) {
      if (file.Append(Record(n))) {
        accepted += Record(n);
      } else {
        dropped += 16;
      }
    }
    EXPECT_EQ(dropped != 0, c.overfill);
    if (c.signalPath) {
      pc::EndLogFilesNow();
    } else {
      file.Close();
    }
    const std::string got = reader.Take();
    // The pipe is filled but for the room the last line takes.
    const size_t written = reader.Capacity() - pc::LogFile::kLastLineRoom;
    ASSERT_GT(got.size(), written);
    EXPECT_EQ(Parting(got.substr(0, written), accepted.substr(0, written)), "");
    EXPECT_EQ(got.substr(written), std::string(accepted[written - 1] == '\n' ? "" : "\n") + "-- " +
                                       std::to_string(accepted.size() - written + dropped) +
                                       " bytes not written: the reader was behind when korvalin ended\n");
    file.Close();  // nothing more, nothing twice
    EXPECT_EQ(reader.Take(), "");
  }
}

TEST(LogReaders, ThatStopLeaveALineLogOfWholeStampedRecords) {
  StalledReader reader;
  ASSERT_TRUE(reader.Ok());
  LineLog log;
  std::string error;
  ASSERT_TRUE(log.Open(reader.Path(), LogFormat{LogFormat::Text, true}, "l", error)) << error;
  uint64_t t = 0;
  // One long chunk after another, until the reader is behind and a chunk is cut.
  const size_t most = pc::LogFile::kBacklog + reader.Capacity();
  for (size_t bytes = 0; !log.File().Behind(); ++bytes) {
    log.Received(static_cast<uint8_t>('a' + bytes % 26), AtNs(++t));
    ASSERT_LE(bytes, most) << "nothing refused";
  }
  log.Received('z', AtNs(++t));  // dropped too
  std::string text = reader.TakeAll(log.File());
  log.Received('x', AtNs(++t));  // the note, then a record of its own
  log.Received('y', AtNs(++t));
  log.File().Close();
  text += reader.Take();
  const std::regex stamp(R"(\+\d+\.\d{3})");
  const std::regex note(R"(-- \d+ bytes dropped since \+\d+\.\d{3}: the reader fell behind)");
  std::istringstream lines(text);
  int notes = 0;
  std::string line, last;
  while (std::getline(lines, line)) {
    const size_t space = line.find(' ');
    const std::string rest = space == std::string::npos ? "" : line.substr(space + 1);
    const bool received = rest.size() > 3 && rest.size() <= 3 + LineLog::kTextChunk && rest.rfind("RX ", 0) == 0 &&
                          std::all_of(rest.begin() + 3, rest.end(), [](char c) { return c >= 'a' && c <= 'z'; });
    const bool noted = !received && std::regex_match(rest, note);
    EXPECT_TRUE((received || noted || rest == "-- log of l") && std::regex_match(line.substr(0, space), stamp))
        << "not a record: '" << line << "'";
    notes += noted ? 1 : 0;
    last = line;
  }
  EXPECT_EQ(notes, 1);
  EXPECT_EQ(last.substr(last.find(' ')), " RX xy");
  EXPECT_EQ(text.back(), '\n');
}

// ---------------------------------------------------------------- UUCP lock files

TEST(UucpLocks, NameTheDeviceUnderDevWithSlashesTurnedIntoUnderscores) {
  test::PtyPair pty;
  ASSERT_TRUE(pty.Ok());
  const std::string number = pty.SlavePath().substr(std::string("/dev/pts/").size());
  EXPECT_EQ(LockFileName(pty.SlavePath()), "LCK..pts_" + number);
  ScratchDir dir;
  ASSERT_EQ(symlink(pty.SlavePath().c_str(), dir.File("link").c_str()), 0);
  EXPECT_EQ(LockFileName(dir.File("link")), "LCK..pts_" + number);  // one device, one name
  EXPECT_EQ(LockFileName("/dev/null"), "LCK..null");
  EXPECT_EQ(LockFileName(dir.File("missing")), "");
}

TEST(UucpLocks, ParseTheProcessIdOfEachForm) {
  const std::pair<std::string, pid_t> cases[] = {
      {"      1234\n", 1234}, {"1234\n", 1234}, {"  42  \n", 42}, {"7", 7},
      {std::string("\xd2\x04\x00\x00", 4), 1234},  // binary, as older programs wrote it
      {"", -1}, {"\n", -1}, {"abc\n", -1}, {"12 34\n", -1}, {"0\n", -1}, {"99999999999\n", -1},
  };
  for (const auto& [content, pid] : cases) {
    EXPECT_EQ(ParseLockPid(content), pid) << content;
  }
}

pid_t DeadProcess() {
  const pid_t child = fork();
  if (child == 0) _exit(0);
  waitpid(child, nullptr, 0);
  return child;
}

TEST(UucpLocks, HonourALiveHolderAndRemoveStaleOnes) {
  test::PtyPair pty;
  ASSERT_TRUE(pty.Ok());
  ScratchDir dir;
  const std::string lock = dir.File(LockFileName(pty.SlavePath()));
  char mine[16];
  std::snprintf(mine, sizeof mine, "%10d\n", static_cast<int>(getpid()));
  char live[16];
  std::snprintf(live, sizeof live, "%10d\n", static_cast<int>(getppid()));
  char dead[16];
  std::snprintf(dead, sizeof dead, "%10d\n", static_cast<int>(DeadProcess()));

  struct Case {
    const char* name;
    std::string content;  // empty: no file
    bool old;             // the file's time is long past
    UucpLock::Outcome outcome;
  };
  const Case cases[] = {
      {"none", "", false, UucpLock::Outcome::Taken},
      {"live", live, false, UucpLock::Outcome::Held},
      {"dead", dead, false, UucpLock::Outcome::Taken},
      {"own", mine, false, UucpLock::Outcome::Taken},
      {"unreadable and fresh", "garbage", false, UucpLock::Outcome::Held},
      {"unreadable and old", "garbage", true, UucpLock::Outcome::Taken},
  };
  for (const Case& c : cases) {
    unlink(lock.c_str());
    if (!c.content.empty()) {
      WriteFile(lock, c.content);
      if (c.old) {
        utimbuf times{time(nullptr) - 3600, time(nullptr) - 3600};
        utime(lock.c_str(), &times);
      }
    }
    UucpLock taken;
    std::string message;
    EXPECT_EQ(taken.Take(pty.SlavePath(), dir.File(""), message), c.outcome) << c.name << ": " << message;
    if (c.outcome == UucpLock::Outcome::Taken) {
      EXPECT_EQ(ReadFile(lock), mine) << c.name;
      taken.Release();
      EXPECT_NE(access(lock.c_str(), F_OK), 0) << c.name << ": not removed";
    } else {
      EXPECT_EQ(ReadFile(lock), c.content) << c.name << ": touched";
      EXPECT_NE(message.find(pty.SlavePath()), std::string::npos) << message;
    }
  }
}

TEST(UucpLocks, ReleaseLeavesAnotherProcesssLockAlone) {
  test::PtyPair pty;
  ASSERT_TRUE(pty.Ok());
  ScratchDir dir;
  UucpLock taken;
  std::string message;
  ASSERT_EQ(taken.Take(pty.SlavePath(), dir.File(""), message), UucpLock::Outcome::Taken);
  const std::string lock = taken.Path();
  WriteFile(lock, "         1\n");  // someone replaced it meanwhile
  taken.Release();
  EXPECT_EQ(ReadFile(lock), "         1\n");
}

TEST(UucpLocks, AFolderThatCannotTakeThemIsSaid) {
  test::PtyPair pty;
  ASSERT_TRUE(pty.Ok());
  ScratchDir dir;
  UucpLock taken;
  std::string message;
  EXPECT_EQ(taken.Take(pty.SlavePath(), dir.File("missing"), message), UucpLock::Outcome::Unavailable);
  EXPECT_NE(message.find("cannot make a lock file in"), std::string::npos) << message;
}

// ---------------------------------------------------------------- the title

TEST(WindowTitles, NameTheLineAndItsStateAndNoControlCharacters) {
  EXPECT_EQ(WindowTitle("/dev/ttyUSB0", LineState::Connected, "", ""), "korvalin: /dev/ttyUSB0 connected");
  EXPECT_EQ(WindowTitle("h:23", LineState::Reconnecting, "", "log stopped: No space left on device"),
            "korvalin: h:23 reconnecting - log stopped: No space left on device");
  EXPECT_EQ(WindowTitle("loopback", LineState::Loopback, "", ""), "korvalin: loopback, loopback plug");
  EXPECT_EQ(WindowTitle("/tmp/a\x07\x1b\\b\x9c", LineState::PeerClosed, "", ""),
            "korvalin: /tmp/a\\b\x9c peer closed");
}

TEST(WindowTitles, SayWhileALogsReaderIsBehind) {
  StalledReader reader;
  ASSERT_TRUE(reader.Ok());
  LineLog log;
  std::string error;
  ASSERT_TRUE(log.Open(reader.Path(), LogFormat{}, "loopback", error)) << error;
  pc::LoopbackLine plug;
  std::string title;
  WindowTitleTimer timer(plug, "loopback", &log, nullptr, [&title](const std::string& shown) { title = shown; });
  const auto hostTurn = [&] {
    const pc::HostTime now = pc::MonotonicNow();
    log.File().FlushIfDue(now);
    if (timer.Due() <= now) timer.Run(now);
  };
  const size_t most = pc::LogFile::kBacklog + reader.Capacity();
  for (size_t bytes = 0; !log.File().Behind(); ++bytes) {
    log.Received('r', AtNs(1));
    ASSERT_LE(bytes, most) << "nothing refused";
  }
  hostTurn();
  EXPECT_EQ(title, "korvalin: loopback, loopback plug - log reader behind: dropping");
  // Once the reader has caught up the note goes in, with no byte more from the line.
  reader.TakeAll(log.File());
  const pc::HostTime deadline = pc::MonotonicNow() + kHangNs;
  while (log.File().Behind() && pc::MonotonicNow() < deadline) {
    hostTurn();
    poll(nullptr, 0, 1);
  }
  hostTurn();
  EXPECT_EQ(title, "korvalin: loopback, loopback plug");
}

// A line whose far side the test sets; nothing goes over it.
class StateLine final : public ForwardingLine {
 public:
  StateLine() : ForwardingLine(std::make_unique<pc::NullLine>()) {}
  pc::LineState State() const override { return state; }
  pc::LineState state = pc::LineState::WaitingForPeer;
};

// Due at once when the title would say something else, never while it would not: a quiet host
// never wakes for the title, and the same title is not written twice.
TEST(WindowTitles, TheTimerWritesTheTitleAtOnceThenWhenItWouldChange) {
  std::vector<std::string> titles;
  StateLine state;
  WindowTitleTimer timer(state, "/dev/pts/9", nullptr, nullptr,
                         [&](const std::string& title) { titles.push_back(title); });
  EXPECT_EQ(titles, std::vector<std::string>{"korvalin: /dev/pts/9 waiting for the peer"});
  EXPECT_EQ(timer.Due(), pc::kHostNever);

  const pc::HostTime now{1'000'000'000};
  state.state = pc::LineState::Connected;
  ASSERT_LE(timer.Due(), now);
  timer.Run(now);
  EXPECT_EQ(timer.Due(), pc::kHostNever);
  state.state = pc::LineState::PeerClosed;
  ASSERT_LE(timer.Due(), now);
  timer.Run(now);
  EXPECT_EQ(titles, (std::vector<std::string>{"korvalin: /dev/pts/9 waiting for the peer",
                                              "korvalin: /dev/pts/9 connected", "korvalin: /dev/pts/9 peer closed"}));
}

TEST(WindowTitles, AskTheLineThroughItsWrappingAndSayWhyALogStopped) {
  auto opened = std::make_unique<StateLine>();
  StateLine& state = *opened;
  state.state = pc::LineState::Reconnecting;
  LineLog log;
  LogFormat format;
  format.form = LogFormat::Text;
  std::string error;
  ASSERT_TRUE(log.Open("/dev/full", format, "h:23", error)) << error;
  LoggedLine logged(std::move(opened), log);
  std::string shown;
  WindowTitleTimer timer(logged, "h:23", &log, nullptr, [&](const std::string& title) { shown = title; });
  EXPECT_EQ(shown, "korvalin: h:23 reconnecting");
  EXPECT_EQ(timer.Due(), pc::kHostNever);
  log.File().Flush();  // the disk is full
  EXPECT_FALSE(log.File().WaitWritten(kHangNs)) << "the writer fails";
  ASSERT_NE(timer.Due(), pc::kHostNever);
  timer.Run(timer.Due());
  EXPECT_EQ(shown, "korvalin: h:23 reconnecting - log stopped: No space left on device");
}

// Sent bytes that a pty whose peer never reads could not take: the title counts them while it
// goes on, brought up to date once a second, and the log has notes that add up to what was lost.
TEST(WindowTitles, CountSentBytesTheLineDroppedAndTheLogNotesThem) {
  ScratchDir dir;
  LineLog log;
  std::string error;
  ASSERT_TRUE(log.Open(dir.File("d.log"), LogFormat{LogFormat::Text, true}, "pty", error)) << error;
  std::unique_ptr<PtyLine> pty = PtyLine::Open("", nullptr, error);
  ASSERT_NE(pty, nullptr) << error;
  PtyLine& inner = *pty;
  const int peer = open(inner.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(peer, 0);
  std::string title;
  WindowTitleTimer timer(inner, "pty", &log, nullptr, [&title](const std::string& shown) { title = shown; });
  uint64_t t = 1'000'000'000;
  const auto send = [&](size_t count) {
    for (size_t i = 0; i < count; ++i) inner.Transmit('U', AtNs(t), AtNs(t + 86'806));
  };
  // The line served as the host serves it: the line, then the title's timer where it is due.
  const auto hostTurn = [&] {
    inner.Service(AtNs(t));
    if (timer.Due() <= pc::HostTime{t}) timer.Run(pc::HostTime{t});
  };
  hostTurn();
  EXPECT_EQ(title, "korvalin: pty connected");

  send(StreamLine::kTransmitCapacity + 64 * 1024);  // more than the pty and the queue hold
  t += 1'000'000;
  hostTurn();
  const uint64_t first = inner.DroppedForTransmit();
  ASSERT_GT(first, 0u);
  EXPECT_EQ(title, "korvalin: pty connected - line full: " + std::to_string(first) + " sent bytes dropped");
  send(1000);
  t += 1'000'000;
  hostTurn();
  EXPECT_EQ(title, "korvalin: pty connected - line full: " + std::to_string(first) + " sent bytes dropped")
      << "the count is brought up to date once a second, not with every byte";
  t += SendDrops::kReportNs;
  hostTurn();
  EXPECT_EQ(title, "korvalin: pty connected - line full: " + std::to_string(first + 1000) + " sent bytes dropped");

  send(500);  // told of in the log when the run ends

  // The peer reads again: once the queue has emptied the note goes from the title.
  std::string got;
  const uint64_t deadline = pc::MonotonicNow().ns + kHangNs;
  while (inner.QueuedForTransmit() > 0 && pc::MonotonicNow().ns < deadline) {
    test::ReadAvailable(peer, got);
    t += 1'000'000;
    hostTurn();
  }
  close(peer);
  EXPECT_EQ(title, "korvalin: pty connected");

  log.File().Flush();
  ASSERT_TRUE(log.File().WaitWritten(kHangNs));
  const std::string text = ReadFile(dir.File("d.log"));
  const std::regex note(R"(\+\d+\.\d{3} -- (\d+) sent bytes dropped since \+\d+\.\d{3}: the line took no more)");
  uint64_t noted = 0;
  int notes = 0;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    std::smatch match;
    if (!std::regex_match(line, match, note)) continue;
    noted += std::stoull(match[1].str());
    ++notes;
  }
  EXPECT_EQ(notes, 2) << text;
  EXPECT_EQ(noted, first + 1500) << text;
  EXPECT_EQ(noted, inner.DroppedForTransmit());
}

}  // namespace
}  // namespace korvalin::host
