// Bytes typed in hex for Alt+H: what is sent, and what is refused and where.
#include "program/setup/hex_bytes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvalin::test {
namespace {

// One parse case: the input text, the bytes it must give, and for a refused text the fault and the
// column counted from 1. The defaults, kNone and 0, mark a text that is sent.
struct HexCase {
  std::string text;
  std::vector<uint8_t> bytes;
  HexBytesFault fault = HexBytesFault::kNone;
  size_t column = 0;
};

// gtest prints a failing parameter with this, so a failure is named by its quoted input text.
void PrintTo(const HexCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }

class ParseHexBytesTest : public ::testing::TestWithParam<HexCase> {};

TEST_P(ParseHexBytesTest, GivesTheBytesOrTheFaultAndItsColumn) {
  const HexCase& c = GetParam();
  const HexBytes parsed = ParseHexBytes(c.text);
  EXPECT_EQ(parsed.fault, c.fault);
  EXPECT_EQ(parsed.column, c.column);
  // Only the first count entries of bytes are compared; whatever lies past count plays no part.
  EXPECT_EQ(std::vector<uint8_t>(parsed.bytes.begin(), parsed.bytes.begin() + static_cast<long>(parsed.count)),
            c.bytes);
}

// 128 hex digits make 64 bytes, the most accepted. One more pair gives kTooMany at column 129, the
// first digit past the 64th byte; with a blank first it is column 130.
const std::string k64Bytes = std::string(128, 'f');

INSTANTIATE_TEST_SUITE_P(
    Sent, ParseHexBytesTest,
    ::testing::Values(HexCase{"41 42 0d", {0x41, 0x42, 0x0D}}, HexCase{"41420d", {0x41, 0x42, 0x0D}},
                      HexCase{"4142 0D", {0x41, 0x42, 0x0D}}, HexCase{"  00   ff  ", {0x00, 0xFF}},
                      HexCase{"aBcD", {0xAB, 0xCD}}, HexCase{"7F", {0x7F}}, HexCase{"", {}},
                      HexCase{"    ", {}}, HexCase{k64Bytes, std::vector<uint8_t>(64, 0xFF)},
                      HexCase{k64Bytes + "   ", std::vector<uint8_t>(64, 0xFF)}));

// The column is where the offending group or character starts: in "41 4 2" the group "4" starts at
// column 4, and "414" is faulted at column 1, where its group of three digits begins.
INSTANTIATE_TEST_SUITE_P(
    Refused, ParseHexBytesTest,
    ::testing::Values(HexCase{"4", {}, HexBytesFault::kOddDigits, 1}, HexCase{"414", {}, HexBytesFault::kOddDigits, 1},
                      // A blank inside a byte splits it: each group holds whole bytes.
                      HexCase{"41 4 2", {}, HexBytesFault::kOddDigits, 4},
                      HexCase{"41 42 0", {}, HexBytesFault::kOddDigits, 7},
                      HexCase{"41 g2", {}, HexBytesFault::kNotHex, 4}, HexCase{"0x41", {}, HexBytesFault::kNotHex, 2},
                      HexCase{"41,42", {}, HexBytesFault::kNotHex, 3}, HexCase{"41\t42", {}, HexBytesFault::kNotHex, 3},
                      HexCase{"-1", {}, HexBytesFault::kNotHex, 1},
                      // The first fault from the left counts.
                      HexCase{"123 zz", {}, HexBytesFault::kOddDigits, 1},
                      HexCase{"12 z 3", {}, HexBytesFault::kNotHex, 4},
                      HexCase{k64Bytes + "00", {}, HexBytesFault::kTooMany, 129},
                      HexCase{k64Bytes + " 0", {}, HexBytesFault::kTooMany, 130}));

}  // namespace
}  // namespace korvalin::test
