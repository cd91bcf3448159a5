/*
 * Builds three 256-entry tables at compile time from the two glyph lists: each code's code point,
 * its UTF-8 bytes, and a reverse list sorted by code point. Lookups index the first two tables
 * directly, and UnicodeToCp437 does a binary search of the reverse list. Utf8ToCp437 decodes UTF-8
 * by hand and maps each character through that search. Cp437ToUtf8 joins the stored byte strings.
 */
#include "terminal/cp437.h"

#include <algorithm>
#include <array>
#include <utility>

namespace korvalin::host {

namespace {

// The glyphs of the codes that are not plain ASCII: 0x00-0x1F, then 0x7F-0xFF.
constexpr std::array<char16_t, 32> kLow = {
    u' ',    u'\u263A', u'\u263B', u'\u2665', u'\u2666', u'\u2663', u'\u2660', u'\u2022',
    u'\u25D8', u'\u25CB', u'\u25D9', u'\u2642', u'\u2640', u'\u266A', u'\u266B', u'\u263C',
    u'\u25BA', u'\u25C4', u'\u2195', u'\u203C', u'\u00B6', u'\u00A7', u'\u25AC', u'\u21A8',
    u'\u2191', u'\u2193', u'\u2192', u'\u2190', u'\u221F', u'\u2194', u'\u25B2', u'\u25BC'};

// Index 0 holds code 0x7F, so code c reads kHigh[c - 0x7F]; the 129 entries cover 0x7F through
// 0xFF.
constexpr std::array<char16_t, 129> kHigh = {
    u'\u2302',
    u'\u00C7', u'\u00FC', u'\u00E9', u'\u00E2', u'\u00E4', u'\u00E0', u'\u00E5', u'\u00E7',
    u'\u00EA', u'\u00EB', u'\u00E8', u'\u00EF', u'\u00EE', u'\u00EC', u'\u00C4', u'\u00C5',
    u'\u00C9', u'\u00E6', u'\u00C6', u'\u00F4', u'\u00F6', u'\u00F2', u'\u00FB', u'\u00F9',
    u'\u00FF', u'\u00D6', u'\u00DC', u'\u00A2', u'\u00A3', u'\u00A5', u'\u20A7', u'\u0192',
    u'\u00E1', u'\u00ED', u'\u00F3', u'\u00FA', u'\u00F1', u'\u00D1', u'\u00AA', u'\u00BA',
    u'\u00BF', u'\u2310', u'\u00AC', u'\u00BD', u'\u00BC', u'\u00A1', u'\u00AB', u'\u00BB',
    u'\u2591', u'\u2592', u'\u2593', u'\u2502', u'\u2524', u'\u2561', u'\u2562', u'\u2556',
    u'\u2555', u'\u2563', u'\u2551', u'\u2557', u'\u255D', u'\u255C', u'\u255B', u'\u2510',
    u'\u2514', u'\u2534', u'\u252C', u'\u251C', u'\u2500', u'\u253C', u'\u255E', u'\u255F',
    u'\u255A', u'\u2554', u'\u2569', u'\u2566', u'\u2560', u'\u2550', u'\u256C', u'\u2567',
    u'\u2568', u'\u2564', u'\u2565', u'\u2559', u'\u2558', u'\u2552', u'\u2553', u'\u256B',
    u'\u256A', u'\u2518', u'\u250C', u'\u2588', u'\u2584', u'\u258C', u'\u2590', u'\u2580',
    u'\u03B1', u'\u00DF', u'\u0393', u'\u03C0', u'\u03A3', u'\u03C3', u'\u00B5', u'\u03C4',
    u'\u03A6', u'\u0398', u'\u03A9', u'\u03B4', u'\u221E', u'\u03C6', u'\u03B5', u'\u2229',
    u'\u2261', u'\u00B1', u'\u2265', u'\u2264', u'\u2320', u'\u2321', u'\u00F7', u'\u2248',
    u'\u00B0', u'\u2219', u'\u00B7', u'\u221A', u'\u207F', u'\u00B2', u'\u25A0', u'\u00A0'};

// Built by the compiler: no initialisation at run time, so none that a bare-metal build without
// guarded statics would have to provide.
struct Tables {
  std::array<char32_t, 256> unicode{};
  std::array<std::array<char, 4>, 256> utf8{};  // bytes, then the length in the last slot
  std::array<std::pair<char32_t, uint8_t>, 256> reverse{};  // sorted by code point

