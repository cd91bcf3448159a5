// A MachineAccess for unit tests: records every port access and machine call in order, answers
// port reads from a script, and keeps video memory, vectors, the interrupt flag and a key queue.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "platform/machine_access.h"

namespace korvalin::test {

// Thrown by Terminate so that a test can see the program end.
struct ProgramEnded {
  int exitCode;
};

struct Access {
  enum Kind { In, InWord, Out, Cli, Sti, PushFlags, PopFlags, GetVec, SetVec, Mouse, Tone, NoTone, Beep };
  Kind kind;
  uint16_t port = 0;   // port, vector, or tone frequency
  uint16_t value = 0;  // value read or written
  bool operator==(const Access&) const = default;
};

std::string Describe(const Access& access);
std::string Describe(const std::vector<Access>& accesses);

// Shorthands for expected sequences.
inline Access In(uint16_t port, uint16_t value) { return {Access::In, port, value}; }
inline Access Out(uint16_t port, uint16_t value) { return {Access::Out, port, value}; }
inline Access Cli() { return {Access::Cli}; }
inline Access Sti() { return {Access::Sti}; }

class RecordingMachine : public MachineAccess {
 public:
  RecordingMachine();

  uint8_t PortIn(uint16_t port) override;
  uint16_t PortInWord(uint16_t port) override;
  void PortOut(uint16_t port, uint8_t value) override;
  void DisableInterrupts() override;
  void EnableInterrupts() override;
  void SaveInterruptState() override;
  void RestoreInterruptState() override;
  HandlerAddress GetVector(uint8_t vector) override;
  void SetVector(uint8_t vector, HandlerAddress handler) override;
  MouseRegisters MouseCall(MouseRegisters in) override;
  uint8_t VideoPeek(uint16_t offset) override;
  void VideoPoke(uint16_t offset, uint8_t value) override;
  [[noreturn]] void Terminate(int exitCode) override;
  int ArgCount() override;
  std::string ArgText(int index) override;
  bool BiosKeyAvailable() override;
  uint16_t BiosReadKey() override;
  uint8_t BiosScreenRows() override;
  void BiosSetCursor(uint8_t column, uint8_t row) override;
  void SpeakerOn(uint16_t hz) override;
  void SpeakerOff() override;
  void ConsoleBeep() override;

  // Script and inspection.
  std::function<uint8_t(uint16_t port)> portReader;  // default: every port reads 0xFF
  std::function<MouseRegisters(MouseRegisters)> mouseDriver;  // default: no driver (AX 0 back)
  std::vector<Access> accesses;
  std::vector<std::string> args;
  std::deque<uint16_t> keys;  // BIOS key words: scan << 8 | character
  std::array<HandlerAddress, 256> vectors{};
  std::vector<uint8_t> video;  // 50 rows of 160 bytes
  uint8_t rows = 25;
  bool interruptFlag = true;
  std::vector<bool> flagStack;
  uint8_t cursorColumn = 0;
  uint8_t cursorRow = 0;
  int beeps = 0;
  bool toneOn = false;
  uint16_t toneHz = 0;

  // Port accesses only (In, InWord, Out), for exact sequence checks.
  std::vector<Access> PortAccesses() const;
  void ClearLog() { accesses.clear(); }
  // Queues keys: an ordinary character, or an extended key by its scan code.
  void TypeText(const std::string& text);
  void TypeExtended(uint8_t scan);
  // The text of screen row (1-based) and the attribute of one cell (1-based column and row).
  std::string RowText(int row) const;
  uint8_t CharAt(int column, int row) const;
  uint8_t AttrAt(int column, int row) const;
};

}  // namespace korvalin::test
