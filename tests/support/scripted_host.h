// A HostLink for whole-program tests on a virtual clock: a timeline of user actions at host
// times, applied as the machine calls on the host. A program that waits for input after the last
// action has a fault in the test: ScriptExhausted is thrown instead of hanging.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "time/clock.h"
#include "emulated/host_link.h"
#include "emulated/machine.h"
#include "support/recording_machine.h"

namespace korvalin::test {

struct ScriptExhausted : std::runtime_error {
  using std::runtime_error::runtime_error;
};

constexpr uint64_t Ms(uint64_t ms) { return ms * 1'000'000ULL; }

// The BIOS key word a plain character gives (Enter, Backspace, Tab and Esc with their scan codes).
uint16_t KeyForCharacter(unsigned char c);

class ScriptedHost : public pc::HostLink {
 public:
  static constexpr uint64_t kDefaultTimeLimitNs = 3'600'000'000'000ULL;  // one hour of machine time
  static constexpr std::size_t kWaitLogLimit = 100'000;

  explicit ScriptedHost(pc::VirtualClock& clock) : clock_(clock) {}
  // The machine the actions feed. Call before the program runs.
  void Attach(pc::PcMachine& machine) { machine_ = &machine; }

  // Timeline. Actions at the same time run in the order they were added.
  ScriptedHost& At(uint64_t ns, std::function<void()> action);
  ScriptedHost& Key(uint64_t ns, uint16_t biosKey);           // scan << 8 | character
  ScriptedHost& Text(uint64_t ns, std::string_view text);     // one key per character
  ScriptedHost& Extended(uint64_t ns, uint8_t scan);          // a key with character code 0
  ScriptedHost& Pointer(uint64_t ns, int column, int row, uint8_t buttons);  // 0-based cell
  // Press and release reaching the machine in the same call on the host.
  ScriptedHost& Click(uint64_t ns, int column, int row, uint8_t buttons);

  // Machine time beyond which any call on the host fails the test.
  void SetTimeLimit(uint64_t ns) { timeLimitNs_ = ns; }

  bool Exhausted() const { return actions_.empty(); }
  uint64_t NextActionNs() const;

  // HostLink
  void ServiceHost(pc::HostTime until) override;
  void WaitForClock(pc::HostTime until) override;
  [[noreturn]] void Terminate(int exitCode) override;
  void Bell() override { ++bells_; }

  // Inspection.
  // A wait for input: the host clock when it began, and the host time it could last until.
  struct HostWait {
    uint64_t nowNs;
    uint64_t waitUntilNs;
  };
  int Bells() const { return bells_; }
  uint64_t ServiceCount() const { return serviceCount_; }
  // Calls that let the host wait for input (until later than the clock), oldest first.
  const std::vector<HostWait>& Waits() const { return waits_; }

 private:
  pc::PcMachine& Machine();
  void ApplyDue(uint64_t nowNs);

  pc::VirtualClock& clock_;
  pc::PcMachine* machine_ = nullptr;
  std::multimap<uint64_t, std::function<void()>> actions_;
  uint64_t timeLimitNs_ = kDefaultTimeLimitNs;
  int bells_ = 0;
  uint64_t serviceCount_ = 0;
  std::vector<HostWait> waits_;
};

}  // namespace korvalin::test
