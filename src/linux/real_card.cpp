#include "linux/real_card.h"

#include <algorithm>
#include <utility>

#include "emulated/uart.h"
#include "linux/card_ports.h"

namespace korvalin::host {

namespace {

using pc::Uart;

constexpr uint8_t kIerSources = 0x0F;
constexpr uint8_t kIirIdMask = 0x0F;
constexpr uint8_t kIirFifoBits = 0xC0;

}  // namespace

RealCard::RealCard(ChipPorts& chip) : chip_(chip) {
  lcr_ = chip_.In(Uart::kLcr);
  mcr_ = chip_.In(Uart::kMcr);
  startMcr_ = mcr_;
  // With DLAB set, offset 1 is the divisor's high byte: IER is taken as anything enabled.
  ier_ = Dlab() ? kIerSources : static_cast<uint8_t>(chip_.In(Uart::kIer) & kIerSources);
}

uint64_t RealCard::SenseIntervalNs() const {
  const uint64_t half = Uart::CharacterNs(divisor_, lcr_) / 2;
  return std::min(half, kLongestSenseIntervalNs);
}

bool RealCard::Dlab() const { return (lcr_ & Uart::kLcrDlab) != 0; }

bool RealCard::SenseMatters() const { return (mcr_ & Uart::kMcrOut2) != 0 && (ier_ & kIerSources) != 0; }

void RealCard::ReadIirForMachine() {
  const uint8_t iir = chip_.In(Uart::kIirFcr);
  if ((iir & kIirIdMask) == Uart::kIirThre) {
    // The read has just cleared it on the chip: kept for the program.
    threKept_ = true;
    chipPending_ = false;
  } else {
    chipPending_ = (iir & Uart::kIirNone) == 0;
  }
}

void RealCard::Sense(pc::MachineTime) {
  if (SenseMatters()) ReadIirForMachine();
  UpdateOutput();
}

void RealCard::UpdateOutput() {
  const bool level = (mcr_ & Uart::kMcrOut2) != 0 && (chipPending_ || threKept_);
  if (level == level_) return;
  level_ = level;
  if (irqOutput_) irqOutput_(level);
}

void RealCard::OutputMayHaveDropped() {
  if (level_) {
    level_ = false;
    if (irqOutput_) irqOutput_(false);
  }
  chipPending_ = false;
  Sense(pc::MachineTime{});
}

uint8_t RealCard::ReadIirForProgram() {
  const uint8_t iir = chip_.In(Uart::kIirFcr);
  const uint8_t id = iir & kIirIdMask;
  if (id == Uart::kIirThre) {
    // The chip's own THRE interrupt, cleared by this read: one kept before is the same one.
    threKept_ = false;
    OutputMayHaveDropped();
    return iir;
  }
  // A kept THRE comes before nothing pending and before a modem-status interrupt, as on the chip.
  if (threKept_ && (id == Uart::kIirNone || id == Uart::kIirModemStatus)) {
    threKept_ = false;
    OutputMayHaveDropped();
    return static_cast<uint8_t>((iir & kIirFifoBits) | Uart::kIirThre);
  }
  chipPending_ = (iir & Uart::kIirNone) == 0;
  UpdateOutput();
  return iir;
}

uint8_t RealCard::Read(uint8_t offset, pc::MachineTime) {
  offset &= 7;
  switch (offset) {
    case Uart::kIirFcr:
      return ReadIirForProgram();
    case Uart::kRbrThr: {
      const uint8_t value = chip_.In(offset);
      if (!Dlab()) {
        ++generation_;
        if ((ier_ & Uart::kIerData) != 0) OutputMayHaveDropped();
      }
      return value;
    }
    case Uart::kLsr: {
      const uint8_t value = chip_.In(offset);
      if ((ier_ & Uart::kIerLineStatus) != 0) OutputMayHaveDropped();
      return value;
    }
    case Uart::kMsr: {
      const uint8_t value = chip_.In(offset);
      if ((ier_ & Uart::kIerModemStatus) != 0) OutputMayHaveDropped();
      return value;
    }
    default:
      return chip_.In(offset);
  }
}

void RealCard::Write(uint8_t offset, uint8_t value, pc::MachineTime now) {
  offset &= 7;
  chip_.Out(offset, value);
  switch (offset) {
    case Uart::kRbrThr:
      if (Dlab()) {
        divisor_ = static_cast<uint16_t>((divisor_ & 0xFF00) | value);
        break;
      }
      ++generation_;
      threKept_ = false;  // THRE is clear until this byte has moved on
      if ((ier_ & Uart::kIerThre) != 0) OutputMayHaveDropped();
      break;
    case Uart::kIer:
      if (Dlab()) {
        divisor_ = static_cast<uint16_t>((divisor_ & 0x00FF) | value << 8);
        break;
      }
      ier_ = value & kIerSources;
      threKept_ = false;  // a THRE interrupt enabled again is the chip's own
      OutputMayHaveDropped();
      break;
    case Uart::kIirFcr:
      OutputMayHaveDropped();  // a receiver reset takes its data interrupt away
      break;
    case Uart::kLcr:
      lcr_ = value;
      break;
    case Uart::kMcr: {
      const uint8_t before = mcr_;
      mcr_ = value;
      if ((value & Uart::kMcrRts) != 0 && (before & Uart::kMcrRts) == 0) rtsRaisedAt_ = now;
      if ((value & Uart::kMcrOut2) != (before & Uart::kMcrOut2)) OutputMayHaveDropped();
      break;
    }
    default:
      break;
  }
}

bool RealCard::HoldsHostOff(pc::MachineTime now) const {
  return !ended_ && (mcr_ & Uart::kMcrRts) != 0 && NsAfter(now, rtsRaisedAt_) < kRtsHoldLimitNs;
}

void RealCard::ProgramEnded() {
  ended_ = true;
  DisarmCardRestore();
}

}  // namespace korvalin::host
