// Turns the bytes the user's terminal sends into what a PC keyboard and mouse would have given:
// BIOS key words (scan code << 8 | character code) and pointer reports.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "time/machine_time.h"

namespace korvalin::host {

struct PointerReport {
  int column = 0;   // 0-based terminal cell
  int row = 0;
  uint8_t buttons = 0;  // bit 0 left, bit 1 right, bit 2 middle
  bool operator==(const PointerReport&) const = default;
};

// What the user asks for to look back over the screen's past rows: Shift+PgUp and Shift+PgDn
// (a page), the mouse wheel (a few rows). No PC key stands for them, so they are no key words.
enum ScrollStep : uint16_t { kScrollPageUp = 1, kScrollPageDown, kScrollWheelUp, kScrollWheelDown };

struct InputEvent {
  enum Kind : uint8_t { Key, Pointer, Scroll };
  Kind kind = Key;
  uint16_t key = 0;  // Key: scan << 8 | character; Scroll: a ScrollStep
  PointerReport pointer;
  bool operator==(const InputEvent&) const = default;
};

inline InputEvent KeyEvent(uint16_t key) { return {InputEvent::Key, key, {}}; }
inline InputEvent PointerEvent(int column, int row, uint8_t buttons) {
  return {InputEvent::Pointer, 0, {column, row, buttons}};
}
inline InputEvent ScrollEvent(ScrollStep step) { return {InputEvent::Scroll, step, {}}; }

// Incremental: bytes may arrive split anywhere. A lone ESC (or the start of a sequence that never
// completes) is resolved once no further byte has come for kEscapeTimeoutNs.
class KeyDecoder {
 public:
  static constexpr uint64_t kEscapeTimeoutNs = 30'000'000;
  static constexpr uint64_t kDiscardTimeoutNs = 500'000'000;

  // Bytes that arrived at host time now.
  void Feed(std::span<const uint8_t> bytes, pc::HostTime now, std::vector<InputEvent>& out);
  // Resolves a pending ESC or half sequence whose time is up.
  void Tick(pc::HostTime now, std::vector<InputEvent>& out);
  // When Tick has something to resolve (pc::kHostNever: nothing pending).
  pc::HostTime Deadline() const;
  // The buttons as the last pointer report left them.
  uint8_t Buttons() const { return buttons_; }

 private:
  void Byte(uint8_t byte, std::vector<InputEvent>& out);
  void Ground(uint8_t byte, std::vector<InputEvent>& out);
  void AfterEscape(uint8_t byte, std::vector<InputEvent>& out);
  void Sequence(uint8_t byte, std::vector<InputEvent>& out);
  void FinishSequence(std::vector<InputEvent>& out);
  void Utf8(uint8_t byte, std::vector<InputEvent>& out);
  void CodePoint(char32_t cp, std::vector<InputEvent>& out);
  void SgrPointer(bool release, std::vector<InputEvent>& out);
  void LegacyPointer(std::vector<InputEvent>& out);
  void Pointer(int code, int column, int row, bool release, std::vector<InputEvent>& out);
  void Resolve(std::vector<InputEvent>& out);

  // Discard: the rest of a sequence too long to be anything we know. It ends at its final byte,
  // or once no byte has come for kDiscardTimeoutNs. Nobody types 33 bytes after ESC [ within the
  // escape timeout of each other, so only a terminal (or a paste) gets here; the longer pause
  // lets a slow read in the middle of its sequence pass, and still gives the keyboard back soon
  // after a sequence that never ends.
  enum class State : uint8_t { Ground, Escape, Csi, Ss3, LinuxFn, LegacyMouse, Utf8, Discard };
  State state_ = State::Ground;
  char introducer_ = 0;  // '[' or 'O' while in a sequence
  std::string seq_;      // parameter and intermediate bytes of the sequence so far
  uint8_t legacy_[3] = {};
  int legacyCount_ = 0;
  char32_t utf8Value_ = 0;
  int utf8Left_ = 0;
  int utf8Length_ = 0;
  pc::HostTime lastByte_;
  uint8_t buttons_ = 0;
};

// The BIOS key word of one printable ASCII character typed on a US keyboard.
uint16_t AsciiKey(uint8_t ascii);
// The key word for Alt held with the key that types ascii (0: none).
uint16_t AltKey(uint8_t ascii);

}  // namespace korvalin::host
