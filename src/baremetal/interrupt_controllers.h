// The two cascaded 8259A interrupt controllers of a PC, programmed as a BIOS leaves them: edge
// triggered, the slave on the master's input 2, fully nested. Only the vector base differs from a
// BIOS's (0x08 and 0x70 would land on processor exceptions in protected mode); the program never
// sees it, as it reaches vectors by their BIOS numbers.
#pragma once

#include <cstdint>

namespace korvalin::baremetal {

class InterruptControllers {
 public:
  static constexpr uint16_t kMasterCommand = 0x20;
  static constexpr uint16_t kMasterData = 0x21;
  static constexpr uint16_t kSlaveCommand = 0xA0;
  static constexpr uint16_t kSlaveData = 0xA1;
  // Edge/level control of the PCI-era chipsets: a bit per line, 1 = level triggered.
  static constexpr uint16_t kMasterTriggerMode = 0x4D0;
  static constexpr uint16_t kSlaveTriggerMode = 0x4D1;

  static constexpr uint8_t kIcw1Init = 0x11;        // edge triggered, cascaded, ICW4 follows
  static constexpr uint8_t kIcw3MasterSlaveOn2 = 0x04;
  static constexpr uint8_t kIcw3SlaveIdentity = 0x02;
  static constexpr uint8_t kIcw4Mode8086 = 0x01;    // 8086 mode, normal EOI
  static constexpr uint8_t kNonSpecificEoi = 0x20;
  static constexpr uint8_t kReadIsr = 0x0B;         // OCW3: the command port reads ISR
  static constexpr uint8_t kReadIrr = 0x0A;         // OCW3: the command port reads IRR

  // Programs both controllers: the master's inputs at masterBase.., the slave's at
  // masterBase + 8.., every line edge triggered, the BIOS's masks.
  static void Initialise(uint8_t masterBase);

  static void EndOfInterruptMaster();
  static void EndOfInterruptSlave();
  // Whether the line (0..15) is in service: a spurious request on input 7 leaves it clear.
  static bool InService(uint8_t line);
};

}  // namespace korvalin::baremetal
