#include "terminal/key_decoder.h"

#include <array>
#include <charconv>

#include "terminal/cp437.h"

namespace korvalin::host {

namespace {

// Scan codes of the US keyboard for the printable characters 0x20..0x7E.
constexpr std::array<uint8_t, 95> kPrintableScan = {
    0x39, 0x02, 0x28, 0x04, 0x05, 0x06, 0x08, 0x28, 0x0A, 0x0B, 0x09, 0x0D, 0x33, 0x0C, 0x34, 0x35,  // ' '../
    0x0B, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x27, 0x27, 0x33, 0x0D, 0x34, 0x35,  // 0..?
    0x03, 0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26, 0x32, 0x31, 0x18,  // @..O
    0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C, 0x1A, 0x2B, 0x1B, 0x07, 0x0C,  // P.._
    0x29, 0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26, 0x32, 0x31, 0x18,  // `..o
    0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C, 0x1A, 0x2B, 0x1B, 0x29};      // p..~

uint8_t ScanOf(uint8_t ascii) { return kPrintableScan[ascii - 0x20]; }

// Keys that send an escape sequence, and their words: plain, Shift, Ctrl, Alt.
enum NamedKey : uint8_t {
  F1, F2, F3, F4, F5, F6, F7, F8, F9, F10, F11, F12,
  Up, Down, Left, Right, Home, End, PageUp, PageDown, Insert, Delete,
  NamedKeyCount
};

constexpr std::array<std::array<uint16_t, 4>, NamedKeyCount> kNamedKeys = {{
    {0x3B00, 0x5400, 0x5E00, 0x6800},  // F1
    {0x3C00, 0x5500, 0x5F00, 0x6900},
    {0x3D00, 0x5600, 0x6000, 0x6A00},
    {0x3E00, 0x5700, 0x6100, 0x6B00},
    {0x3F00, 0x5800, 0x6200, 0x6C00},
    {0x4000, 0x5900, 0x6300, 0x6D00},
    {0x4100, 0x5A00, 0x6400, 0x6E00},
    {0x4200, 0x5B00, 0x6500, 0x6F00},
    {0x4300, 0x5C00, 0x6600, 0x7000},
    {0x4400, 0x5D00, 0x6700, 0x7100},  // F10
    {0x8500, 0x8700, 0x8900, 0x8B00},  // F11 (enhanced keyboard only)
    {0x8600, 0x8800, 0x8A00, 0x8C00},  // F12
    {0x4800, 0x4800, 0x8D00, 0x9800},  // Up
    {0x5000, 0x5000, 0x9100, 0xA000},  // Down
    {0x4B00, 0x4B00, 0x7300, 0x9B00},  // Left
    {0x4D00, 0x4D00, 0x7400, 0x9D00},  // Right
    {0x4700, 0x4700, 0x7700, 0x9700},  // Home
    {0x4F00, 0x4F00, 0x7500, 0x9F00},  // End
    {0x4900, 0x4900, 0x8400, 0x9900},  // PgUp
    {0x5100, 0x5100, 0x7600, 0xA100},  // PgDn
    {0x5200, 0x5200, 0x9200, 0xA200},  // Ins
    {0x5300, 0x5300, 0x9300, 0xA300},  // Del
}};

// ESC [ n ~ : the number names the key.
struct TildeKey {
  int number;
  NamedKey key;
};
constexpr std::array<TildeKey, 20> kTildeKeys = {{
    {1, Home}, {2, Insert}, {3, Delete}, {4, End}, {5, PageUp}, {6, PageDown}, {7, Home}, {8, End},
    {11, F1}, {12, F2}, {13, F3}, {14, F4}, {15, F5}, {17, F6}, {18, F7}, {19, F8}, {20, F9},
    {21, F10}, {23, F11}, {24, F12},
}};

// The key named by the final byte of ESC [ ... or ESC O ... (NamedKeyCount: none).
NamedKey LetterKey(char final) {
  switch (final) {
    case 'A': return Up;
    case 'B': return Down;
    case 'C': return Right;
    case 'D': return Left;
    case 'H': return Home;
    case 'F': return End;
    case 'P': return F1;
    case 'Q': return F2;
    case 'R': return F3;
    case 'S': return F4;
    default: return NamedKeyCount;
  }
}

// xterm's modifier parameter: 1 + (Shift 1, Alt 2, Ctrl 4, Meta 8). Alt wins over Ctrl over
// Shift, as the BIOS checks them.
uint16_t WithModifier(NamedKey key, int modifier) {
  int bits = modifier > 1 ? modifier - 1 : 0;
  int column = (bits & (2 | 8)) ? 3 : (bits & 4) ? 2 : (bits & 1) ? 1 : 0;
  return kNamedKeys[key][column];
}

// Control bytes 0x00..0x1F and 0x7F typed on their own.
uint16_t ControlKey(uint8_t byte) {
  switch (byte) {
    case 0x00: return 0x0300;  // Ctrl+@ (Ctrl+2)
    case 0x08:
    case 0x7F: return 0x0E08;  // Backspace
    case 0x09: return 0x0F09;  // Tab
    case 0x0D: return 0x1C0D;  // Enter
    case 0x1B: return 0x011B;  // Esc
    case 0x1C: return 0x2B1C;  // Ctrl+backslash
    case 0x1D: return 0x1B1D;  // Ctrl+]
    case 0x1E: return 0x071E;  // Ctrl+^
    case 0x1F: return 0x0C1F;  // Ctrl+_
    default:   // Ctrl+A .. Ctrl+Z
      return static_cast<uint16_t>(ScanOf(static_cast<uint8_t>('a' + byte - 1)) << 8 | byte);
  }
}

// ESC followed by a control byte: Alt with that key (0: not a key of its own).
uint16_t AltControlKey(uint8_t byte) {
  switch (byte) {
    case 0x08:
    case 0x7F: return 0x0E00;  // Alt+Backspace
    case 0x09: return 0xA500;  // Alt+Tab
    case 0x0D: return 0x1C00;  // Alt+Enter
    default:
      if (byte >= 0x01 && byte <= 0x1A) return AltKey(static_cast<uint8_t>('a' + byte - 1));
      return 0;
  }
}

// The largest parameter taken: beyond any key number, modifier or terminal coordinate.
constexpr int kMaxParameter = 9999;

// Splits "a;b;c" into numbers; an empty field reads as 0. False when a field is not a plain
// decimal number up to kMaxParameter (a sign, another character, an overflow): the whole
// sequence is then discarded.
bool Params(std::string_view text, std::array<int, 4>& values, int& count) {
  values = {};
  count = 0;
  size_t start = 0;
  for (;;) {
    const size_t end = text.find(';', start);
    const std::string_view field = text.substr(start, end == std::string_view::npos ? end : end - start);
    int value = 0;
    for (char c : field) {
      if (c < '0' || c > '9') return false;
      value = value * 10 + (c - '0');
      if (value > kMaxParameter) return false;
    }
    if (count < 4) values[count++] = value;
    if (end == std::string_view::npos) return true;
    start = end + 1;
  }
}

constexpr size_t kLongestSequence = 32;

}  // namespace

uint16_t AsciiKey(uint8_t ascii) {
  if (ascii < 0x20 || ascii > 0x7E) return ControlKey(ascii);
  return static_cast<uint16_t>(ScanOf(ascii) << 8 | ascii);
}

uint16_t AltKey(uint8_t ascii) {
  if (ascii < 0x20 || ascii > 0x7E) return 0;
  if (ascii == ' ') return 0x3920;
  uint8_t scan = ScanOf(ascii);
  // The digit row and - = have codes of their own with Alt: 1..9 0 - = give 78..83.
  if (scan >= 0x02 && scan <= 0x0D) return static_cast<uint16_t>((0x78 + scan - 0x02) << 8);
  return static_cast<uint16_t>(scan << 8);
}

void KeyDecoder::Feed(std::span<const uint8_t> bytes, pc::HostTime now, std::vector<InputEvent>& out) {
  for (uint8_t byte : bytes) {
    // A byte that comes after the timeout cannot belong to what was pending.
    if (now >= Deadline()) Resolve(out);
    lastByte_ = now;
    Byte(byte, out);
  }
}

void KeyDecoder::Tick(pc::HostTime now, std::vector<InputEvent>& out) {
  if (now >= Deadline()) Resolve(out);
}

pc::HostTime KeyDecoder::Deadline() const {
  if (state_ == State::Ground) return pc::kHostNever;
  return lastByte_ + (state_ == State::Discard ? kDiscardTimeoutNs : kEscapeTimeoutNs);
}

void KeyDecoder::Resolve(std::vector<InputEvent>& out) {
  switch (state_) {
    case State::Escape:
      out.push_back(KeyEvent(0x011B));
      break;
    case State::Csi:
    case State::Ss3:
      // ESC [ or ESC O and nothing more: Alt with that key.
      if (seq_.empty()) out.push_back(KeyEvent(AltKey(static_cast<uint8_t>(introducer_))));
      break;
    default:  // half a sequence or half a character: dropped
      break;
  }
  state_ = State::Ground;
}

void KeyDecoder::Byte(uint8_t byte, std::vector<InputEvent>& out) {
  switch (state_) {
    case State::Ground:
      Ground(byte, out);
      break;
    case State::Escape:
      AfterEscape(byte, out);
      break;
    case State::Csi:
    case State::Ss3:
      Sequence(byte, out);
      break;
    case State::LinuxFn:
      // The Linux console's ESC [ [ A .. E for F1 .. F5.
      state_ = State::Ground;
      if (byte >= 'A' && byte <= 'E') out.push_back(KeyEvent(kNamedKeys[F1 + (byte - 'A')][0]));
      break;
    case State::LegacyMouse:
      legacy_[legacyCount_++] = byte;
      if (legacyCount_ == 3) {
        state_ = State::Ground;
        LegacyPointer(out);
      }
      break;
    case State::Utf8:
      Utf8(byte, out);
      break;
    case State::Discard:
      // Parameter and intermediate bytes, however many, then the final byte ends it. A control
      // or non-ASCII byte breaks it off and counts on its own, as in a sequence being read.
      if (byte >= 0x40 && byte <= 0x7E) {
        state_ = State::Ground;
      } else if (byte < 0x20 || byte > 0x7E) {
        state_ = State::Ground;
        Ground(byte, out);
      }
      break;
  }
}

void KeyDecoder::Ground(uint8_t byte, std::vector<InputEvent>& out) {
  if (byte == 0x1B) {
    state_ = State::Escape;
  } else if (byte < 0x20 || byte == 0x7F) {
    out.push_back(KeyEvent(ControlKey(byte)));
  } else if (byte < 0x80) {
    out.push_back(KeyEvent(AsciiKey(byte)));
  } else if (byte >= 0xC2 && byte <= 0xF4) {
    utf8Length_ = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : 2;
    utf8Left_ = utf8Length_ - 1;
    utf8Value_ = byte & (byte >= 0xF0 ? 0x07 : byte >= 0xE0 ? 0x0F : 0x1F);
    state_ = State::Utf8;
  }
  // Other bytes above 0x7F cannot start a character: dropped.
}

void KeyDecoder::AfterEscape(uint8_t byte, std::vector<InputEvent>& out) {
  state_ = State::Ground;
  if (byte == '[' || byte == 'O') {
    state_ = byte == '[' ? State::Csi : State::Ss3;
    introducer_ = static_cast<char>(byte);
    seq_.clear();
  } else if (byte == 0x1B) {
    // Esc pressed twice: the first is a key of its own.
    out.push_back(KeyEvent(0x011B));
    state_ = State::Escape;
  } else if (byte >= 0x20 && byte <= 0x7E) {
    out.push_back(KeyEvent(AltKey(byte)));
  } else if (uint16_t key = byte < 0x80 ? AltControlKey(byte) : 0; key != 0) {
    out.push_back(KeyEvent(key));
  } else {
    out.push_back(KeyEvent(0x011B));
    Ground(byte, out);
  }
}

void KeyDecoder::Sequence(uint8_t byte, std::vector<InputEvent>& out) {
  if (state_ == State::Csi && seq_.empty() && byte == '[') {
    state_ = State::LinuxFn;
  } else if (state_ == State::Csi && seq_.empty() && byte == 'M') {
    state_ = State::LegacyMouse;  // ESC [ M and three bytes
    legacyCount_ = 0;
  } else if (byte >= 0x20 && byte <= 0x3F) {
    seq_.push_back(static_cast<char>(byte));
    // Longer than anything we know: the rest of it, up to its final byte, goes unread.
    if (seq_.size() > kLongestSequence) state_ = State::Discard;
  } else if (byte >= 0x40 && byte <= 0x7E) {
    seq_.push_back(static_cast<char>(byte));
    FinishSequence(out);
    state_ = State::Ground;
  } else {
    // A control byte or a non-ASCII byte breaks the sequence off; it counts on its own.
    if (seq_.empty()) out.push_back(KeyEvent(AltKey(static_cast<uint8_t>(introducer_))));
    state_ = State::Ground;
    Ground(byte, out);
  }
}

void KeyDecoder::FinishSequence(std::vector<InputEvent>& out) {
  const char final = seq_.back();
  std::string_view body(seq_.data(), seq_.size() - 1);
  char marker = 0;
  if (!body.empty() && (body[0] == '<' || body[0] == '>' || body[0] == '=' || body[0] == '?')) {
    marker = body[0];
    body.remove_prefix(1);
  }
  int count = 0;
  std::array<int, 4> p;
  if (!Params(body, p, count)) return;  // nothing a terminal sends for a key or the pointer

  if (state_ == State::Csi && marker == '<' && (final == 'M' || final == 'm')) {
    if (count == 3) Pointer(p[0], p[1], p[2], final == 'm', out);
    return;
  }
  if (marker != 0) return;
  if (state_ == State::Csi && final == 'M' && count == 3) {
    // ESC [ code ; col ; row M: the X10 code with decimal coordinates.
    int code = p[0] - 32;
    Pointer(code, p[1], p[2], (code & 3) == 3 && !(code & 32), out);
    return;
  }
  if (state_ == State::Csi && final == '~') {
    for (const TildeKey& t : kTildeKeys) {
      if (t.number == p[0]) {
        const int modifier = count >= 2 ? p[1] : 1;
        // Shift alone with PgUp or PgDn: a look back over past rows, as in most terminals.
        if ((t.key == PageUp || t.key == PageDown) && modifier == 2) {
          out.push_back(ScrollEvent(t.key == PageUp ? kScrollPageUp : kScrollPageDown));
          return;
        }
        out.push_back(KeyEvent(WithModifier(t.key, modifier)));
        return;
      }
    }
    return;
  }
  if (state_ == State::Csi && final == 'Z') {
    out.push_back(KeyEvent(0x0F00));  // Shift+Tab
    return;
  }
  if (state_ == State::Ss3 && final == 'M') {
    out.push_back(KeyEvent(0x1C0D));  // keypad Enter
    return;
  }
  if (NamedKey key = LetterKey(final); key != NamedKeyCount) {
    // ESC [ 1 ; m X, or ESC O m X from older terminals.
    int modifier = state_ == State::Csi ? (count >= 2 ? p[1] : 1) : (body.empty() ? 1 : p[0]);
    out.push_back(KeyEvent(WithModifier(key, modifier)));
    return;
  }
  if (state_ == State::Ss3 && final >= 'j' && final <= 'y') {
    out.push_back(KeyEvent(AsciiKey(static_cast<uint8_t>(final - 0x40))));  // application keypad
  }
  // Anything else (focus reports, unknown keys) is dropped.
}

void KeyDecoder::Utf8(uint8_t byte, std::vector<InputEvent>& out) {
  if ((byte & 0xC0) != 0x80) {
    state_ = State::Ground;  // the character broke off: dropped
    Byte(byte, out);
    return;
  }
  utf8Value_ = (utf8Value_ << 6) | (byte & 0x3F);
  if (--utf8Left_ > 0) return;
  state_ = State::Ground;
  CodePoint(utf8Value_, out);
}

void KeyDecoder::CodePoint(char32_t cp, std::vector<InputEvent>& out) {
  // A typed character is that character and never a command: Alt arrives as the ESC prefix, which
  // the terminal is asked for at start. A terminal that marks Alt with the eighth bit instead
  // sends the same bytes as the typed letter, so Alt+x and a typed x + 0x80 cannot be told apart
  // and both count as the letter. A character with no code page 437 code is not sent.
  int code = UnicodeToCp437(cp);
  if (code >= 0) out.push_back(KeyEvent(static_cast<uint16_t>(code)));
}

void KeyDecoder::LegacyPointer(std::vector<InputEvent>& out) {
  int code = legacy_[0] - 32;
  Pointer(code, legacy_[1] - 32, legacy_[2] - 32, (code & 3) == 3 && !(code & 32), out);
}

void KeyDecoder::Pointer(int code, int column, int row, bool release, std::vector<InputEvent>& out) {
  if (code < 0 || (code & 128)) return;  // extra buttons
  if (code & 64) {
    // The wheel: buttons 4 and 5 pressed, never released; tilting (6, 7) is dropped.
    if (!release && !(code & 32) && (code & 3) < 2) {
      out.push_back(ScrollEvent((code & 3) == 0 ? kScrollWheelUp : kScrollWheelDown));
    }
    return;
  }
  static constexpr uint8_t kBit[4] = {1, 4, 2, 0};  // left, middle, right, none
  uint8_t bit = kBit[code & 3];
  if (release) {
    buttons_ = bit == 0 ? 0 : static_cast<uint8_t>(buttons_ & ~bit);
  } else if ((code & 32) && bit == 0) {
    buttons_ = 0;  // moved with no button down
  } else {
    buttons_ |= bit;
  }
  out.push_back(PointerEvent(column > 0 ? column - 1 : 0, row > 0 ? row - 1 : 0, buttons_));
}

}  // namespace korvalin::host
