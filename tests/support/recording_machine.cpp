#include "support/recording_machine.h"

#include <cstdio>

namespace korvalin::test {

std::string Describe(const Access& a) {
  char buf[64];
  switch (a.kind) {
    case Access::In: std::snprintf(buf, sizeof buf, "in %04x %02x", a.port, a.value); break;
    case Access::InWord: std::snprintf(buf, sizeof buf, "inw %04x %04x", a.port, a.value); break;
    case Access::Out: std::snprintf(buf, sizeof buf, "out %04x %02x", a.port, a.value); break;
    case Access::Cli: return "cli";
    case Access::Sti: return "sti";
    case Access::PushFlags: return "pushf";
    case Access::PopFlags: return "popf";
    case Access::GetVec: std::snprintf(buf, sizeof buf, "getvec %02x", a.port); break;
    case Access::SetVec: std::snprintf(buf, sizeof buf, "setvec %02x", a.port); break;
    case Access::Mouse: std::snprintf(buf, sizeof buf, "mouse %u", a.port); break;
    case Access::Tone: std::snprintf(buf, sizeof buf, "tone %u", a.port); break;
    case Access::NoTone: return "notone";
    case Access::Beep: return "beep";
  }
  return buf;
}

std::string Describe(const std::vector<Access>& accesses) {
  std::string out;
  for (const auto& a : accesses) {
    out += Describe(a);
    out += '\n';
  }
  return out;
}

RecordingMachine::RecordingMachine() : video(50 * 160, 0) {
  for (int v = 0; v < 256; ++v) {
    vectors[v] = HandlerAddress{0xF000, static_cast<uint16_t>(0xFF00 + v), nullptr};
  }
}

uint8_t RecordingMachine::PortIn(uint16_t port) {
  uint8_t value = portReader ? portReader(port) : 0xFF;
  accesses.push_back({Access::In, port, value});
  return value;
}

uint16_t RecordingMachine::PortInWord(uint16_t port) {
  uint16_t low = portReader ? portReader(port) : 0xFF;
  uint16_t high = portReader ? portReader(static_cast<uint16_t>(port + 1)) : 0xFF;
  uint16_t value = static_cast<uint16_t>(low | (high << 8));
  accesses.push_back({Access::InWord, port, value});
  return value;
}

void RecordingMachine::PortOut(uint16_t port, uint8_t value) {
  accesses.push_back({Access::Out, port, value});
}

void RecordingMachine::DisableInterrupts() {
  interruptFlag = false;
  accesses.push_back({Access::Cli});
}

void RecordingMachine::EnableInterrupts() {
  interruptFlag = true;
  accesses.push_back({Access::Sti});
}

void RecordingMachine::SaveInterruptState() {
  flagStack.push_back(interruptFlag);
  accesses.push_back({Access::PushFlags});
}

void RecordingMachine::RestoreInterruptState() {
  if (!flagStack.empty()) {
    interruptFlag = flagStack.back();
    flagStack.pop_back();
  }
  accesses.push_back({Access::PopFlags});
}

HandlerAddress RecordingMachine::GetVector(uint8_t vector) {
  accesses.push_back({Access::GetVec, vector});
  return vectors[vector];
}

void RecordingMachine::SetVector(uint8_t vector, HandlerAddress handler) {
  accesses.push_back({Access::SetVec, vector});
  vectors[vector] = handler;
}

MouseRegisters RecordingMachine::MouseCall(MouseRegisters in) {
  accesses.push_back({Access::Mouse, in.ax});
  if (mouseDriver) return mouseDriver(in);
  if (in.ax == 0) in.ax = 0;
  return in;
}

uint8_t RecordingMachine::VideoPeek(uint16_t offset) { return offset < video.size() ? video[offset] : 0xFF; }

void RecordingMachine::VideoPoke(uint16_t offset, uint8_t value) {
  if (offset < video.size()) video[offset] = value;
}

void RecordingMachine::Terminate(int exitCode) { throw ProgramEnded{exitCode}; }

int RecordingMachine::ArgCount() { return static_cast<int>(args.size()); }

std::string RecordingMachine::ArgText(int index) {
  if (index < 1 || index > ArgCount()) return {};
  return args[static_cast<size_t>(index - 1)];
}

bool RecordingMachine::BiosKeyAvailable() { return !keys.empty(); }

uint16_t RecordingMachine::BiosReadKey() {
  // A unit test that reads more keys than it queued has a fault: end the program visibly.
  if (keys.empty()) throw ProgramEnded{-1};
  uint16_t key = keys.front();
  keys.pop_front();
  return key;
}

uint8_t RecordingMachine::BiosScreenRows() { return rows; }

void RecordingMachine::BiosSetCursor(uint8_t column, uint8_t row) {
  cursorColumn = column;
  cursorRow = row;
}

void RecordingMachine::SpeakerOn(uint16_t hz) {
  toneOn = true;
  toneHz = hz;
  accesses.push_back({Access::Tone, hz});
}

void RecordingMachine::SpeakerOff() {
  toneOn = false;
  accesses.push_back({Access::NoTone});
}

void RecordingMachine::ConsoleBeep() {
  ++beeps;
  accesses.push_back({Access::Beep});
}

std::vector<Access> RecordingMachine::PortAccesses() const {
  std::vector<Access> out;
  for (const auto& a : accesses) {
    if (a.kind == Access::In || a.kind == Access::InWord || a.kind == Access::Out) out.push_back(a);
  }
  return out;
}

void RecordingMachine::TypeText(const std::string& text) {
  for (unsigned char c : text) keys.push_back(c);
}

void RecordingMachine::TypeExtended(uint8_t scan) { keys.push_back(static_cast<uint16_t>(scan << 8)); }

std::string RecordingMachine::RowText(int row) const {
  std::string out;
  for (int col = 1; col <= 80; ++col) out += static_cast<char>(CharAt(col, row));
  return out;
}

uint8_t RecordingMachine::CharAt(int column, int row) const {
  return video[static_cast<size_t>((row - 1) * 160 + (column - 1) * 2)];
}

uint8_t RecordingMachine::AttrAt(int column, int row) const {
  return video[static_cast<size_t>((row - 1) * 160 + (column - 1) * 2 + 1)];
}

}  // namespace korvalin::test
