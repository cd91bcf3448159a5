#include "emulated/interrupt_controllers.h"

#include "bios/interrupt_vectors.h"

namespace korvalin::pc {

namespace {

uint8_t Bit(int input) { return static_cast<uint8_t>(1u << input); }

// Lowest input number set in bits (the highest priority), 8 when none.
int Highest(uint8_t bits) {
  for (int i = 0; i < 8; ++i) {
    if (bits & Bit(i)) return i;
  }
  return 8;
}

}  // namespace

InterruptController::InterruptController(uint8_t vectorBase, uint8_t mask)
    : vectorBase_(vectorBase), imr_(mask) {}

void InterruptController::WriteCommand(uint8_t value) {
  if (value & kIcw1Flag) {
    // ICW1 starts over: masks, requests and in-service bits cleared, IRR selected for reads.
    imr_ = 0;
    isr_ = 0;
    irr_ = 0;
    readIsr_ = false;
    needsIcw4_ = (value & kIcw1NeedsIcw4) != 0;
    single_ = (value & kIcw1Single) != 0;
    expectedIcw_ = 2;
    return;
  }
  if (value & kOcw3Flag) {
    if (value & kOcw3ReadRegister) readIsr_ = (value & kOcw3ReadIsr) != 0;
    return;
  }
  switch (value & kOcw2CommandMask) {
    case kNonSpecificEoi:
    case kRotateNonSpecificEoi:
      EndOfInterrupt();
      break;
    case kSpecificEoi:
    case kRotateSpecificEoi:
      isr_ = static_cast<uint8_t>(isr_ & ~Bit(value & 0x07));
      break;
    default:
      break;  // priority rotation commands: the fixed order stays
  }
}

void InterruptController::WriteData(uint8_t value) {
  switch (expectedIcw_) {
    case 2:
      vectorBase_ = static_cast<uint8_t>(value & 0xF8);
      expectedIcw_ = !single_ ? 3 : (needsIcw4_ ? 4 : 0);
      return;
    case 3:
      expectedIcw_ = needsIcw4_ ? 4 : 0;
      return;
    case 4:
      expectedIcw_ = 0;
      return;
    default:
      imr_ = value;
      return;
  }
}

void InterruptController::SetInput(uint8_t input, bool level) {
  const uint8_t bit = Bit(input & 7);
  if (level) {
    if (!(levels_ & bit)) irr_ |= bit;
    levels_ |= bit;
  } else {
    irr_ = static_cast<uint8_t>(irr_ & ~bit);
    levels_ = static_cast<uint8_t>(levels_ & ~bit);
  }
}

int InterruptController::PendingInput() const {
  const auto open = static_cast<uint8_t>(irr_ & ~imr_);
  if (open == 0) return -1;
  const int request = Highest(open);
  const int inService = Highest(isr_);
  return request < inService ? request : -1;
}

uint8_t InterruptController::Acknowledge(int input) {
  const uint8_t bit = Bit(input & 7);
  isr_ |= bit;
  irr_ = static_cast<uint8_t>(irr_ & ~bit);
  return static_cast<uint8_t>(vectorBase_ + (input & 7));
}

void InterruptController::EndOfInterrupt() {
  const int top = Highest(isr_);
  if (top < 8) isr_ = static_cast<uint8_t>(isr_ & ~Bit(top));
}

InterruptControllers::InterruptControllers()
    : master_(InterruptVectors::kMasterVectorBase, InterruptVectors::kMasterBiosMask),
      slave_(InterruptVectors::kSlaveVectorBase, InterruptVectors::kSlaveBiosMask) {}


uint8_t InterruptControllers::Read(uint16_t port) const {
  switch (port) {
    case kMasterCommandPort: return master_.ReadCommand();
    case kMasterDataPort: return master_.ReadData();
    case kSlaveCommandPort: return slave_.ReadCommand();
    case kSlaveDataPort: return slave_.ReadData();
    default: return 0xFF;
  }
}

void InterruptControllers::Write(uint16_t port, uint8_t value) {
  switch (port) {
    case kMasterCommandPort: master_.WriteCommand(value); break;
    case kMasterDataPort: master_.WriteData(value); break;
    case kSlaveCommandPort: slave_.WriteCommand(value); break;
    case kSlaveDataPort: slave_.WriteData(value); break;
    default: return;
  }
  UpdateCascade();
}

void InterruptControllers::SetIrqLevel(uint8_t line, bool level) {
  if (line < 8) {
    if (line != kCascadeInput) master_.SetInput(line, level);
    return;
  }
  if (line < 16) {
    slave_.SetInput(static_cast<uint8_t>(line - 8), level);
    UpdateCascade();
  }
}

Acknowledgement InterruptControllers::Acknowledge() {
  const int input = master_.PendingInput();
  if (input < 0) {
    return {static_cast<uint8_t>(master_.VectorBase() + kSpuriousInput), -1};
  }
  const uint8_t vector = master_.Acknowledge(input);
  if (input != kCascadeInput) return {vector, input};
  const int slaveInput = slave_.PendingInput();
  if (slaveInput < 0) {
    return {static_cast<uint8_t>(slave_.VectorBase() + kSpuriousInput), -1};
  }
  const uint8_t slaveVector = slave_.Acknowledge(slaveInput);
  UpdateCascade();
  return {slaveVector, 8 + slaveInput};
}

void InterruptControllers::EndOfInterruptSlave() {
  slave_.WriteCommand(InterruptController::kNonSpecificEoi);
  UpdateCascade();
}

void InterruptControllers::UpdateCascade() { master_.SetInput(kCascadeInput, slave_.Output()); }

}  // namespace korvalin::pc
