// A fixture for the screen and setup modules: the real video console over a recording machine.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "program/core/state.h"
#include "platform/video_console.h"
#include "support/recording_machine.h"
#include "program/ui/hex_panel.h"
#include "program/ui/screen_snapshot.h"

namespace korvalin::test {

inline constexpr uint8_t kGreyOnBlack = 0x07;
inline constexpr uint8_t kWhiteOnBlue = 0x1F;
inline constexpr uint8_t kBlueOnGrey = 0x71;
inline constexpr uint8_t kBlueOnGreen = 0x21;
inline constexpr uint8_t kWhiteOnMagenta = 0x5F;
inline constexpr uint8_t kYellowOnBlue = 0x1E;
inline constexpr uint8_t kGreenOnBlue = 0x12;

// Adds a hook before each BIOS key read (to look at a prompt while it waits) and watches the
// video memory offsets that are touched.
class ScreenMachine : public RecordingMachine {
 public:
  uint16_t BiosReadKey() override {
    if (beforeKey) beforeKey();
    return RecordingMachine::BiosReadKey();
  }
  uint8_t VideoPeek(uint16_t offset) override {
    if (offset > highestPeek) highestPeek = offset;
    return RecordingMachine::VideoPeek(offset);
  }
  void VideoPoke(uint16_t offset, uint8_t value) override {
    if (offset > highestPoke) highestPoke = offset;
    ++pokes;
    if (onPoke) onPoke(offset, value);
    RecordingMachine::VideoPoke(offset, value);
  }

  std::function<void()> beforeKey;
  std::function<void(uint16_t offset, uint8_t value)> onPoke;
  int highestPeek = -1;
  int highestPoke = -1;
  long pokes = 0;
};

// BIOS key words for scripts.
inline std::vector<uint16_t> Keys(const std::string& text) {
  std::vector<uint16_t> out;
  for (unsigned char c : text) out.push_back(c);
  return out;
}
inline uint16_t FunctionKey(int n) { return static_cast<uint16_t>((0x3A + n) << 8); }

class ScreenTest : public ::testing::Test {
 protected:
  void SetUp() override { UseRows(25); }
  void TearDown() override {
    SetConsole(nullptr);
    SetMachine(nullptr);
  }

  // Starts over on a screen of the given height.
  void UseRows(uint8_t rows) {
    rm.rows = rows;
    std::fill(rm.video.begin(), rm.video.end(), uint8_t{0});
    rm.keys.clear();
    rm.accesses.clear();
    rm.beeps = 0;
    rm.toneOn = false;
    rm.toneHz = 0;
    rm.highestPeek = -1;
    rm.highestPoke = -1;
    rm.pokes = 0;
    console.emplace(rm);
    SetMachine(&rm);
    SetConsole(&*console);
    Term = TermState{};
    Term.ScreenRows = rows;
    ResetHexPanel();
    ResetScreenSnapshot();
  }

  // The terminal window of the normal layout, white on blue, cleared.
  void OpenTerminalWindow() {
    con().SetWindow(1, 1, 80, Term.ScreenRows - 1);
    con().SetForeground(15);
    con().SetBackground(1);
    con().ClearWindow();
  }

  // Fills a screen row with one character and attribute.
  void FillRow(int row, char ch, uint8_t attr) {
    for (int column = 1; column <= 80; ++column) {
      rm.video[static_cast<size_t>((row - 1) * 160 + (column - 1) * 2)] = static_cast<uint8_t>(ch);
      rm.video[static_cast<size_t>((row - 1) * 160 + (column - 1) * 2 + 1)] = attr;
    }
  }

  // Columns first..last (1-based) of a screen row.
  std::string Cells(int row, int first, int last) const { return rm.RowText(row).substr(first - 1, last - first + 1); }

  // A row padded with blanks to 80 columns.
  static std::string Padded(std::string text) {
    text.resize(80, ' ');
    return text;
  }

  VideoConsole& con() { return *console; }

  void Type(const std::vector<uint16_t>& keys) {
    for (uint16_t key : keys) rm.keys.push_back(key);
  }

  ScreenMachine rm;
  std::optional<VideoConsole> console;
};

}  // namespace korvalin::test