  constexpr Tables() {
    for (int code = 0; code < 256; ++code) {
      char32_t cp = 0;
      if (code < 0x20) {
        cp = kLow[code];
      } else if (code < 0x7F) {
        cp = static_cast<char32_t>(code);
      } else {
        cp = kHigh[code - 0x7F];
      }
      unicode[code] = cp;
      auto& out = utf8[code];
      // One to three bytes suffice because every glyph here lies below U+10000; for example,
      // U+263A gives E2 98 BA.
      if (cp < 0x80) {
        out = {static_cast<char>(cp), 0, 0, 1};
      } else if (cp < 0x800) {
        out = {static_cast<char>(0xC0 | (cp >> 6)), static_cast<char>(0x80 | (cp & 0x3F)), 0, 2};
      } else {
        out = {static_cast<char>(0xE0 | (cp >> 12)), static_cast<char>(0x80 | ((cp >> 6) & 0x3F)),
               static_cast<char>(0x80 | (cp & 0x3F)), 3};
      }
      reverse[code] = {cp, static_cast<uint8_t>(code)};
    }
    // Code 0 is drawn as a blank but typing a blank means code 0x20.
    reverse[0] = {U' ', 0x20};
    // Entry 0 and code 0x20 now hold the same pair (U+0020, 0x20), so a search for a blank finds
    // 0x20 whichever entry it lands on.
    std::sort(reverse.begin(), reverse.end());
  }
};

// Being constexpr, the constructor, sort included, runs during compilation.
constexpr Tables kTables;

const Tables& GetTables() { return kTables; }

}  // namespace

char32_t Cp437ToUnicode(uint8_t code) { return GetTables().unicode[code]; }

std::string_view Cp437Utf8(uint8_t code) {
  const auto& entry = GetTables().utf8[code];
  // The length stored in slot 3 bounds the view, so the unused zero slots are never included; code
  // 0 yields the single blank byte.
  return {entry.data(), static_cast<size_t>(entry[3])};
}

int UnicodeToCp437(char32_t codePoint) {
  const auto& reverse = GetTables().reverse;
  // Pairs compare by code point and then by code, so searching with code 0 lands on the first pair
  // with that code point, if there is one.
  auto it = std::lower_bound(reverse.begin(), reverse.end(), std::pair<char32_t, uint8_t>{codePoint, 0});
  // -1 when the code point lies past every entry or the nearest entry holds a different one.
  if (it == reverse.end() || it->first != codePoint) return -1;
  return it->second;
}

std::string Utf8ToCp437(std::string_view text) {
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    // Leads C0, C1 and F5-FF, and continuation bytes 80-BF met as a lead, get length 0 and are
    // treated as invalid.
    const size_t length = lead < 0x80                   ? 1
                          : lead >= 0xC2 && lead <= 0xDF ? 2
                          : lead >= 0xE0 && lead <= 0xEF ? 3
                          : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                         : 0;
    // The lead keeps 3, 4 or 5 payload bits according to its length, and each continuation byte
    // shifts in six more.
    char32_t value = lead < 0x80 ? lead : lead & (length == 4 ? 0x07 : length == 3 ? 0x0F : 0x1F);
    // A sequence cut off by the end of the text is invalid, as is one whose lead has length 0.
    bool valid = length > 0 && i + length <= text.size();
    for (size_t k = 1; valid && k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      valid = (next & 0xC0) == 0x80;
      value = value << 6 | (next & 0x3F);
    }
    // Only the lead byte is consumed on failure, so each bad lead becomes one '?' and the bytes
    // after it are read again: E2 41 gives ?A.
    if (!valid) {
      out += '?';
      ++i;
      continue;
    }
    // Control characters and DEL are refused before the search and come out as '?'.
    const int code = value < 0x20 || value == 0x7F ? -1 : UnicodeToCp437(value);
    // A character without a code page 437 code, such as U+20AC, also becomes '?'.
    out += code > 0 ? static_cast<char>(code) : '?';
    i += length;
  }
  return out;
}

std::string Cp437ToUtf8(std::string_view codes) {
  std::string out;
  // Each code adds its stored one to three bytes, and code 0 becomes a blank.
  for (char code : codes) out += Cp437Utf8(static_cast<uint8_t>(code));
  return out;
}

}  // namespace korvalin::host
