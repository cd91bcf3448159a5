// The one table of frames: the name the command line, the frame prompt and the status line use,
// the line control value the program writes, and what the emulated UART makes of that value.
#include "program/serial/frames.h"

#include <gtest/gtest.h>

#include <string>

#include "emulated/uart.h"
#include "program/core/state.h"
#include "program/serial/line_settings.h"

namespace korvalin::test {
namespace {

using P = pc::Parity;
using S = pc::StopBits;

struct FrameCase {
  const char* text;
  uint8_t lcr;
  uint8_t dataBits;
  P parity;
  S stopBits;
};

// Every frame: 5 to 8 data bits, five parities, 1 or 2 stop bits (1.5 with 5 data bits).
constexpr FrameCase kFrames[] = {
    {"5N1", 0x00, 5, P::None, S::One},  {"5N2", 0x04, 5, P::None, S::OneAndHalf},
    {"5O1", 0x08, 5, P::Odd, S::One},   {"5O2", 0x0C, 5, P::Odd, S::OneAndHalf},
    {"5E1", 0x18, 5, P::Even, S::One},  {"5E2", 0x1C, 5, P::Even, S::OneAndHalf},
    {"5M1", 0x28, 5, P::Mark, S::One},  {"5M2", 0x2C, 5, P::Mark, S::OneAndHalf},
    {"5S1", 0x38, 5, P::Space, S::One}, {"5S2", 0x3C, 5, P::Space, S::OneAndHalf},
    {"6N1", 0x01, 6, P::None, S::One},  {"6N2", 0x05, 6, P::None, S::Two},
    {"6O1", 0x09, 6, P::Odd, S::One},   {"6O2", 0x0D, 6, P::Odd, S::Two},
    {"6E1", 0x19, 6, P::Even, S::One},  {"6E2", 0x1D, 6, P::Even, S::Two},
    {"6M1", 0x29, 6, P::Mark, S::One},  {"6M2", 0x2D, 6, P::Mark, S::Two},
    {"6S1", 0x39, 6, P::Space, S::One}, {"6S2", 0x3D, 6, P::Space, S::Two},
    {"7N1", 0x02, 7, P::None, S::One},  {"7N2", 0x06, 7, P::None, S::Two},
    {"7O1", 0x0A, 7, P::Odd, S::One},   {"7O2", 0x0E, 7, P::Odd, S::Two},
    {"7E1", 0x1A, 7, P::Even, S::One},  {"7E2", 0x1E, 7, P::Even, S::Two},
    {"7M1", 0x2A, 7, P::Mark, S::One},  {"7M2", 0x2E, 7, P::Mark, S::Two},
    {"7S1", 0x3A, 7, P::Space, S::One}, {"7S2", 0x3E, 7, P::Space, S::Two},
    {"8N1", 0x03, 8, P::None, S::One},  {"8N2", 0x07, 8, P::None, S::Two},
    {"8O1", 0x0B, 8, P::Odd, S::One},   {"8O2", 0x0F, 8, P::Odd, S::Two},
    {"8E1", 0x1B, 8, P::Even, S::One},  {"8E2", 0x1F, 8, P::Even, S::Two},
    {"8M1", 0x2B, 8, P::Mark, S::One},  {"8M2", 0x2F, 8, P::Mark, S::Two},
    {"8S1", 0x3B, 8, P::Space, S::One}, {"8S2", 0x3F, 8, P::Space, S::Two},
};

TEST(FramesTest, EveryFrameFromItsNameToTheRegisterAndOnToTheUart) {
  for (const FrameCase& f : kFrames) {
    SCOPED_TRACE(f.text);
    ASSERT_EQ(FrameLineControl(f.text), f.lcr);
    EXPECT_EQ(FrameText(f.lcr), f.text);
    const pc::LineFormat format = pc::Uart::DecodeLineFormat(12, f.lcr);
    EXPECT_EQ(format.dataBits, f.dataBits);
    EXPECT_EQ(format.parity, f.parity);
    EXPECT_EQ(format.stopBits, f.stopBits);
    EXPECT_FALSE(format.breakOn);
    for (size_t position = 0; position < kFrameTextLength; ++position) {
      EXPECT_TRUE(FrameCharacterFits(position, f.text[position])) << position;
    }
  }
}

// Each value of bits 0..5 is named, and the name leads back to a value the UART reads the same
// way: with parity off the even and stick bits count for nothing; break and DLAB are not named.
TEST(FramesTest, EveryRegisterValueHasTheNameOfTheFrameItSelects) {
  for (unsigned lcr = 0; lcr < 256; ++lcr) {
    SCOPED_TRACE(lcr);
    const std::string text = FrameText(static_cast<uint8_t>(lcr));
    const std::optional<uint8_t> back = FrameLineControl(text);
    ASSERT_TRUE(back.has_value()) << text;
    const pc::LineFormat asWritten = pc::Uart::DecodeLineFormat(12, static_cast<uint8_t>(lcr & 0x3F));
    EXPECT_EQ(pc::Uart::DecodeLineFormat(12, *back), asWritten) << text;
  }
  EXPECT_EQ(FrameText(0x13), "8N1");
  EXPECT_EQ(FrameText(0x5B), "8E1");
  EXPECT_EQ(FrameText(0x9A), "7E1");
}

TEST(FramesTest, TextsThatNameNoFrame) {
  for (const char* text : {"", "8N", "8N11", "4N1", "9N1", "8n1", "8X1", "8N0", "8N3", "N81", " 8N1", "8 N", "1.5"}) {
    EXPECT_FALSE(FrameLineControl(text).has_value()) << text;
  }
  EXPECT_FALSE(FrameCharacterFits(3, '1'));
}

// UseFrame stores the frame and its name, never the break or divisor-latch bit.
TEST(FramesTest, UseFrameKeepsTheFrameBitsAndItsName) {
  ResetProgramState();
  UseFrame(0x1B);
  EXPECT_EQ(Term.LineControl, 0x1B);
  EXPECT_EQ(Term.FormatText, "8E1");
  UseFrame(0xC7);
  EXPECT_EQ(Term.LineControl, 0x07);
  EXPECT_EQ(Term.FormatText, "8N2");
  ResetProgramState();
}

}  // namespace
}  // namespace korvalin::test
