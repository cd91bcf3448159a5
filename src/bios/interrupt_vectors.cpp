#include "bios/interrupt_vectors.h"

namespace korvalin::pc {

InterruptVectors::InterruptVectors() {
  for (int vector = 0; vector < 256; ++vector) vectors_[vector] = BiosHandler(static_cast<uint8_t>(vector));
}

HandlerAddress InterruptVectors::BiosHandler(uint8_t vector) {
  return HandlerAddress{kBiosSegment, static_cast<uint16_t>(kBiosHandlerBase + vector * kBiosHandlerStride),
                        nullptr};
}

uint8_t InterruptVectors::VectorOfLine(uint8_t line) {
  return static_cast<uint8_t>(line < 8 ? kMasterVectorBase + line : kSlaveVectorBase + (line - 8));
}

int InterruptVectors::LineOfVector(uint8_t vector) {
  if (vector >= kMasterVectorBase && vector < kMasterVectorBase + 8) return vector - kMasterVectorBase;
  if (vector >= kSlaveVectorBase && vector < kSlaveVectorBase + 8) return 8 + (vector - kSlaveVectorBase);
  return -1;
}

uint8_t InterruptVectors::LineOfBusLine(uint8_t busLine) {
  return busLine == kCascadeLine ? kRedirectedLine : busLine;
}

bool InterruptVectors::RunProgramHandler(uint8_t vector) const {
  const HandlerAddress& handler = vectors_[vector];
  if (handler.routine == nullptr) return false;
  handler.routine();
  return true;
}

bool InterruptVectors::Interrupt(uint8_t vector, BiosInterruptHardware& hardware) const {
  if (RunProgramHandler(vector)) return true;
  const int found = LineOfVector(vector);
  if (found < 0) return false;  // a vector no line uses: the BIOS's handler only returns
  const auto line = static_cast<uint8_t>(found);
  if ((line & 7) == kSpuriousInput && !hardware.InService(line)) {
    // Nothing in service: a spurious request. One on the slave came through the master's cascade
    // input, which the master did take.
    if (line >= 8) hardware.EndOfInterruptMaster();
    return false;
  }
  if (line == kRedirectedLine) {
    // The slave is acknowledged here; the line-2 handler acknowledges the master as for any line
    // below 8.
    hardware.EndOfInterruptSlave();
    if (RunProgramHandler(kRedirectVector)) return true;
    hardware.EndOfInterruptMaster();
    return false;
  }
  hardware.BeforeEndOfInterrupt(line);
  if (line >= 8) hardware.EndOfInterruptSlave();
  hardware.EndOfInterruptMaster();
  hardware.AfterEndOfInterrupt(line);
  return false;
}

}  // namespace korvalin::pc
