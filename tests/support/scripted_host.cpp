#include "support/scripted_host.h"

#include <algorithm>
#include <string>

namespace korvalin::test {

uint16_t KeyForCharacter(unsigned char c) {
  switch (c) {
    case '\r': return 0x1C0D;
    case '\b': return 0x0E08;
    case '\t': return 0x0F09;
    case 0x1B: return 0x011B;
    default: return c;
  }
}

pc::PcMachine& ScriptedHost::Machine() {
  if (machine_ == nullptr) throw std::logic_error("ScriptedHost used before Attach");
  return *machine_;
}

ScriptedHost& ScriptedHost::At(uint64_t ns, std::function<void()> action) {
  actions_.emplace(ns, std::move(action));
  return *this;
}

ScriptedHost& ScriptedHost::Key(uint64_t ns, uint16_t biosKey) {
  return At(ns, [this, biosKey] { Machine().Keyboard().Enqueue(biosKey); });
}

ScriptedHost& ScriptedHost::Text(uint64_t ns, std::string_view text) {
  return At(ns, [this, chars = std::string(text)] {
    for (unsigned char c : chars) Machine().Keyboard().Enqueue(KeyForCharacter(c));
  });
}

ScriptedHost& ScriptedHost::Extended(uint64_t ns, uint8_t scan) {
  return Key(ns, static_cast<uint16_t>(scan << 8));
}

ScriptedHost& ScriptedHost::Pointer(uint64_t ns, int column, int row, uint8_t buttons) {
  return At(ns, [this, column, row, buttons] { Machine().Mouse().HostPointer(column, row, buttons); });
}

ScriptedHost& ScriptedHost::Click(uint64_t ns, int column, int row, uint8_t buttons) {
  return At(ns, [this, column, row, buttons] {
    Machine().Mouse().HostPointer(column, row, buttons);
    Machine().Mouse().HostPointer(column, row, 0);
  });
}

uint64_t ScriptedHost::NextActionNs() const { return actions_.empty() ? pc::kHostNever.ns : actions_.begin()->first; }

void ScriptedHost::ApplyDue(uint64_t nowNs) {
  // One at a time: an action may add further actions.
  while (!actions_.empty() && actions_.begin()->first <= nowNs) {
    auto action = std::move(actions_.begin()->second);
    actions_.erase(actions_.begin());
    action();
  }
  if (machine_ == nullptr) return;
  const pc::MachineTime machineNow = machine_->Time().ArrivalAt(pc::HostTime{nowNs});
  if (machine_->Line().NextEvent() <= machineNow) machine_->Line().Service(machineNow);
}

void ScriptedHost::ServiceHost(pc::HostTime until) {
  ++serviceCount_;
  const uint64_t now = clock_.Now().ns;
  if (machine_ != nullptr && machine_->Now().ns > timeLimitNs_) {
    throw ScriptExhausted("machine time ran past the test's limit");
  }
  ApplyDue(now);
  if (until.ns <= now) return;
  if (waits_.size() < kWaitLogLimit) waits_.push_back({now, until.ns});
  if (actions_.empty() && (machine_ == nullptr || machine_->NextDeviceEvent() == pc::kMachineNever)) {
    throw ScriptExhausted("the machine waits for input after the script's last action");
  }
  clock_.AdvanceTo(pc::HostTime{std::min(until.ns, NextActionNs())});
  ApplyDue(clock_.Now().ns);
}

void ScriptedHost::WaitForClock(pc::HostTime until) {
  if (machine_ != nullptr && machine_->Now().ns > timeLimitNs_) {
    throw ScriptExhausted("machine time ran past the test's limit");
  }
  // A busy program: the clock comes level, with whatever the script has for that time.
  clock_.AdvanceTo(pc::HostTime{std::min(until.ns, NextActionNs())});
  ApplyDue(clock_.Now().ns);
}

void ScriptedHost::Terminate(int exitCode) { throw ProgramEnded{exitCode}; }

}  // namespace korvalin::test
