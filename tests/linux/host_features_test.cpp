// The host's features around the line: CR/LF mapping, the log's formats and records, the log file
// written as it goes and stopped by a full disk, UUCP lock files, and the window title and the
// timer that keeps it.
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <utime.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lines/null_line.h"
#include "linux/lines/line_log.h"
#include "linux/lines/mapped_line.h"
#include "linux/lines/uucp_lock.h"
#include "lines_support.h"
#include "linux/log_file.h"
#include "linux/window_title.h"
#include "support/machine_times.h"
#include "support/test_line.h"

namespace korvalin::host {
namespace {

using test::ScratchDir;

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
  std::vector<std::pair<char, uint64_t>> got;
  uint8_t byte = 0;
  pc::MachineTime since;
  ASSERT_TRUE(line->PeekReceived(byte, since));
  EXPECT_EQ(inner->Waiting(), 3u);  // one byte of the line at a time: the line holds the rest
  while (line->PeekReceived(byte, since)) {
    got.emplace_back(static_cast<char>(byte), since.ns);
    line->PopReceived();
  }
  const std::vector<std::pair<char, uint64_t>> expected = {{'a', 100}, {'\r', 100}, {'\n', 100}, {'b', 900}};
  EXPECT_EQ(got, expected);
  EXPECT_EQ(inner->Waiting(), 0u);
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

TEST(LineLogs, WallClockStampsInFront) {
  ScratchDir dir;
  LineLog log;
  std::string error;
  ASSERT_TRUE(log.Open(dir.File("w.log"), LogFormat{LogFormat::Text, false}, "l", error));
  log.Received('q', AtNs(5));
  log.File().Flush();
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
  EXPECT_EQ(ReadFile(dir.File("a.log")), "old\n");
  file.FlushIfDue(due);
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
  pc::FlushLogFilesNow();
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
  EXPECT_EQ(WindowTitle("/dev/ttyUSB0", LineState::Connected, ""), "korvalin: /dev/ttyUSB0 connected");
  EXPECT_EQ(WindowTitle("h:23", LineState::Reconnecting, "log stopped: No space left on device"),
            "korvalin: h:23 reconnecting - log stopped: No space left on device");
  EXPECT_EQ(WindowTitle("loopback", LineState::Loopback, ""), "korvalin: loopback, loopback plug");
  EXPECT_EQ(WindowTitle("/tmp/a\x07\x1b\\b\x9c", LineState::PeerClosed, ""),
            "korvalin: /tmp/a\\b\x9c peer closed");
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
  ASSERT_NE(timer.Due(), pc::kHostNever);
  timer.Run(timer.Due());
  EXPECT_EQ(shown, "korvalin: h:23 reconnecting - log stopped: No space left on device");
}

}  // namespace
}  // namespace korvalin::host
