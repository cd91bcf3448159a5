// A PcMachine on a virtual clock, a TestLine and a ScriptedHost, with interrupt routines that
// record what they were called for.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "emulated/machine.h"
#include "support/scripted_host.h"
#include "support/test_line.h"

namespace korvalin::test {

class MachineTest : public ::testing::Test {
 protected:
  static constexpr uint16_t kBase = 0x300;

  MachineTest() { current_ = this; }
  ~MachineTest() override { current_ = nullptr; }

  pc::PcMachine& M() {
    if (!machine_) {
      machine_ = std::make_unique<pc::PcMachine>(config, clock, line, host);
      host.Attach(*machine_);
    }
    return *machine_;
  }

  // An installed interrupt routine for a vector: records the vector, runs body (if any), and
  // tracks how deeply routines are nested.
  HandlerAddress Routine(int slot) { return HandlerAddress{0x1000, static_cast<uint16_t>(0x100 + slot), kRoutines[slot]}; }
  void Install(uint8_t vector, int slot, std::function<void()> body) {
    bodies_[slot] = std::move(body);
    M().SetVector(vector, Routine(slot));
  }

  // Reads of the controllers' in-service registers through the ports.
  uint8_t MasterIsr() {
    M().PortOut(0x20, 0x0B);
    const uint8_t v = M().PortIn(0x20);
    M().PortOut(0x20, 0x0A);
    return v;
  }
  uint8_t SlaveIsr() {
    M().PortOut(0xA0, 0x0B);
    const uint8_t v = M().PortIn(0xA0);
    M().PortOut(0xA0, 0x0A);
    return v;
  }

  // The program busy for ns of machine time: reads of a port where nothing answers.
  void Busy(uint64_t ns) {
    for (uint64_t spent = 0; spent < ns; spent += pc::PcMachine::kPortCycleNs) M().PortIn(kEmptyPort);
  }
  static constexpr uint16_t kEmptyPort = 0x278;

  // The card at 9600 bit/s, 8N1, received-data interrupt on, OUT2 and DTR/RTS set.
  void ArmCard() {
    M().PortOut(kBase + 3, 0x80);
    M().PortOut(kBase + 0, 12);
    M().PortOut(kBase + 1, 0);
    M().PortOut(kBase + 3, 0x03);
    M().PortOut(kBase + 1, 0x01);
    M().PortOut(kBase + 4, 0x0B);
  }

  pc::MachineConfig config;
  pc::VirtualClock clock;
  TestLine line;
  ScriptedHost host{clock};
  std::vector<int> calls;  // slot of every routine run, in order
  int depth = 0;
  int maxDepth = 0;

 private:
  static void Run(int slot) {
    MachineTest& t = *current_;
    ++t.depth;
    t.maxDepth = std::max(t.maxDepth, t.depth);
    t.calls.push_back(slot);
    if (t.bodies_[slot]) t.bodies_[slot]();
    --t.depth;
  }
  static void R0() { Run(0); }
  static void R1() { Run(1); }
  static void R2() { Run(2); }
  static void R3() { Run(3); }
  static constexpr InterruptRoutine kRoutines[4] = {R0, R1, R2, R3};

  static inline MachineTest* current_ = nullptr;
  std::function<void()> bodies_[4];
  std::unique_ptr<pc::PcMachine> machine_;
};

}  // namespace korvalin::test
