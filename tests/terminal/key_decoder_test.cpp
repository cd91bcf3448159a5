#include "terminal/key_decoder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

namespace korvalin::host {

void PrintTo(const InputEvent& event, std::ostream* os) {
  char text[48];
  if (event.kind == InputEvent::Key) {
    std::snprintf(text, sizeof text, "key %04X", event.key);
  } else if (event.kind == InputEvent::Scroll) {
    std::snprintf(text, sizeof text, "scroll step %d", event.key);
  } else {
    std::snprintf(text, sizeof text, "pointer col %d row %d buttons %d", event.pointer.column,
                  event.pointer.row, event.pointer.buttons);
  }
  *os << text;
}

namespace {

constexpr uint64_t kMs = 1'000'000;

// Host time ns after the clock's start.
pc::HostTime At(uint64_t ns) { return pc::HostTime{ns}; }

std::vector<InputEvent> Decode(KeyDecoder& decoder, std::string_view bytes, uint64_t nowNs = 0) {
  std::vector<InputEvent> out;
  decoder.Feed({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()}, At(nowNs), out);
  return out;
}

// Decodes bytes that arrive together, then lets the escape timeout run out.
std::vector<InputEvent> DecodeAll(std::string_view bytes) {
  KeyDecoder decoder;
  std::vector<InputEvent> out = Decode(decoder, bytes);
  decoder.Tick(At(KeyDecoder::kEscapeTimeoutNs), out);
  return out;
}

std::vector<InputEvent> Keys(std::initializer_list<uint16_t> keys) {
  std::vector<InputEvent> out;
  for (uint16_t key : keys) out.push_back(KeyEvent(key));
  return out;
}

struct KeyCase {
  const char* name;
  std::string bytes;
  std::vector<uint16_t> keys;
};

class KeyBytes : public testing::TestWithParam<KeyCase> {};

TEST_P(KeyBytes, GiveBiosKeyWords) {
  const KeyCase& c = GetParam();
  std::vector<InputEvent> expected;
  for (uint16_t key : c.keys) expected.push_back(KeyEvent(key));
  EXPECT_EQ(DecodeAll(c.bytes), expected);
}

const KeyCase kKeyCases[] = {
    {"LowerLetters", "ax", {0x1E61, 0x2D78}},
    {"UpperLetters", "AZ", {0x1E41, 0x2C5A}},
    {"DigitsAndShiftedDigits", "1!0)", {0x0231, 0x0221, 0x0B30, 0x0B29}},
    {"Punctuation", " -=[];'`\\,./", {0x3920, 0x0C2D, 0x0D3D, 0x1A5B, 0x1B5D, 0x273B, 0x2827, 0x2960,
                                      0x2B5C, 0x332C, 0x342E, 0x352F}},
    {"ShiftedPunctuation", "_+{}:\"~|<>?@#$%^&*(", {0x0C5F, 0x0D2B, 0x1A7B, 0x1B7D, 0x273A, 0x2822,
                                                      0x297E, 0x2B7C, 0x333C, 0x343E, 0x353F, 0x0340,
                                                      0x0423, 0x0524, 0x0625, 0x075E, 0x0826, 0x092A,
                                                      0x0A28}},
    {"Enter", "\r", {0x1C0D}},
    {"BackspaceBothEncodings", std::string("\x7f\x08"), {0x0E08, 0x0E08}},
    {"Tab", "\t", {0x0F09}},
    {"CtrlLetters", std::string("\x01\x03\x11\x13\x1a"), {0x1E01, 0x2E03, 0x1011, 0x1F13, 0x2C1A}},
    {"CtrlJ", "\n", {0x240A}},
    {"CtrlAt", std::string("\0", 1), {0x0300}},
    {"F1ToF4", "\x1bOP\x1bOQ\x1bOR\x1bOS", {0x3B00, 0x3C00, 0x3D00, 0x3E00}},
    {"F5ToF12", "\x1b[15~\x1b[17~\x1b[18~\x1b[19~\x1b[20~\x1b[21~\x1b[23~\x1b[24~",
     {0x3F00, 0x4000, 0x4100, 0x4200, 0x4300, 0x4400, 0x8500, 0x8600}},
    {"OlderF1ToF4", "\x1b[11~\x1b[14~", {0x3B00, 0x3E00}},
    {"LinuxConsoleF1ToF5", "\x1b[[A\x1b[[E", {0x3B00, 0x3F00}},
    {"ModifiedF1", "\x1b[1;2P\x1b[1;5P\x1b[1;3P", {0x5400, 0x5E00, 0x6800}},
    {"ModifiedF10AndF12", "\x1b[21;2~\x1b[21;5~\x1b[21;3~\x1b[24;3~", {0x5D00, 0x6700, 0x7100, 0x8C00}},
    {"AltWinsOverCtrlAndShift", "\x1b[1;8P\x1b[1;6P", {0x6800, 0x5E00}},
    {"Arrows", "\x1b[A\x1b[B\x1b[D\x1b[C", {0x4800, 0x5000, 0x4B00, 0x4D00}},
    {"ApplicationArrows", "\x1bOA\x1bOD", {0x4800, 0x4B00}},
    {"ModifiedArrows", "\x1b[1;5A\x1b[1;3A\x1b[1;2A\x1b[1;5D", {0x8D00, 0x9800, 0x4800, 0x7300}},
    {"HomeEndBothEncodings", "\x1b[1~\x1b[4~\x1b[H\x1b[F\x1bOH\x1bOF",
     {0x4700, 0x4F00, 0x4700, 0x4F00, 0x4700, 0x4F00}},
    {"PageInsertDelete", "\x1b[5~\x1b[6~\x1b[2~\x1b[3~", {0x4900, 0x5100, 0x5200, 0x5300}},
    {"CtrlPageAndDelete", "\x1b[5;5~\x1b[3;5~", {0x8400, 0x9300}},
    {"ShiftTab", "\x1b[Z", {0x0F00}},
    {"AltLetters", "\x1bx\x1bX\x1b" "b\x1bu", {0x2D00, 0x2D00, 0x3000, 0x1600}},
    {"AltDigits", "\x1b" "1\x1b" "9\x1b" "0\x1b-\x1b=", {0x7800, 0x8000, 0x8100, 0x8200, 0x8300}},
    {"AltControlKeys", "\x1b\r\x1b\x7f", {0x1C00, 0x0E00}},
    {"EscTwiceIsTwoEscs", "\x1b\x1b", {0x011B, 0x011B}},
    {"UnknownSequenceDropped", "\x1b[I\x1b[99~q", {0x1071}},
    {"Utf8Cp437Letters", "\xc3\xa9\xc3\x84\xc3\x9f", {0x0082, 0x008E, 0x00E1}},
    {"Utf8Cp437Symbols", "\xe2\x96\x91\xe2\x98\xba\xc2\xa3", {0x00B0, 0x0001, 0x009C}},
    {"Utf8WithoutCp437CodeDropped", "\xe2\x82\xac" "a", {0x1E61}},
    {"BrokenUtf8Dropped", "\xc3" "a\xff" "b", {0x1E61, 0x3062}},
};

INSTANTIATE_TEST_SUITE_P(Decoder, KeyBytes, testing::ValuesIn(kKeyCases),
                         [](const auto& param) { return std::string(param.param.name); });

// The two ways a terminal sends Alt. With Alt as the ESC prefix (asked for at start; tmux and
// most terminals honour it) Alt+x is ESC x, a command. A terminal that marks Alt with the eighth
// bit sends Alt+x as the character x + 0x80, UTF-8 encoded: the very bytes of typing that
// character (o with stroke for Alt+x). Those are read as the character in both modes, so a typed
// letter never runs a command; the price is that such a terminal has no Alt commands.
struct AltCase {
  const char* name;
  std::string escapePrefix;  // Alt+key with Alt as the ESC prefix
  uint16_t command;          // what that gives
  std::string eighthBit;     // the same Alt+key with Alt as the eighth bit, or the typed letter
  std::vector<uint16_t> typed;  // what those bytes give: the letter's code, or nothing
};

class AltModes : public testing::TestWithParam<AltCase> {};

TEST_P(AltModes, OnlyTheEscPrefixRunsCommands) {
  const AltCase& c = GetParam();
  EXPECT_EQ(DecodeAll(c.escapePrefix), Keys({c.command})) << "Alt as the ESC prefix";
  std::vector<InputEvent> expected;
  for (uint16_t key : c.typed) expected.push_back(KeyEvent(key));
  EXPECT_EQ(DecodeAll(c.eighthBit), expected) << "Alt as the eighth bit, or the letter typed";
}

// Typing each of the first seven letters once ended the program, flooded the line, cleared the
// screen, opened the address prompt, switched OUT2 off or changed the frame. Letters with a code
// page 437 code are sent as that code; the others are not sent at all.
const AltCase kAltCases[] = {
    {"OWithStrokeIsNotAltX", "\x1bx", 0x2D00, "\xc3\xb8", {}},
    {"OWithTildeIsNotAltU", "\x1bu", 0x1600, "\xc3\xb5", {}},
    {"AWithTildeIsNotAltC", "\x1b" "c", 0x2E00, "\xc3\xa3", {}},
    {"CapitalACircumflexIsNotAltB", "\x1b" "B", 0x3000, "\xc3\x82", {}},
    {"CapitalAGraveIsNotAlt2", "\x1b@", 0x7900, "\xc3\x80", {}},
    {"CedillaIsNotAlt8", "\x1b" "8", 0x7F00, "\xc2\xb8", {}},
    {"BrokenBarIsNotAlt7", "\x1b&", 0x7E00, "\xc2\xa6", {}},
    {"EAcuteIsNotAltI", "\x1bi", 0x1700, "\xc3\xa9", {0x0082}},
    {"ADiaeresisIsNotAltD", "\x1b" "d", 0x2000, "\xc3\xa4", {0x0084}},
    {"PlusMinusIsNotAlt1", "\x1b" "1", 0x7800, "\xc2\xb1", {0x00F1}},
    // A terminal that is not in UTF-8 sends a lone byte with the eighth bit: never a key.
    {"LoneEighthBitByteIsDropped", "\x1bx", 0x2D00, "\xf8", {}},
};

INSTANTIATE_TEST_SUITE_P(Decoder, AltModes, testing::ValuesIn(kAltCases),
                         [](const auto& param) { return std::string(param.param.name); });

// Every character from U+0080 to U+00FF, and a sample above, is a character code or nothing:
// never an extended key (character code 0), which is what the program reads as a command.
TEST(TypedCharacters, NeverGiveAnExtendedKey) {
  std::vector<char32_t> points;
  for (char32_t cp = 0x80; cp <= 0xFF; ++cp) points.push_back(cp);
  for (char32_t cp : {0x0100, 0x0153, 0x20AC, 0x2500, 0x263A, 0x1F600}) points.push_back(cp);
  for (char32_t cp : points) {
    std::string bytes;
    if (cp < 0x800) {
      bytes = {static_cast<char>(0xC0 | (cp >> 6)), static_cast<char>(0x80 | (cp & 0x3F))};
    } else if (cp < 0x10000) {
      bytes = {static_cast<char>(0xE0 | (cp >> 12)), static_cast<char>(0x80 | ((cp >> 6) & 0x3F)),
               static_cast<char>(0x80 | (cp & 0x3F))};
    } else {
      bytes = {static_cast<char>(0xF0 | (cp >> 18)), static_cast<char>(0x80 | ((cp >> 12) & 0x3F)),
               static_cast<char>(0x80 | ((cp >> 6) & 0x3F)), static_cast<char>(0x80 | (cp & 0x3F))};
    }
    std::vector<InputEvent> out = DecodeAll(bytes);
    ASSERT_LE(out.size(), 1u) << "U+" << std::hex << static_cast<uint32_t>(cp);
    if (out.empty()) continue;
    EXPECT_EQ(out[0].kind, InputEvent::Key);
    EXPECT_NE(out[0].key & 0xFF, 0) << "U+" << std::hex << static_cast<uint32_t>(cp) << " gave key "
                                    << out[0].key;
  }
}

TEST(KeyDecoderEscape, LoneEscWaitsForTheTimeout) {
  KeyDecoder decoder;
  EXPECT_TRUE(Decode(decoder, "\x1b", 100 * kMs).empty());
  EXPECT_EQ(decoder.Deadline(), At(100 * kMs + KeyDecoder::kEscapeTimeoutNs));
  std::vector<InputEvent> out;
  decoder.Tick(At(100 * kMs + KeyDecoder::kEscapeTimeoutNs - 1), out);
  EXPECT_TRUE(out.empty());
  decoder.Tick(At(100 * kMs + KeyDecoder::kEscapeTimeoutNs), out);
  EXPECT_EQ(out, Keys({0x011B}));
  EXPECT_EQ(decoder.Deadline(), pc::kHostNever);
}

TEST(KeyDecoderEscape, ByteWithinTheTimeoutMakesAltKey) {
  KeyDecoder decoder;
  EXPECT_TRUE(Decode(decoder, "\x1b", 0).empty());
  EXPECT_EQ(Decode(decoder, "x", 10 * kMs), Keys({0x2D00}));
}

TEST(KeyDecoderEscape, ByteAfterTheTimeoutIsAKeyOfItsOwn) {
  // Nobody called Tick in time: the late byte still cannot join the ESC.
  KeyDecoder decoder;
  Decode(decoder, "\x1b", 0);
  EXPECT_EQ(Decode(decoder, "x", 50 * kMs), Keys({0x011B, 0x2D78}));
}

TEST(KeyDecoderEscape, EscThenOpeningBracketAloneIsAltBracket) {
  EXPECT_EQ(DecodeAll("\x1b["), Keys({0x1A00}));
  EXPECT_EQ(DecodeAll("\x1bO"), Keys({0x1800}));
}

TEST(KeyDecoderEscape, UnfinishedSequenceIsDroppedAtTheTimeout) {
  EXPECT_EQ(DecodeAll("\x1b[1;5"), Keys({}));
}

TEST(KeyDecoderSplit, EverySplitOfASequenceGivesTheSameKeys) {
  const std::string bytes = "a\x1b[15;2~\x1bOP\x1b[<0;10;25M\xc3\xa9\x1b[1;5A\x1bx";
  const std::vector<InputEvent> whole = DecodeAll(bytes);
  ASSERT_EQ(whole.size(), 7u);
  for (size_t split = 1; split < bytes.size(); ++split) {
    KeyDecoder decoder;
    std::vector<InputEvent> out = Decode(decoder, std::string_view(bytes).substr(0, split), 0);
    std::vector<InputEvent> rest = Decode(decoder, std::string_view(bytes).substr(split), 5 * kMs);
    out.insert(out.end(), rest.begin(), rest.end());
    EXPECT_EQ(out, whole) << "split after byte " << split;
  }
}

TEST(KeyDecoderSplit, ByteByByteWithinTheTimeout) {
  const std::string bytes = "\x1b[24~\x1b[<2;80;1M";
  KeyDecoder decoder;
  std::vector<InputEvent> out;
  uint64_t now = 0;
  for (char c : bytes) {
    now += 2 * kMs;
    std::vector<InputEvent> part = Decode(decoder, std::string_view(&c, 1), now);
    out.insert(out.end(), part.begin(), part.end());
  }
  EXPECT_EQ(out, (std::vector<InputEvent>{KeyEvent(0x8600), PointerEvent(79, 0, 2)}));
}

struct PointerCase {
  const char* name;
  std::string bytes;
  std::vector<InputEvent> events;
};

class PointerBytes : public testing::TestWithParam<PointerCase> {};

TEST_P(PointerBytes, GivePointerReports) {
  EXPECT_EQ(DecodeAll(GetParam().bytes), GetParam().events);
}

const PointerCase kPointerCases[] = {
    {"LeftPressAndRelease", "\x1b[<0;10;25M\x1b[<0;10;25m", {PointerEvent(9, 24, 1), PointerEvent(9, 24, 0)}},
    {"RightAndMiddle", "\x1b[<2;1;1M\x1b[<1;1;1M\x1b[<2;1;1m",
     {PointerEvent(0, 0, 2), PointerEvent(0, 0, 6), PointerEvent(0, 0, 4)}},
    {"BothButtons", "\x1b[<0;5;5M\x1b[<2;5;5M", {PointerEvent(4, 4, 1), PointerEvent(4, 4, 3)}},
    {"MotionWithNoButton", "\x1b[<35;40;25M", {PointerEvent(39, 24, 0)}},
    {"DragKeepsTheButton", "\x1b[<0;1;1M\x1b[<32;2;1M", {PointerEvent(0, 0, 1), PointerEvent(1, 0, 1)}},
    {"MotionWithNoButtonClearsAMissedRelease", "\x1b[<0;1;1M\x1b[<35;2;1M",
     {PointerEvent(0, 0, 1), PointerEvent(1, 0, 0)}},
    {"ModifierBitsIgnored", "\x1b[<16;3;4M", {PointerEvent(2, 3, 1)}},
    // The wheel is a look back, never a click; tilting it is dropped.
    {"WheelUpAndDown", "\x1b[<64;3;4M\x1b[<65;3;4M\x1b[<80;3;4M",
     {ScrollEvent(kScrollWheelUp), ScrollEvent(kScrollWheelDown), ScrollEvent(kScrollWheelUp)}},
    {"WheelInLegacyEncoding", "\x1b[M`!!\x1b[Ma!!", {ScrollEvent(kScrollWheelUp), ScrollEvent(kScrollWheelDown)}},
    {"WheelTiltAndMotionDropped", "\x1b[<66;3;4M\x1b[<67;3;4M\x1b[<96;3;4M", {}},
    {"LargeCoordinates", "\x1b[<35;300;120M", {PointerEvent(299, 119, 0)}},
    {"LegacyEncoding", "\x1b[M !!\x1b[M#!!", {PointerEvent(0, 0, 1), PointerEvent(0, 0, 0)}},
    {"DecimalLegacyEncoding", "\x1b[32;10;5M\x1b[35;10;5M", {PointerEvent(9, 4, 1), PointerEvent(9, 4, 0)}},
    {"KeysAroundReports", "a\x1b[<0;2;2Mb", {KeyEvent(0x1E61), PointerEvent(1, 1, 1), KeyEvent(0x3062)}},
    // Shift alone with PgUp or PgDn asks for a page of the past; with Ctrl or Alt too it is a key.
    {"ShiftPageUpAndDown", "\x1b[5;2~\x1b[6;2~", {ScrollEvent(kScrollPageUp), ScrollEvent(kScrollPageDown)}},
    {"ShiftWithOtherModifiersOnPagesIsAKey", "\x1b[5;6~\x1b[6;4~", {KeyEvent(0x8400), KeyEvent(0xA100)}},
};

INSTANTIATE_TEST_SUITE_P(Decoder, PointerBytes, testing::ValuesIn(kPointerCases),
                         [](const auto& param) { return std::string(param.param.name); });

TEST(KeyDecoderParameters, OutOfRangeOrMalformedSequencesAreDiscardedWhole) {
  const char* const kSequences[] = {
      "\x1b[-2147483648;1;1M",  // would overflow the X10 code
      "\x1b[2147483648;1;1M",   // does not fit an int
      "\x1b[99999999999999999999~",
      "\x1b[<0;-5;3M",          // a negative coordinate
      "\x1b[<0;10000;1M",       // beyond any terminal
      "\x1b[<0;1;99999999999m",
      "\x1b[1;-5A",             // a negative modifier
      "\x1b[1;+5A",
      "\x1b[1;5:3A",            // a sub-parameter we do not take
      "\x1b[15 ~",
      "\x1b[-1~",
  };
  for (const char* sequence : kSequences) {
    SCOPED_TRACE(testing::PrintToString(std::string(sequence)));
    EXPECT_EQ(DecodeAll(std::string(sequence) + "a"), Keys({0x1E61})) << "only the a after it";
  }
  // The largest parameters taken still work.
  EXPECT_EQ(DecodeAll("\x1b[<0;9999;9999M"), std::vector<InputEvent>{PointerEvent(9998, 9998, 1)});
  EXPECT_EQ(DecodeAll("\x1b[0015~"), Keys({0x3F00})) << "leading zeros are still a number";
}

// A sequence longer than any we know (a wide mouse report, a paste of garbage) is discarded up to
// its final byte, however long: none of it may be taken for typed keys, and a key after it works.
TEST(KeyDecoderParameters, OverlongSequencesAreDiscardedUpToTheirFinalByte) {
  std::string wide = "\x1b[<";
  for (int i = 0; i < 20; ++i) wide += "1;";
  wide += "0;5;7M";
  ASSERT_EQ(wide.size(), 49u);
  std::string huge = "\x1b[" + std::string(100'000, '1') + "~";
  std::string huger = "\x1bO" + std::string(100'000, ';') + "P";
  for (const std::string& sequence : {wide, huge, huger}) {
    SCOPED_TRACE(sequence.substr(0, 40));
    EXPECT_EQ(DecodeAll(sequence + "\x1bx"), Keys({0x2D00})) << "only the Alt+X after it";
    // The same in pieces, as a terminal's reads would split it.
    KeyDecoder decoder;
    std::vector<InputEvent> out;
    for (size_t at = 0; at < sequence.size(); at += 7) {
      const std::string_view piece = std::string_view(sequence).substr(at, 7);
      decoder.Feed({reinterpret_cast<const uint8_t*>(piece.data()), piece.size()}, At(at), out);
    }
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(Decode(decoder, "\x1bx", sequence.size()), Keys({0x2D00}));
  }
  // A control byte breaks the discard off and counts as typed; the timeout ends it too.
  EXPECT_EQ(DecodeAll("\x1b[" + std::string(40, '1') + "\r"), Keys({0x1C0D}));
  KeyDecoder decoder;
  EXPECT_TRUE(Decode(decoder, "\x1b[" + std::string(40, '2')).empty());
  EXPECT_TRUE(Decode(decoder, "33", KeyDecoder::kEscapeTimeoutNs).empty()) << "a slow read goes on with it";
  EXPECT_EQ(Decode(decoder, "ab", KeyDecoder::kEscapeTimeoutNs + KeyDecoder::kDiscardTimeoutNs),
            Keys({0x1E61, 0x3062}));
}

TEST(KeyTables, AltKeysFollowTheBiosTable) {
  const char* letters = "abcdefghijklmnopqrstuvwxyz";
  const uint8_t scans[] = {0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26, 0x32,
                           0x31, 0x18, 0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C};
  for (int i = 0; i < 26; ++i) {
    EXPECT_EQ(AltKey(static_cast<uint8_t>(letters[i])), scans[i] << 8) << letters[i];
    EXPECT_EQ(AsciiKey(static_cast<uint8_t>(letters[i])), scans[i] << 8 | letters[i]) << letters[i];
    if (letters[i] == 'h' || letters[i] == 'i' || letters[i] == 'm') continue;  // Backspace, Tab, Enter
    EXPECT_EQ(DecodeAll(std::string(1, static_cast<char>(i + 1))),
              Keys({static_cast<uint16_t>(scans[i] << 8 | (i + 1))}))
        << "Ctrl+" << letters[i];
  }
  const char* digits = "1234567890";
  for (int i = 0; i < 10; ++i) EXPECT_EQ(AltKey(static_cast<uint8_t>(digits[i])), (0x78 + i) << 8) << digits[i];
}

}  // namespace
}  // namespace korvalin::host
