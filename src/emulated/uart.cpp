#include "emulated/uart.h"

#include <algorithm>
#include <array>
#include <utility>

#include "time/machine_time.h"

namespace korvalin::pc {

namespace {

constexpr uint64_t kBaseRate = 115200;  // bit/s at divisor 1

uint64_t EffectiveDivisor(uint16_t divisor) { return divisor == 0 ? 65536 : divisor; }

// Nanoseconds for `bits` bit times, rounded to the nearest nanosecond.
uint64_t BitsToNs(uint16_t divisor, uint64_t bits) {
  return (EffectiveDivisor(divisor) * bits * kNsPerSecond + kBaseRate / 2) / kBaseRate;
}

// Four character times without a reception or a read raise the FIFO timeout.
constexpr uint64_t kTimeoutCharacters = 4;

constexpr std::array<uint8_t, 4> kTriggerLevels = {1, 4, 8, 14};

}  // namespace

uint64_t Uart::BitNs(uint16_t divisor) { return BitsToNs(divisor, 1); }

unsigned Uart::FrameBits(uint8_t lcr) {
  const unsigned dataBits = 5u + (lcr & kLcrWordLengthMask);
  const unsigned parityBits = (lcr & kLcrParity) != 0 ? 1u : 0u;
  // 1.5 stop bits (two-stop with five data bits) is counted as 2.
  const unsigned stopBits = (lcr & kLcrTwoStop) != 0 ? 2u : 1u;
  return 1u + dataBits + parityBits + stopBits;
}

uint64_t Uart::CharacterNs(uint16_t divisor, uint8_t lcr) {
  return BitsToNs(divisor, FrameBits(lcr));
}

LineFormat Uart::DecodeLineFormat(uint16_t divisor, uint8_t lcr) {
  LineFormat format;
  format.rate = static_cast<uint32_t>(std::max<uint64_t>(kBaseRate / EffectiveDivisor(divisor), 1));
  format.dataBits = static_cast<uint8_t>(5 + (lcr & kLcrWordLengthMask));
  if ((lcr & kLcrTwoStop) != 0) format.stopBits = format.dataBits == 5 ? StopBits::OneAndHalf : StopBits::Two;
  if ((lcr & kLcrParity) != 0) {
    const bool even = (lcr & kLcrEvenParity) != 0;
    // Stick parity fixes the bit: 1 (mark) with even parity clear, 0 (space) with it set.
    if ((lcr & kLcrStickParity) != 0) {
      format.parity = even ? Parity::Space : Parity::Mark;
    } else {
      format.parity = even ? Parity::Even : Parity::Odd;
    }
  }
  format.breakOn = (lcr & kLcrBreak) != 0;
  format.bitNs = BitNs(divisor);
  format.characterNs = CharacterNs(divisor, lcr);
  return format;
}

Uart::Uart(SerialLine& line) : line_(line) {
  DecodeFormat();
  msrInputs_ = ModemInputBits();
}

void Uart::DecodeFormat() {
  format_ = DecodeLineFormat(Divisor(), lcr_);
  pacer_.SetCharacterNs(format_.characterNs);
}

// ---- Time ------------------------------------------------------------------------------------

MachineTime Uart::ReceptionDue() const {
  // The external line is disconnected in loop mode, and a full receiver takes nothing: the line
  // keeps the byte, so nothing is ever overrun from outside.
  if (Loop() || !ReceiverHasRoom()) return kMachineNever;
  MachineTime since;
  if (!line_.NextReceived(since)) return kMachineNever;
  return std::max(LandingOf(since), now_);
}

MachineTime Uart::LandingOf(MachineTime since) const { return std::max(pacer_.Landing(since), earliestReceive_); }

MachineTime Uart::TimeoutDue() const {
  if (!fifoEnabled_ || rx_.empty() || timeoutPending_) return kMachineNever;
  return std::max(timeoutRef_ + kTimeoutCharacters * CharNs(), now_);
}

void Uart::LineMayHaveChanged() { quietKnown_ = false; }

void Uart::NoteQuietTime() {
  // Without word of line changes every access looks at the line anyway: nothing to keep.
  if (!lineChangesNotified_) return;
  quietUntil_ = ComputeNextEvent();
  quietKnown_ = true;
}

MachineTime Uart::ComputeNextEvent() const {
  MachineTime next = kMachineNever;
  if (moving_) next = std::min(next, movedAt_);
  if (shifterBusy_) next = std::min(next, shifter_.end);
  next = std::min(next, ReceptionDue());
  next = std::min(next, TimeoutDue());
  return next;
}

void Uart::PlayEventsTo(MachineTime target) {
  for (;;) {
    // Events at the same instant go in this order: THR to shift register, end of stop bit,
    // reception, FIFO timeout.
    const MachineTime moveAt = moving_ ? movedAt_ : kMachineNever;
    const MachineTime stopAt = shifterBusy_ ? shifter_.end : kMachineNever;
    const MachineTime receiveAt = ReceptionDue();
    const MachineTime timeoutAt = TimeoutDue();
    const MachineTime first = std::min({moveAt, stopAt, receiveAt, timeoutAt});
    if (first == kMachineNever || first > target) break;
    now_ = std::max(now_, first);
    if (moveAt == first) {
      ByteMovedToShifter();
    } else if (stopAt == first) {
      StopBitEnded(first);
    } else if (receiveAt == first) {
      // The gate lets in the byte whose time has come; the next one's time is a fraction of a
      // character later at the earliest.
      line_.Deliver(*this);
    } else {
      timeoutPending_ = true;
    }
  }
  now_ = target;
  SampleModemInputs();
  UpdateIrq();
  NoteQuietTime();
}

// ---- Transmitter -----------------------------------------------------------------------------

void Uart::StartShifting(uint8_t byte, MachineTime t) {
  shifterBusy_ = true;
  shifter_ = Shifting{byte, t + CharNs(), Loop()};
  if (!shifter_.looped) line_.Transmit(byte, t, shifter_.end);
}

void Uart::ByteMovedToShifter() {
  moving_ = false;
  if (Thre()) ThreBecameSet();
}

void Uart::StopBitEnded(MachineTime t) {
  const Shifting done = shifter_;
  shifterBusy_ = false;
  if (!holding_.empty()) {
    const uint8_t next = holding_.front();
    holding_.pop_front();
    StartShifting(next, t);
    if (Thre()) ThreBecameSet();
  }
  if (done.looped) {
    CharacterReceived(Received{done.byte, 0}, t);
    pacer_.LoopedBack(t);
  }
}

void Uart::ThreBecameSet() { threPending_ = true; }

void Uart::WriteThr(uint8_t value, MachineTime t) {
  ++generation_;
  threPending_ = false;
  if (!shifterBusy_ && holding_.empty() && !moving_) {
    // Idle transmitter: the byte starts out at once and reaches the shift register one bit later.
    StartShifting(value, t);
    moving_ = true;
    movedAt_ = t + format_.bitNs;
    return;
  }
  const size_t capacity = fifoEnabled_ ? kFifoSize : 1;
  if (holding_.size() < capacity) {
    holding_.push_back(value);
  } else if (!fifoEnabled_) {
    holding_.back() = value;  // THR overwritten, as the chip does when written while full
  }
  // A full transmit FIFO drops the byte.
}

// ---- Receiver --------------------------------------------------------------------------------

void Uart::CharacterReceived(Received character, MachineTime t) {
  if (rx_.empty()) ++generation_;
  const bool errors = character.errors != 0;
  if (rx_.size() < ReceiverCapacity()) {
    // A character's errors show once it is at the top.
    if (rx_.empty()) lsrErrors_ |= character.errors;
    rx_.push_back(character);
    if (errors) ++rxWithErrors_;
  } else {
    lsrErrors_ |= kLsrOe;
    // Without FIFO the new character replaces RBR; a full FIFO loses the new character.
    if (!fifoEnabled_) {
      if (rx_.back().errors != 0) --rxWithErrors_;
      rx_.back() = character;
      lsrErrors_ |= character.errors;
      if (errors) ++rxWithErrors_;
    }
  }
  timeoutRef_ = t;
}

bool Uart::CanReceive(MachineTime since) const {
  return !Loop() && ReceiverHasRoom() && earliestReceive_ <= now_ && pacer_.MayLand(since, now_);
}

void Uart::Receive(uint8_t byte, MachineTime since, LineConditions conditions) {
  Received character{byte, 0};
  if (conditions.parityError) character.errors |= kLsrPe;
  if (conditions.framingError) character.errors |= kLsrFe;
  if (conditions.breakReceived) character.errors |= kLsrBi;
  pacer_.Landed(since, now_);
  CharacterReceived(character, now_);
  quietKnown_ = false;
}

uint8_t Uart::ReadRbr(MachineTime t) {
  const bool wasFull = !ReceiverHasRoom();
  if (!rx_.empty()) {
    ++generation_;
    rbr_ = rx_.front().byte;
    if (rx_.front().errors != 0) --rxWithErrors_;
    rx_.pop_front();
    if (!rx_.empty()) lsrErrors_ |= rx_.front().errors;
  }
  timeoutPending_ = false;
  timeoutRef_ = t;
  NoteReceiverRoom(wasFull, t);
  return rbr_;
}

void Uart::NoteReceiverRoom(bool wasFull, MachineTime t) {
  // A byte the line held back lands just after room appears, so the data interrupt falls and
  // rises again instead of staying up across the read.
  if (wasFull && ReceiverHasRoom()) earliestReceive_ = std::max(earliestReceive_, t + 1);
}

void Uart::ResetRxFifo(MachineTime t) {
  const bool wasFull = !ReceiverHasRoom();
  rx_.clear();
  rxWithErrors_ = 0;
  timeoutPending_ = false;
  timeoutRef_ = t;
  NoteReceiverRoom(wasFull, t);
}

// ---- Registers -------------------------------------------------------------------------------

void Uart::WriteIer(uint8_t value) {
  ier_ = value & 0x0F;
  if ((ier_ & kIerThre) != 0 && Thre()) threPending_ = true;
}

void Uart::WriteFcr(uint8_t value, MachineTime t) {
  const bool threBefore = Thre();
  const bool enable = (value & kFcrEnable) != 0;
  if (enable != fifoEnabled_) {
    // Switching the FIFOs on or off empties both.
    ResetRxFifo(t);
    holding_.clear();
    fifoEnabled_ = enable;
  }
  if (enable) {
    if ((value & kFcrResetRx) != 0) ResetRxFifo(t);
    if ((value & kFcrResetTx) != 0) holding_.clear();
    rxTrigger_ = kTriggerLevels[(value & kFcrTriggerMask) >> 6];
  }
  if (!threBefore && Thre()) ThreBecameSet();
}

void Uart::WriteLcr(uint8_t value) {
  const bool dlabWasSet = (lcr_ & kLcrDlab) != 0;
  lcr_ = value;
  DecodeFormat();
  if ((value & kLcrDlab) != 0) return;
  formatWritten_ = true;
  // The line gets the format only once the divisor is complete.
  if (dlabWasSet || !formatSent_ || format_ != sentFormat_) {
    formatSent_ = true;
    sentFormat_ = format_;
    line_.SetFormat(format_, now_);
  }
}

void Uart::WriteMcr(uint8_t value) {
  mcr_ = value & kMcrMask;
  ModemOutputs outputs;
  outputs.loop = Loop();
  // In loop mode DTR and RTS go inactive on the connector.
  outputs.dtr = !outputs.loop && (mcr_ & kMcrDtr) != 0;
  outputs.rts = !outputs.loop && (mcr_ & kMcrRts) != 0;
  outputs.out1 = (mcr_ & kMcrOut1) != 0;
  outputs.out2 = (mcr_ & kMcrOut2) != 0;
  line_.SetModemOutputs(outputs, now_);
  SampleModemInputs();
}

uint8_t Uart::ReadLsr(MachineTime t) {
  statusReadSinceFormat_ = statusReadSinceFormat_ || formatWritten_;
  uint8_t value = lsrErrors_;
  if (!rx_.empty()) value |= kLsrDr;
  if (rxWithErrors_ != 0 && fifoEnabled_) value |= kLsrFifoError;
  if (Thre()) value |= kLsrThre;
  // TEMT also waits for a host device that is still sending what we handed it.
  if (Temt() && !line_.TransmitBusy(t)) value |= kLsrTemt;
  lsrErrors_ = 0;
  return value;
}

uint8_t Uart::ReadMsr() {
  const uint8_t value = static_cast<uint8_t>(msrInputs_ | msrDeltas_);
  msrDeltas_ = 0;
  return value;
}

uint8_t Uart::ModemInputBits() const {
  uint8_t inputs = 0;
  if (Loop()) {
    if ((mcr_ & kMcrRts) != 0) inputs |= kMsrCts;
    if ((mcr_ & kMcrDtr) != 0) inputs |= kMsrDsr;
    if ((mcr_ & kMcrOut1) != 0) inputs |= kMsrRi;
    if ((mcr_ & kMcrOut2) != 0) inputs |= kMsrDcd;
    return inputs;
  }
  const ModemInputs wired = line_.Inputs();
  if (wired.cts) inputs |= kMsrCts;
  if (wired.dsr) inputs |= kMsrDsr;
  if (wired.ri) inputs |= kMsrRi;
  if (wired.dcd) inputs |= kMsrDcd;
  return inputs;
}

void Uart::SampleModemInputs() {
  const uint8_t inputs = ModemInputBits();
  const uint8_t changed = static_cast<uint8_t>(inputs ^ msrInputs_);
  if ((changed & kMsrCts) != 0) msrDeltas_ |= kMsrDeltaCts;
  if ((changed & kMsrDsr) != 0) msrDeltas_ |= kMsrDeltaDsr;
  if ((changed & kMsrRi) != 0 && (inputs & kMsrRi) == 0) msrDeltas_ |= kMsrTrailingRi;
  if ((changed & kMsrDcd) != 0) msrDeltas_ |= kMsrDeltaDcd;
  msrInputs_ = inputs;
}

uint8_t Uart::PeekIir() const {
  const bool dataReached = fifoEnabled_ ? rx_.size() >= rxTrigger_ : !rx_.empty();
  uint8_t id = kIirNone;
  if ((ier_ & kIerLineStatus) != 0 && lsrErrors_ != 0) {
    id = kIirLineStatus;
  } else if ((ier_ & kIerData) != 0 && dataReached) {
    id = kIirData;
  } else if ((ier_ & kIerData) != 0 && fifoEnabled_ && timeoutPending_) {
    id = kIirTimeout;
  } else if ((ier_ & kIerThre) != 0 && threPending_) {
    id = kIirThre;
  } else if ((ier_ & kIerModemStatus) != 0 && msrDeltas_ != 0) {
    id = kIirModemStatus;
  }
  return fifoEnabled_ ? static_cast<uint8_t>(id | kIirFifoOn) : id;
}

uint8_t Uart::Read(uint8_t offset, MachineTime now) {
  AdvanceTo(now);
  const MachineTime t = now_;
  const bool dlab = (lcr_ & kLcrDlab) != 0;
  uint8_t value = 0xFF;
  // Whether the read can change the interrupt output.
  bool irqMayChange = true;
  switch (offset & 7) {
    case kRbrThr:
      if (dlab) {
        value = dll_;
        irqMayChange = false;
      } else {
        value = ReadRbr(t);
        quietKnown_ = false;  // the receiver has room again
      }
      break;
    case kIer:
      value = dlab ? dlm_ : ier_;
      break;
    case kIirFcr:
      value = PeekIir();
      if ((value & 0x0F) == kIirThre) threPending_ = false;
      break;
    case kLcr:
      value = lcr_;
      break;
    case kMcr:
      value = mcr_;
      break;
    case kLsr:
      irqMayChange = lsrErrors_ != 0;
      value = ReadLsr(t);
      break;
    case kMsr:
      irqMayChange = msrDeltas_ != 0;
      value = ReadMsr();
      break;
    case kScr:
      value = scr_;
      break;
    default:
      break;
  }
  if (irqMayChange) UpdateIrq();
  if (!quietKnown_) NoteQuietTime();
  if (!setUp_) NoteSetUp();
  return value;
}

void Uart::Write(uint8_t offset, uint8_t value, MachineTime now) {
  AdvanceTo(now);
  const MachineTime t = now_;
  const bool dlab = (lcr_ & kLcrDlab) != 0;
  switch (offset & 7) {
    case kRbrThr:
      if (dlab) {
        dll_ = value;
        DecodeFormat();
      } else {
        WriteThr(value, t);
      }
      break;
    case kIer:
      if (dlab) {
        dlm_ = value;
        DecodeFormat();
      } else {
        WriteIer(value);
      }
      break;
    case kIirFcr:
      WriteFcr(value, t);
      break;
    case kLcr:
      WriteLcr(value);
      break;
    case kMcr:
      WriteMcr(value);
      break;
    case kLsr:  // factory test register: no effect
    case kMsr:
      break;
    case kScr:
      scr_ = value;
      break;
    default:
      break;
  }
  UpdateIrq();
  // The transmitter, the receiver's FIFO, the rate, the loop or the modem outputs (and so a plug's
  // modem inputs) may have changed: the next access looks at everything again.
  quietKnown_ = false;
  if (!setUp_) NoteSetUp();
}

void Uart::NoteSetUp() {
  setUp_ = formatWritten_ && ((ier_ & kIerData) != 0 || statusReadSinceFormat_);
}

// ---- Interrupt output ------------------------------------------------------------------------

void Uart::UpdateIrq() {
  // INTR reaches the bus only through the OUT2-enabled driver of a PC card.
  const bool intr = (PeekIir() & kIirNone) == 0;
  const bool level = intr && (mcr_ & kMcrOut2) != 0;
  if (level == irqLevel_) return;
  irqLevel_ = level;
  if (irqOutput_) irqOutput_(level);
}

void Uart::SetIrqOutput(IrqOutput output) { irqOutput_ = std::move(output); }

}  // namespace korvalin::pc
