// Helpers for whole-program runs that go through a sequence of user actions: actions spaced on the
// virtual clock, waits for something to show on the screen, and the status line and help text as
// the user sees them.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "linux/trace.h"
#include "support/command_ways.h"
#include "support/expected_help.h"
#include "support/system_run.h"

namespace korvalin::test {

inline constexpr uint8_t kScanF3 = 0x3D;
inline constexpr uint8_t kScanF4 = 0x3E;
inline constexpr uint8_t kScanF5 = 0x3F;
inline constexpr uint8_t kScanF6 = 0x40;
inline constexpr uint8_t kScanF7 = 0x41;
inline constexpr uint8_t kScanF8 = 0x42;
inline constexpr uint8_t kScanF9 = 0x43;
inline constexpr uint8_t kScanF10 = 0x44;
inline constexpr uint8_t kScanAlt1 = 0x78;
inline constexpr uint8_t kScanAlt2 = 0x79;
inline constexpr uint8_t kScanAlt7 = 0x7E;
inline constexpr uint8_t kScanAlt8 = 0x7F;
inline constexpr uint16_t kEscape = 0x011B;

inline constexpr uint8_t kTerminalAttr = 0x1F;   // white on blue
inline constexpr uint8_t kStatusAttr = 0x71;     // blue on light grey
inline constexpr uint8_t kHoverAttr = 0x21;      // blue on green
inline constexpr uint8_t kPanelAttr = 0x5F;      // white on magenta
inline constexpr uint8_t kPromptAttr = 0x07;     // light grey on black

inline constexpr uint64_t kRunning = Ms(400);  // start-up with -a and -i given is over by then

inline constexpr int kStatusRow = 24;  // the pointer's row (0-based) on the status line of 25 rows
inline constexpr uint8_t kLeft = 1, kRight = 2, kBoth = 3, kMiddle = 4;  // mouse buttons

// Names parameterised cases after their name field.
template <class Case>
std::string CaseName(const ::testing::TestParamInfo<Case>& info) {
  return info.param.name;
}

// Actions one after another, each gapNs after the one before.
class Steps {
 public:
  Steps(SystemRun& run, uint64_t startNs, uint64_t gapNs = Ms(300)) : run_(run), nowNs_(startNs), gapNs_(gapNs) {}

  Steps& Do(std::function<void()> action) { return Schedule(std::move(action)); }
  Steps& Key(uint16_t biosKey) {
    run_.host.Key(nowNs_, biosKey);
    return Advance();
  }
  Steps& Text(const std::string& text) {
    run_.host.Text(nowNs_, text);
    return Advance();
  }
  Steps& Extended(uint8_t scan) {
    run_.host.Extended(nowNs_, scan);
    return Advance();
  }
  Steps& Pointer(int column, int row, uint8_t buttons) {
    run_.host.Pointer(nowNs_, column, row, buttons);
    return Advance();
  }
  Steps& Click(int column, int row, uint8_t buttons) {
    run_.host.Click(nowNs_, column, row, buttons);
    return Advance();
  }
  // The command's key, or a click on its zone with the buttons given.
  Steps& Give(KeyAndZone command, CommandSource way, uint8_t buttons = kLeft) {
    return way == CommandSource::kKey ? Extended(command.scan) : Click(command.column, kStatusRow, buttons);
  }
  // The next action comes ns after the previous one instead of the usual gap.
  Steps& After(uint64_t ns) {
    nowNs_ = nowNs_ - gapNs_ + ns;
    return *this;
  }
  uint64_t NowNs() const { return nowNs_; }

 private:
  Steps& Schedule(std::function<void()> action) {
    run_.host.At(nowNs_, std::move(action));
    return Advance();
  }
  Steps& Advance() {
    nowNs_ += gapNs_;
    return *this;
  }

