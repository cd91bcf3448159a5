// The BIOS's handlers for hardware interrupts, as both machines run them: what reaches the
// controllers, the BIOS's own work and the program's handlers, and in what order.
#include "bios/interrupt_vectors.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace korvalin::pc {
namespace {

// A shared log, cleared before each case. The BIOS hardware hooks and the program handlers both
// append to it, so the expected order covers both.
std::vector<std::string> g_events;

// Formats the number as two lowercase hex digits. For example, ("bios work", 12) gives "bios work
// 0c", which matches the expected strings.
std::string Event(const char* what, unsigned number) {
  char text[32];
  std::snprintf(text, sizeof text, "%s %02x", what, number);
  return text;
}

// One instance per vector gives a plain function pointer usable as an InterruptRoutine that still
// logs which vector reached it.
template <uint8_t kVector>
void ProgramHandler() {
  g_events.push_back(Event("program", kVector));
}

class RecordingHardware final : public BiosInterruptHardware {
 public:
  explicit RecordingHardware(uint16_t inService) : inService_(inService) {}
  void EndOfInterruptMaster() override { g_events.push_back("eoi master"); }
  void EndOfInterruptSlave() override { g_events.push_back("eoi slave"); }
  bool InService(uint8_t line) override { return (inService_ >> line & 1) != 0; }
  void BeforeEndOfInterrupt(uint8_t line) override { g_events.push_back(Event("bios work", line)); }
  void AfterEndOfInterrupt(uint8_t line) override { g_events.push_back(Event("after eoi", line)); }

 private:
  uint16_t inService_;
};

struct Case {
  const char* name;
  uint8_t vector;
  uint16_t inService;     // bit per line 0..15
  InterruptRoutine hook;  // put in hookedVector when not null
  uint8_t hookedVector;
  std::vector<std::string> events;
  bool program;  // Interrupt's answer: the program's handler ran
};

// The expected events show the following. A line not in service gets no BIOS work, and on the
// slave only the master's cascade is ended. IRQ 9 arriving at 0x71 ends the slave and passes to
// whatever is hooked at 0x0A, or ends the master when nothing is. A program handler on the vector
// itself receives no EOI from the BIOS.
TEST(BiosInterruptsTest, HandlersEndTheirInterruptAndDoTheirWorkInOrder) {
  const Case cases[] = {
      {"timer tick", 0x08, 1u << 0, nullptr, 0, {"bios work 00", "eoi master", "after eoi 00"}, false},
      {"keyboard", 0x09, 1u << 1, nullptr, 0, {"bios work 01", "eoi master", "after eoi 01"}, false},
      {"a card on line 5", 0x0D, 1u << 5, nullptr, 0, {"bios work 05", "eoi master", "after eoi 05"}, false},
      {"mouse on the slave", 0x74, 1u << 12 | 1u << 2, nullptr, 0,
       {"bios work 0c", "eoi slave", "eoi master", "after eoi 0c"}, false},
      {"a card on line 7", 0x0F, 1u << 7, nullptr, 0, {"bios work 07", "eoi master", "after eoi 07"}, false},
      {"spurious on the master", 0x0F, 0, nullptr, 0, {}, false},
      {"spurious on the slave: the master took its cascade input", 0x77, 1u << 2, nullptr, 0, {"eoi master"},
       false},
      {"line 15 in service", 0x77, 1u << 15 | 1u << 2, nullptr, 0,
       {"bios work 0f", "eoi slave", "eoi master", "after eoi 0f"}, false},
      {"IRQ 9 to a hooked 0x0A", 0x71, 1u << 9 | 1u << 2, &ProgramHandler<0x0A>, 0x0A,
       {"eoi slave", "program 0a"}, true},
      {"IRQ 9 with 0x0A unhooked", 0x71, 1u << 9 | 1u << 2, nullptr, 0, {"eoi slave", "eoi master"}, false},
      {"the program's own handler acknowledges for itself", 0x0D, 1u << 5, &ProgramHandler<0x0D>, 0x0D,
       {"program 0d"}, true},
      {"a hooked timer", 0x08, 1u << 0, &ProgramHandler<0x08>, 0x08, {"program 08"}, true},
      {"spurious reaches a hooked vector as on a PC", 0x0F, 0, &ProgramHandler<0x0F>, 0x0F, {"program 0f"}, true},
      {"a vector no line uses", 0x21, 0xFFFF, nullptr, 0, {}, false},
  };
  for (const Case& c : cases) {
    // A fresh table per case, so a hook set in one case cannot reach the next.
    InterruptVectors vectors;
    if (c.hook != nullptr) vectors.Set(c.hookedVector, HandlerAddress{0x1234, 0x0010, c.hook});
    RecordingHardware hardware(c.inService);
    g_events.clear();
    EXPECT_EQ(vectors.Interrupt(c.vector, hardware), c.program) << c.name;
    EXPECT_EQ(g_events, c.events) << c.name;
  }
}

TEST(BiosInterruptsTest, LinesAndVectorsAsTheBiosNumbersThem) {
  for (uint8_t line = 0; line < 16; ++line) {
    const uint8_t vector = static_cast<uint8_t>(line < 8 ? 0x08 + line : 0x70 + line - 8);
    EXPECT_EQ(InterruptVectors::VectorOfLine(line), vector) << int(line);
    EXPECT_EQ(InterruptVectors::LineOfVector(vector), line) << int(line);
  }
  // These vectors fall below 0x08, between the master's and slave's ranges, or above 0x77, so no
  // line owns them.
  for (int vector : {0x00, 0x07, 0x10, 0x1C, 0x33, 0x6F, 0x78, 0xFF}) {
    EXPECT_EQ(InterruptVectors::LineOfVector(static_cast<uint8_t>(vector)), -1) << vector;
  }
  // A card on bus line 2 is wired to IRQ 9; every other bus line is its own IRQ.
  EXPECT_EQ(InterruptVectors::LineOfBusLine(2), 9);
  // Each bus line except 2 maps to itself.
  for (int bus : {3, 4, 5, 7, 10, 11, 15}) EXPECT_EQ(InterruptVectors::LineOfBusLine(static_cast<uint8_t>(bus)), bus);
}

TEST(BiosInterruptsTest, EveryVectorStartsAtItsOwnBiosHandler) {
  InterruptVectors vectors;
  for (int v = 0; v < 256; ++v) {
    const auto vector = static_cast<uint8_t>(v);
    // Offsets step by four per vector from 0xE000. For example, vector 0x10 starts at F000:E040,
    // with no routine attached and not hooked.
    EXPECT_EQ(vectors.Get(vector), (HandlerAddress{0xF000, static_cast<uint16_t>(0xE000 + 4 * v), nullptr})) << v;
    EXPECT_FALSE(vectors.Hooked(vector));
  }
}

}  // namespace
}  // namespace korvalin::pc
