// The log and trace writers on a pipe whose reader reads in bursts and stalls, driven by the input:
// records of fuzzed sizes (one byte to a megabyte, so the 4 MiB backlog overflows) appended through
// the trace, through the log file directly (in one piece or two, a line left open), and through
// the line log's raw, text and hex forms; reads of fuzzed sizes; flushes; the end by Close or as a
// signal handler ends it. Everything is read back to the end of the pipe and checked:
// - the trace, the log file and the raw line log (with blocks of bytes appended to fill the backlog
//   sooner) exactly: the output is what was accepted, in
//   order, with a drop note wherever records were refused (its count the bytes refused since the
//   last note), cut only at the end, where the last line counts what was not written (or a line
//   left open is ended);
// - the text and hex line logs line by line: each line a stamped record, the header, a drop note
//   or the last line, the bytes they show a subsequence of those logged, missing ones only when
//   bytes were dropped, the drop notes' counts adding up.
// After each step the harness waits for the writer thread to settle (all written, or the pipe
// full as the writer counts it), so that what the writer had written when a record came, and so
// whether it was refused, follows from the input. A writer that a pipe with no free page refuses
// is waited for once, as long as it takes to look again.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "linux/lines/line_log.h"
#include "linux/log_file.h"
#include "linux/monotonic_clock.h"
#include "linux/trace.h"

namespace {

using namespace korvalin;

[[noreturn]] void Finding(const char* what) {
  std::fprintf(stderr, "finding: %s\n", what);
  std::abort();
}

class Input {
 public:
  Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool More() const { return at_ < size_; }
  uint8_t Next() { return at_ < size_ ? data_[at_++] : 0; }
  // A size spread over orders of magnitude: 1 to about most.
  size_t Size(size_t most) {
    const unsigned shift = Next() % 21;
    const size_t size = (size_t{1} << shift) + (Next() << (shift > 8 ? shift - 8 : 0));
    return std::clamp<size_t>(size, 1, most);
  }
  std::string Pattern() {
    std::string pattern;
    for (int n = 1 + Next() % 8; n > 0; --n) pattern.push_back(static_cast<char>(Next()));
    return pattern;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

// size bytes of the pattern over and over.
std::string Fill(const std::string& pattern, size_t size) {
  std::string bytes = pattern;
  bytes.reserve(size + pattern.size());
  while (bytes.size() < size) bytes.append(bytes, 0, std::min(bytes.size(), size - bytes.size()));
  bytes.resize(size);
  return bytes;
}

uint64_t NowNs() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1'000'000'000u + static_cast<uint64_t>(now.tv_nsec);
}

void Pause() {
  struct timespec pause = {0, 50'000};
  nanosleep(&pause, nullptr);
}

// A pipe whose write end the log opens by its /proc path; this side reads.
class Pipe {
 public:
  static constexpr size_t kPage = 4096;

  explicit Pipe(size_t size) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) Finding("no pipe");
    read_ = fds[0];
    write_ = fds[1];
    fcntl(read_, F_SETPIPE_SZ, static_cast<int>(size));
    fcntl(read_, F_SETFL, fcntl(read_, F_GETFL) | O_NONBLOCK);
    size_ = static_cast<size_t>(fcntl(read_, F_GETPIPE_SZ));
  }
  ~Pipe() {
    if (write_ >= 0) close(write_);
    close(read_);
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;

  std::string Path() const { return "/proc/self/fd/" + std::to_string(write_); }
  // Once the log has its own descriptor: the pipe ends when the log's writer closes it.
  void LogOpened() {
    close(write_);
    write_ = -1;
  }
  size_t Size() const { return size_; }
  size_t Queued() const {
    int queued = 0;
    ioctl(read_, FIONREAD, &queued);
    return static_cast<size_t>(queued);
  }
  // Takes up to most bytes that are there now.
  void Read(size_t most) {
    char buffer[65536];
    while (most > 0) {
      const ssize_t n = read(read_, buffer, std::min(most, sizeof buffer));
      if (n <= 0) return;
      output.append(buffer, static_cast<size_t>(n));
      most -= static_cast<size_t>(n);
    }
  }
  // Takes the rest, to the end of the pipe.
  void ReadToEnd() {
    const uint64_t deadline = NowNs() + 10'000'000'000ull;
    char buffer[65536];
    for (;;) {
      const ssize_t n = read(read_, buffer, sizeof buffer);
      if (n == 0) return;
      if (n > 0) {
        output.append(buffer, static_cast<size_t>(n));
      } else if (NowNs() > deadline) {
        Finding("the pipe was never closed after the end");
      } else {
        Pause();
      }
    }
  }

  std::string output;  // all read so far

 private:
  int read_ = -1;
  int write_ = -1;
  size_t size_ = 0;
};

// Waits until the writer has written all it was handed or has filled the pipe as far as it fills
// it. A writer refused by a pipe with no free page looks again every 10 ms: that long is waited
// once, and not again until the reader has taken something.
class Settler {
 public:
  Settler(const pc::LogFile& file, Pipe& pipe) : file_(file), pipe_(pipe) {}
  void operator()() {
    const uint64_t deadline = NowNs() + 12'000'000;
    for (;;) {
      if (file_.WaitWritten(0) || file_.Failed()) return;
      const size_t queued = pipe_.Queued();
      if (queued + pc::LogFile::kLastLineRoom >= pipe_.Size() || queued == stuckAt_) return;
      if (NowNs() >= deadline) {
        stuckAt_ = queued;
        return;
      }
      Pause();
    }
  }
  // The reader takes up to most bytes of what the settled writer has put in the pipe.
  void ThenRead(size_t most) {
    (*this)();
    pipe_.Read(most);
  }

