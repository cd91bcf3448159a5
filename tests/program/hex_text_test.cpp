/*
 * Checks the text helpers. HexStr and Hex3 write upper-case hex digits; ParseNumber reads a signed
 * decimal or '$' hex number; HexToWord reads plain hex digits; RightStr takes the last characters
 * of a text and UpperStr upper-cases one. Each test runs a table of inputs and expected results
 * and reports the failing input with the failure. The tables show that ParseNumber and HexToWord
 * give 0 for any text they reject, so an input that reads as 0 cannot be told from a rejected one.
 */
#include "program/setup/hex_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace korvalin {
namespace {

TEST(HexStrTest, LowestDigitsPaddedWithZeros) {
  struct Case {
    uint32_t value;
    uint8_t digits;
    std::string text;
  };
  // Asking for fewer digits than the value has keeps the lowest ones, 0x12345 with 4 giving
  // "2345". More than eight digits still gives eight: 9 and 255 both give the full 32-bit value.
  const std::vector<Case> cases = {
      {0x300, 4, "0300"},        {5, 1, "5"},          {0xFF, 2, "FF"},          {0x12345, 4, "2345"},
      {0x0, 4, "0000"},          {0xFFFF, 4, "FFFF"},  {10, 1, "A"},             {0x0D, 2, "0D"},
      {0xDEADBEEF, 8, "DEADBEEF"}, {0xDEADBEEF, 9, "DEADBEEF"}, {0x1, 255, "00000001"}, {0xABCDEF, 3, "DEF"},
  };
  for (const auto& c : cases) EXPECT_EQ(HexStr(c.value, c.digits), c.text) << c.value << "/" << int(c.digits);
}

TEST(Hex3Test, ThreeDigitsDroppingTheTopNibble) {
  EXPECT_EQ(Hex3(0x300), "300");
  EXPECT_EQ(Hex3(5), "005");
  EXPECT_EQ(Hex3(0x1234), "234");
  EXPECT_EQ(Hex3(0xFFFF), "FFF");
  EXPECT_EQ(Hex3(0xABC), "ABC");
}

TEST(ParseNumberTest, ReadsWholeNumbersAndRejectsTheRest) {
  struct Case {
    std::string text;
    int32_t value;
  };
  // Only leading blanks are allowed, never a tab or a trailing blank. One sign may come before an
  // optional '$'. A value outside int32_t gives 0, but leading zeros do not count toward that
  // limit. '$' hex takes all 32 bits, so $FFFFFFFF is -1 and -$FFFFFFFF negates that to 1.
  const std::vector<Case> cases = {
      {"9600", 9600},
      {"+9600", 9600},
      {"009600", 9600},
      {"  9600", 9600},
      {"-12", -12},
      {"$2580", 9600},
      {"$ff", 255},
      {"$Ff", 255},
      {"-$10", -16},
      {"+$10", 16},
      {"  -$10", -16},
      {"9600 ", 0},
      {"96O0", 0},
      {"", 0},
      {"   ", 0},
      {"+", 0},
      {"-", 0},
      {"$", 0},
      {"-$", 0},
      {"\t9600", 0},
      {"- 5", 0},
      {"$-5", 0},
      {"$ 5", 0},
      {"+-5", 0},
      {"5-", 0},
      {"12ab", 0},
      {"$12G", 0},
      {"2147483647", 2147483647},
      {"2147483648", 0},
      {"-2147483648", std::numeric_limits<int32_t>::min()},
      {"-2147483649", 0},
      {"99999999999999999999", 0},
      {"0000000000000000000012", 12},
      {"$FFFFFFFF", -1},
      {"$80000000", std::numeric_limits<int32_t>::min()},
      {"$7FFFFFFF", 2147483647},
      {"$100000000", 0},
      {"$0000000000FF", 255},
      {"-$FFFFFFFF", 1},
      {"-0", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseNumber(c.text), c.value) << '"' << c.text << '"';
}

TEST(HexToWordTest, HexDigitsOnly) {
  struct Case {
    std::string text;
    uint16_t value;
  };
  // No blanks, signs or prefixes are allowed. More than four digits keeps the low 16 bits: "12345"
  // gives 0x2345.
  const std::vector<Case> cases = {
      {"3F8", 0x3F8}, {"3f8", 0x3F8}, {"0300", 0x300}, {"FFFF", 0xFFFF}, {"0", 0},      {"A", 0xA},
      {"", 0},        {"3G8", 0},     {"3 8", 0},      {" 3F8", 0},      {"3F8 ", 0},   {"-1", 0},
      {"+1", 0},      {"$10", 0},     {"12345", 0x2345}, {"0x10", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(HexToWord(c.text), c.value) << '"' << c.text << '"';
}

TEST(RightStrTest, LastCharactersOrNothing) {
  // When n is longer than the text, the result is empty, not the whole text.
  EXPECT_EQ(RightStr("7E", 3), "");
  EXPECT_EQ(RightStr("-p7E1", 3), "7E1");
  EXPECT_EQ(RightStr("8N1", 3), "8N1");
  EXPECT_EQ(RightStr("", 1), "");
  EXPECT_EQ(RightStr("abc", 1), "c");
}

TEST(UpperStrTest, OnlyLettersAToZChange) {
  EXPECT_EQ(UpperStr("7e1"), "7E1");
  EXPECT_EQ(UpperStr("8n1"), "8N1");
  // Only 'a' to 'z' change; the characters on either side of both letter ranges and bytes above
  // 0x7F stay as they are.
  EXPECT_EQ(UpperStr("azAZ09@[`{"), "AZAZ09@[`{");
  const std::string high = "\x01\x7F\x80\xE1\xFF";
  EXPECT_EQ(UpperStr(high), high);
  EXPECT_EQ(UpperStr(""), "");
}

}  // namespace
}  // namespace korvalin
