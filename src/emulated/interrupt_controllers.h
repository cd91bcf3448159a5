// Two cascaded 8259A interrupt controllers as the BIOS programs them: edge-triggered, fully nested,
// the slave on master input 2, the BIOS's vector bases and masks.
#pragma once

#include <cstdint>

namespace korvalin::pc {

// One 8259A. Inputs are numbered 0..7; input 0 has the highest priority.
class InterruptController {
 public:
  // Command words written to the command port.
  static constexpr uint8_t kIcw1Flag = 0x10;           // bit 4: start of initialisation
  static constexpr uint8_t kIcw1NeedsIcw4 = 0x01;
  static constexpr uint8_t kIcw1Single = 0x02;
  static constexpr uint8_t kOcw3Flag = 0x08;           // bits 4..3 = 01: OCW3
  static constexpr uint8_t kOcw3ReadRegister = 0x02;   // RR: bit 0 selects what reads return
  static constexpr uint8_t kOcw3ReadIsr = 0x01;
  static constexpr uint8_t kOcw2CommandMask = 0xE0;
  static constexpr uint8_t kNonSpecificEoi = 0x20;
  static constexpr uint8_t kSpecificEoi = 0x60;
  static constexpr uint8_t kRotateNonSpecificEoi = 0xA0;
  static constexpr uint8_t kRotateSpecificEoi = 0xE0;

  InterruptController(uint8_t vectorBase, uint8_t mask);

  uint8_t ReadCommand() const { return readIsr_ ? isr_ : irr_; }
  uint8_t ReadData() const { return imr_; }
  void WriteCommand(uint8_t value);
  void WriteData(uint8_t value);

  // The level of one input. A rising edge requests; a line that drops takes its request back.
  void SetInput(uint8_t input, bool level);

  // The input that would be acknowledged now (-1: none): unmasked, requested, and of higher
  // priority than every input in service.
  int PendingInput() const;
  // Asked at every platform call: the usual answer, no open request, comes without a call.
  bool Output() const { return (irr_ & ~imr_) != 0 && PendingInput() >= 0; }
  // INTA for that input: in service from now, request cleared. Returns the vector.
  uint8_t Acknowledge(int input);

  uint8_t Irr() const { return irr_; }
  uint8_t Isr() const { return isr_; }
  uint8_t Imr() const { return imr_; }
  uint8_t VectorBase() const { return vectorBase_; }

 private:
  void EndOfInterrupt();

  uint8_t vectorBase_;
  uint8_t imr_;
  uint8_t irr_ = 0;
  uint8_t isr_ = 0;
  uint8_t levels_ = 0;
  bool readIsr_ = false;
  // Initialisation sequence: the next data write expected (0: none, 2..4: ICW2..ICW4).
  int expectedIcw_ = 0;
  bool needsIcw4_ = false;
  bool single_ = false;
};

// What the processor gets from an interrupt acknowledge.
struct Acknowledgement {
  uint8_t vector = 0;
  int line = -1;  // IRQ 0..15; -1 for a spurious interrupt (no in-service bit set)
};

class InterruptControllers {
 public:
  static constexpr uint16_t kMasterCommandPort = 0x20;
  static constexpr uint16_t kMasterDataPort = 0x21;
  static constexpr uint16_t kSlaveCommandPort = 0xA0;
  static constexpr uint16_t kSlaveDataPort = 0xA1;
  static constexpr uint8_t kCascadeInput = 2;
  static constexpr uint8_t kSpuriousInput = 7;

  // With the vector bases and masks the BIOS programs (bios/interrupt_vectors.h).
  InterruptControllers();

  static bool Decodes(uint16_t port) {
    return port == kMasterCommandPort || port == kMasterDataPort || port == kSlaveCommandPort ||
           port == kSlaveDataPort;
  }
  uint8_t Read(uint16_t port) const;
  void Write(uint16_t port, uint8_t value);

  // A device's interrupt line, 0..15. Line 2 is the master's cascade input and takes no device.
  void SetIrqLevel(uint8_t line, bool level);

  // The master's INT output: an acknowledge would deliver something now.
  bool InterruptRequested() const { return master_.Output(); }
  Acknowledgement Acknowledge();

  // Non-specific end of interrupt, as a handler sends it (no port cycle).
  void EndOfInterruptMaster() { master_.WriteCommand(InterruptController::kNonSpecificEoi); }
  void EndOfInterruptSlave();

  const InterruptController& Master() const { return master_; }
  const InterruptController& Slave() const { return slave_; }

 private:
  void UpdateCascade();

  InterruptController master_;
  InterruptController slave_;
};

}  // namespace korvalin::pc