 private:
  const pc::LogFile& file_;
  Pipe& pipe_;
  size_t stuckAt_ = SIZE_MAX;  // the queue when the writer last made no progress
};

std::string LastLine(uint64_t lost) {
  return "-- " + std::to_string(lost) + " bytes not written: the reader was behind when korvalin ended\n";
}

// What the log file must have taken, byte for byte: the records accepted and the drop notes, in
// order. The notes are seen as the file asks for its stamps: the first after a refusal stamps the
// start of the drops, the next the note that tells of them.
class ExactLog {
 public:
  // Called from the file's stamp function.
  std::string Stamp(std::string stamp) {
    if (!noteDue_) {
      dropSince_ = stamp;
      noteDue_ = true;
      return stamp;
    }
    const bool lineEnd = accepted_.empty() || accepted_.back() == '\n';
    accepted_ += std::string(lineEnd ? "" : "\n") + stamp + " -- " + std::to_string(unnoted_) + " bytes dropped since " +
                 dropSince_ + ": the reader fell behind\n";
    unnoted_ = 0;
    noteDue_ = false;
    return stamp;
  }

  // After each append: size bytes were offered; the file's count of dropped bytes says whether
  // they were taken.
  void Appended(std::string_view bytes, const pc::LogFile& file) {
    const uint64_t dropped = file.Dropped() - dropped_;
    if (dropped == 0) {
      accepted_ += bytes;
    } else if (dropped == bytes.size()) {
      unnoted_ += bytes.size();
      dropped_ += bytes.size();
    } else {
      Finding("the dropped count grew by other than a whole record");
    }
    Check(file);
  }
  void Check(const pc::LogFile& file) const {
    if (file.Dropped() != dropped_) Finding("bytes counted as dropped that no append lost");
    if (file.Behind() != noteDue_) Finding("Behind() does not say whether a drop note is due");
  }
  void SetLineOpen(bool open) { lineOpen_ = open; }
  // What the writer's end saw: all accepted so far and the drops not yet told of.
  void Ended() {
    ended_ = accepted_.size();
    endUnnoted_ = unnoted_;
  }

  // The whole output: a prefix of what was accepted, then the end.
  void CheckOutput(const std::string& output, size_t pipeRest, size_t pipeSize) const {
    size_t written = 0;
    while (written < output.size() && written < ended_ && output[written] == accepted_[written]) ++written;
    const std::string_view tail = std::string_view(output).substr(written);
    if (written == ended_ && endUnnoted_ == 0) {
      // Everything went: a line left open is ended, if the pipe took that.
      if (tail.empty() && (!lineOpen_ || pipeRest + 1 > pipeSize - Pipe::kPage)) return;
      if (lineOpen_ && tail == "\n") return;
      Finding("the log has more after all it was given");
    }
    // The line end the writer puts before the last line may be the next byte it did not write.
    for (const size_t cut : {written, written - 1}) {
      if (cut > written || (cut < written && output[cut] != '\n')) continue;
      const bool lineEnd = cut == 0 || accepted_[cut - 1] == '\n';
      const std::string last = std::string(lineEnd ? "" : "\n") + LastLine(ended_ - cut + endUnnoted_);
      if (std::string_view(output).substr(cut) == last) return;
    }
    if (tail.empty()) {
      // The room kept for the last line is not promised: a pipe with no free page refuses it.
      if (pipeRest + LastLine(ended_ + endUnnoted_).size() + 1 > pipeSize - Pipe::kPage) return;
      Finding("no last line though the pipe had room for it");
    }
    if (tail.size() > 3 && tail.find("-- ") != std::string_view::npos) Finding("the last line's count is not what was lost");
    Finding("the log differs from the records accepted");
  }