  SystemRun& run_;
  uint64_t nowNs_;
  uint64_t gapNs_;
};

// The status line and the card's registers at one moment of a run.
struct CardSeen {
  std::string status;
  uint16_t divisor = 0;
  uint8_t lcr = 0;
  uint8_t mcr = 0;
};

// An action for Steps::Do that records the status line and the card's registers into seen.
inline std::function<void()> SeeCard(SystemRun& run, CardSeen& seen) {
  return [&run, &seen] {
    seen.status = run.Row(25);
    seen.divisor = run.machine->Card().Divisor();
    seen.lcr = run.machine->Card().Lcr();
    seen.mcr = run.machine->Card().Mcr();
  };
}

// From fromNs on, looks every millisecond of machine time until ready() holds, then runs then().
// Gives up (and fails the test) after limit looks.
inline void WhenReady(SystemRun& run, uint64_t fromNs, std::function<bool()> ready, std::function<void()> then,
                      int limit = 5000) {
  struct Poll {
    SystemRun& run;
    std::function<bool()> ready;
    std::function<void()> then;
    int left;
    void Look(uint64_t ns, const std::shared_ptr<Poll>& self) {
      if (ready()) {
        then();
        return;
      }
      if (--left <= 0) {
        ADD_FAILURE() << "the screen never got ready:\n" << run.Screen();
        return;
      }
      run.host.At(ns + Ms(1), [self, ns] { self->Look(ns + Ms(1), self); });
    }
  };
  auto poll = std::make_shared<Poll>(Poll{run, std::move(ready), std::move(then), limit});
  run.host.At(fromNs, [poll, fromNs] { poll->Look(fromNs, poll); });
}

// Rows first..last (1-based) hold blanks in one attribute only.
inline bool RowsBlank(const SystemRun& run, int first, int last, uint8_t attr) {
  for (int row = first; row <= last; ++row) {
    for (int column = 1; column <= 80; ++column) {
      if (run.Char(column, row) != ' ' || run.Attr(column, row) != attr) return false;
    }
  }
  return true;
}

inline const std::string kBar(1, '\xB3');

// Columns 0..78 of the status line.
inline std::string StatusText(const std::string& base, const std::string& irq, const std::string& rate,
                              const std::string& format, const std::string& outs = "11") {
  return " " + kBar + " " + base + "H " + kBar + " IRQ " + irq + " " + kBar + " " + rate + " Baud " + kBar + " " +
         format + " " + kBar + outs + kBar + " F1 Help " + kBar + " Alt+C Clr Scr " + kBar + " Alt+X Exit " + kBar;
}

inline std::string Padded(const std::string& text) { return text + std::string(80 - text.size(), ' '); }

// Characters and attributes of rows first..last (1-based), as video memory holds them.
inline std::vector<uint8_t> VideoRows(const SystemRun& run, int first, int last) {
  const uint8_t* data = run.machine->Video().Data();
  return std::vector<uint8_t>(data + (first - 1) * 160, data + last * 160);
}

// The characters of one row (1-based, counted from the first row taken) of a VideoRows copy.
inline std::string RowText(const std::vector<uint8_t>& video, int row) {
  std::string text;
  for (size_t column = 0; column < 80; ++column) {
    const size_t offset = static_cast<size_t>(row - 1) * 160 + column * 2;
    text += offset < video.size() ? static_cast<char>(video[offset]) : '\0';
  }
  return text;
}

// Each byte from modem-output change `from` on is a send of its own: RTS up before it and down
// after it, DTR and both OUT bits on throughout.
inline void ExpectRtsAroundEachByte(const std::vector<pc::ModemOutputs>& modemOutputs, size_t from, size_t bytes) {
  ASSERT_EQ(modemOutputs.size() - from, 2 * bytes);
  const pc::ModemOutputs idle{.dtr = true, .out1 = true, .out2 = true};
  const pc::ModemOutputs sending{.dtr = true, .rts = true, .out1 = true, .out2 = true};
  for (size_t i = 0; i < bytes; ++i) {
    EXPECT_EQ(modemOutputs[from + 2 * i], sending) << "byte " << i;
    EXPECT_EQ(modemOutputs[from + 2 * i + 1], idle) << "byte " << i;
  }
}

// The machine's port trace between Start and Stop, one "in 0300 41" / "out 0304 0d" line each.
class PortTrace {
 public:
  PortTrace(SystemRun& run, const std::string& name)
      : run_(run), path_(::testing::TempDir() + "korvalin-" + name + "-" + std::to_string(::getpid()) + ".trace") {
    std::remove(path_.c_str());
  }
  ~PortTrace() {
    run_.machine->SetTrace(nullptr);
    std::remove(path_.c_str());
  }
  void Start() {
    std::string error;
    if (!log_.Enabled() && !log_.Open(path_, error)) ADD_FAILURE() << "trace file: " << error;
    run_.machine->SetTrace(&log_);
  }
  void Stop() {
    run_.machine->SetTrace(nullptr);
    log_.Flush();
    if (!log_.File().WaitWritten(10'000'000'000)) ADD_FAILURE() << "trace file not written";
  }
  std::vector<std::string> Lines() const {
    std::vector<std::string> lines;
    std::ifstream in(path_);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  int Count(const std::string& prefix) const {
    int count = 0;
    for (const std::string& line : Lines()) count += line.rfind(prefix, 0) == 0 ? 1 : 0;
    return count;
  }

 private:
  SystemRun& run_;
  std::string path_;
  pc::TraceLog log_;
};

}  // namespace korvalin::test
