#include "baremetal/interrupt_controllers.h"

#include "baremetal/x86.h"
#include "bios/interrupt_vectors.h"

namespace korvalin::baremetal {

void InterruptControllers::Initialise(uint8_t masterBase) {
  using x86::Out8;
  Out8(kMasterCommand, kIcw1Init);
  Out8(kSlaveCommand, kIcw1Init);
  Out8(kMasterData, masterBase);
  Out8(kSlaveData, static_cast<uint8_t>(masterBase + 8));
  Out8(kMasterData, kIcw3MasterSlaveOn2);
  Out8(kSlaveData, kIcw3SlaveIdentity);
  Out8(kMasterData, kIcw4Mode8086);
  Out8(kSlaveData, kIcw4Mode8086);
  Out8(kMasterData, pc::InterruptVectors::kMasterBiosMask);
  Out8(kSlaveData, pc::InterruptVectors::kSlaveBiosMask);
  // A PCI BIOS sets its interrupt lines level triggered; a card on an ISA line drives an edge.
  // On machines without the register the writes go nowhere.
  Out8(kMasterTriggerMode, 0x00);
  Out8(kSlaveTriggerMode, 0x00);
  Out8(kMasterCommand, kReadIrr);
  Out8(kSlaveCommand, kReadIrr);
}

void InterruptControllers::EndOfInterruptMaster() { x86::Out8(kMasterCommand, kNonSpecificEoi); }
void InterruptControllers::EndOfInterruptSlave() { x86::Out8(kSlaveCommand, kNonSpecificEoi); }

bool InterruptControllers::InService(uint8_t line) {
  const uint16_t command = line < 8 ? kMasterCommand : kSlaveCommand;
  x86::Out8(command, kReadIsr);
  const uint8_t isr = x86::In8(command);
  x86::Out8(command, kReadIrr);
  return (isr & (1u << (line & 7))) != 0;
}

}  // namespace korvalin::baremetal