 private:
  std::string accepted_;
  uint64_t unnoted_ = 0;
  uint64_t dropped_ = 0;
  bool noteDue_ = false;
  bool lineOpen_ = false;
  std::string dropSince_;
  size_t ended_ = 0;
  uint64_t endUnnoted_ = 0;
};

// A counter as the stamp, so that the notes can be told exactly.
struct CountingStamp {
  unsigned next = 0;
  std::string operator()() { return "T" + std::to_string(next++); }
};

// The end, as Close does it (a due drop note goes in first) or as a signal handler does, and
// the whole output read and checked.
void EndExactly(Input& in, pc::LogFile& file, ExactLog& model, Pipe& pipe) {
  if (in.Next() & 1) {
    pc::EndLogFilesNow();
    model.Ended();
    file.Close();
  } else {
    file.Close();
    model.Ended();
  }
  const size_t rest = pipe.Queued();
  pipe.ReadToEnd();
  model.CheckOutput(pipe.output, rest, pipe.Size());
}

// ---------------------------------------------------------------- the trace and the log file

void RunTrace(Input& in, Pipe& pipe) {
  pc::TraceLog trace;
  std::string error;
  if (!trace.Open(pipe.Path(), error)) Finding("the trace did not open on a pipe");
  pipe.LogOpened();
  pc::LogFile& file = trace.File();
  Settler settle(file, pipe);
  ExactLog model;
  CountingStamp counter;
  file.SetStamp([&model, &counter] { return model.Stamp(counter()); });
  while (in.More()) {
    const uint8_t op = in.Next();
    switch (op % 6) {
      case 0: {  // a trace line
        std::string text = Fill(in.Pattern(), in.Size(4096));
        trace.Line(text);
        model.Appended(text + "\n", file);
        break;
      }
      case 1: {  // a record in two pieces, perhaps a line left open
        const std::string record = Fill(in.Pattern(), in.Size(1 << 20));
        const size_t split = in.Next() * record.size() / 256;
        const bool open = (in.Next() & 1) != 0;
        const uint64_t before = file.Dropped();
        const bool accepted = file.Append(std::string_view(record).substr(0, split), std::string_view(record).substr(split));
        if (accepted != (file.Dropped() == before)) Finding("Append's answer is not whether it dropped the record");
        model.Appended(record, file);
        if (accepted) {
          file.SetLineOpen(open);
          model.SetLineOpen(open);
        }
        break;
      }
      case 2:  // the reader takes some
        settle.ThenRead(in.Size(1 << 17));
        break;
      case 3:  // the flush a main loop does, or the one when due
        if (in.Next() & 1) {
          file.Flush();
        } else {
          file.FlushIfDue(pc::MonotonicNow() + (in.Next() & 1 ? pc::LogFile::kFlushAfterNs : 0));
        }
        model.Check(file);
        break;
      default:  // the writer's own pace
        break;
    }
    settle();
  }
  EndExactly(in, file, model, pipe);
}

// ---------------------------------------------------------------- the line log, raw

// The steps of a line log's run: bytes received or sent, each handed to logged once the log has
// it; the reader taking some; machine time passing (chunks end at pauses); a step of the run's
// own (block); and after each step, after.
template <typename Logged, typename Block, typename After>
void LineLogSteps(Input& in, host::LineLog& log, Settler& settle, Logged logged, Block block, After after) {
  pc::MachineTime now{1'000'000'000};
  while (in.More()) {
    const uint8_t op = in.Next();
    switch (op % 5) {
      case 0: {
        const std::string bytes = Fill(in.Pattern(), in.Size(1 << 16));
        const bool received = (op & 0x10) == 0;
        const uint64_t gap = static_cast<uint64_t>(in.Next() % 4) * 40'000'000;
        for (const char c : bytes) {
          if (received) {
            log.Received(static_cast<uint8_t>(c), now);
          } else {
            log.Sent(static_cast<uint8_t>(c), now);
          }
          logged(c, received);
          now = now + gap + 100'000;
        }
        break;
      }
      case 1:
        settle.ThenRead(in.Size(1 << 17));
        break;
      case 2:
        now = now + uint64_t{in.Next()} * 1'000'000;
        log.Tick(now);
        break;
      case 3:
        block();
        break;
      default:
        break;
    }
    after();
    settle();
  }
}

void RunRawLineLog(Input& in, Pipe& pipe) {
  host::LineLog log;
  std::string error;
  if (!log.Open(pipe.Path(), host::LogFormat{}, "line", error)) Finding("the line log did not open on a pipe");
  pipe.LogOpened();
  pc::LogFile& file = log.File();
  Settler settle(file, pipe);
  ExactLog model;
  file.SetStamp([&model] { return model.Stamp(pc::WallStampNow()); });  // as the raw log stamps
  LineLogSteps(
      in, log, settle,
      [&](char c, bool received) {
        if (received) {
          model.Appended(std::string_view(&c, 1), file);  // each a record of one byte
        } else {
          model.Check(file);  // sent bytes are not in a raw log
        }
      },
      [&] {  // a block of bytes as one record, to fill the backlog faster than byte by byte
        const std::string bytes = Fill(in.Pattern(), in.Size(1 << 20));
        file.Append(bytes);
        model.Appended(bytes, file);
      },
      [&] { model.Check(file); });
  EndExactly(in, file, model, pipe);
}

// ---------------------------------------------------------------- the line log, text and hex

bool IsDigits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "YYYY-MM-DD HH:MM:SS.mmm" or "+S.mmm"; returns its length at the start of line, 0 if none.
size_t StampLength(std::string_view line, bool elapsed) {
  if (elapsed) {
    if (line.empty() || line[0] != '+') return 0;
    const size_t dot = line.find('.');
    if (dot == std::string_view::npos || !IsDigits(line.substr(1, dot - 1)) || !IsDigits(line.substr(dot + 1, 3))) return 0;
    return dot + 4;
  }
  static constexpr std::string_view kShape = "0000-00-00 00:00:00.000";
  if (line.size() < kShape.size()) return 0;
  for (size_t i = 0; i < kShape.size(); ++i) {
    if (kShape[i] == '0' ? !(line[i] >= '0' && line[i] <= '9') : line[i] != kShape[i]) return 0;
  }
  return kShape.size();
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The bytes a record shows, or false when it is not one the line log writes.
bool DecodeRecord(std::string_view body, bool hex, std::string& bytes) {
  size_t i = 0;
  while (i < body.size()) {
    if (hex) {
      if (i > 0 && body[i++] != ' ') return false;
      if (i + 2 > body.size() || HexDigit(body[i]) < 0 || HexDigit(body[i + 1]) < 0) return false;
      bytes.push_back(static_cast<char>(HexDigit(body[i]) << 4 | HexDigit(body[i + 1])));
      i += 2;
    } else if (body[i] != '\\') {
      if (body[i] < 0x20 || body[i] >= 0x7F) return false;
      bytes.push_back(body[i++]);
    } else {
      if (i + 1 >= body.size()) return false;
      const char c = body[i + 1];
      if (c == 'r' || c == 'n' || c == 't' || c == '\\') {
        bytes.push_back(c == 'r' ? '\r' : c == 'n' ? '\n' : c == 't' ? '\t' : '\\');
        i += 2;
      } else if (c == 'x' && i + 3 < body.size() && HexDigit(body[i + 2]) >= 0 && HexDigit(body[i + 3]) >= 0) {
        const auto value = static_cast<uint8_t>(HexDigit(body[i + 2]) << 4 | HexDigit(body[i + 3]));
        if ((value >= 0x20 && value < 0x7F) || value == '\r' || value == '\n' || value == '\t') return false;
        bytes.push_back(static_cast<char>(value));
        i += 4;
      } else {
        return false;
      }
    }
  }
  return true;
}

void RunReadableLineLog(Input& in, Pipe& pipe, bool hex, bool elapsed) {
  host::LineLog log;
  std::string error;
  host::LogFormat format;
  format.form = hex ? host::LogFormat::Hex : host::LogFormat::Text;
  format.elapsed = elapsed;
  if (!log.Open(pipe.Path(), format, "a\\line\x01", error)) Finding("the line log did not open on a pipe");
  pipe.LogOpened();
  pc::LogFile& file = log.File();
  Settler settle(file, pipe);
  struct Logged {
    char byte;
    bool received;
  };
  std::vector<Logged> logged;  // each byte offered
  LineLogSteps(
      in, log, settle, [&](char c, bool received) { logged.push_back({c, received}); }, [] {}, [] {});
  if (in.Next() & 1) pc::EndLogFilesNow();
  file.Close();
  const uint64_t dropped = file.Dropped();
  // The room kept for the last line is not promised: a pipe with no free page refuses it, and
  // the log may then stop inside a record.
  const bool full = pipe.Queued() + pc::LogFile::kLastLineRoom > pipe.Size() - Pipe::kPage;
  pipe.ReadToEnd();

  // Line by line.
  const std::string& output = pipe.output;
  size_t next = 0;             // the next byte in logged that may show
  uint64_t noted = 0;          // bytes the drop notes count
  bool lastLine = false;
  bool header = false;
  size_t at = 0;
  while (at < output.size()) {
    if (lastLine) Finding("something after the last line");
    size_t end = output.find('\n', at);
    if (end == std::string::npos) {
      if (!full) Finding("the log does not end with a line end");
      end = output.size();
    }
    const std::string_view line = std::string_view(output).substr(at, end - at);
    at = std::min(end + 1, output.size());
    if (line.substr(0, 3) == "-- ") {
      const std::string_view count = line.substr(3, line.find(' ', 3) - 3);
      if (!IsDigits(count) || line != "-- " + std::string(count) + LastLine(0).substr(4, LastLine(0).size() - 5)) {
        Finding("a malformed last line");
      }
      lastLine = true;
      continue;
    }
    if (line.empty()) Finding("an empty line");
    // A record cut by the end (the last line follows) may stop anywhere: only its bytes count.
    const bool cut = at == output.size() || output.compare(at, 3, "-- ") == 0 || end == output.size();
    const size_t stamp = StampLength(line, elapsed);
    if (stamp == 0 || line.size() < stamp + 4) {
      if (cut) continue;
      Finding("a line without a stamp");
    }
    const std::string_view rest = line.substr(stamp);
    if (rest.substr(0, 4) == " -- ") {
      if (rest == " -- log of a\\\\line\\x01") {
        if (line.data() != output.data()) Finding("the header is not the first line");
        header = true;
        continue;
      }
      const std::string_view count = rest.substr(4, rest.find(' ', 4) - 4);
      const std::string_view since = " bytes dropped since ";
      const std::string_view tail = rest.substr(std::min(rest.size(), 4 + count.size()));
      const std::string_view after = tail.substr(std::min(tail.size(), since.size()));
      const size_t sinceStamp = StampLength(after, elapsed);
      if (!IsDigits(count) || tail.substr(0, since.size()) != since || sinceStamp == 0 ||
          after.substr(sinceStamp) != ": the reader fell behind") {
        if (cut) continue;
        Finding("a malformed drop note");
      }
      noted += std::stoull(std::string(count));
      continue;
    }
    if (rest.substr(0, 4) != " RX " && rest.substr(0, 4) != " TX ") {
      if (cut) continue;
      Finding("a line that is no record");
    }
    const bool received = rest[1] == 'R';
    std::string bytes;
    if (!DecodeRecord(rest.substr(4), hex, bytes) && !cut) Finding("a record shows bytes as the log does not write them");
    // Its bytes follow in the order logged; any skipped ones were dropped.
    for (const char c : bytes) {
      while (next < logged.size() && (logged[next].byte != c || logged[next].received != received)) {
        if (dropped == 0) Finding("a byte missing from the log though nothing was dropped");
        ++next;
      }
      if (next == logged.size()) Finding("a record shows a byte that was not logged there");
      ++next;
    }
  }
  if (!header && !output.empty()) Finding("no header");
  if (noted > dropped) Finding("the drop notes count more than was dropped");
  if (!lastLine && !full) {
    if (noted != dropped) Finding("dropped bytes that no note and no last line counts");
    if (next != logged.size() && dropped == 0) Finding("bytes missing at the end with no last line");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  Input in(data, size);
  const uint8_t mode = in.Next();
  Pipe pipe(Pipe::kPage << (in.Next() % 5));  // 4 to 64 KiB
  switch (mode % 5) {
    case 0: RunTrace(in, pipe); break;
    case 1: RunRawLineLog(in, pipe); break;
    case 2: RunReadableLineLog(in, pipe, false, false); break;
    case 3: RunReadableLineLog(in, pipe, true, false); break;
    default: RunReadableLineLog(in, pipe, (mode & 0x10) != 0, true); break;
  }
  return 0;
}
