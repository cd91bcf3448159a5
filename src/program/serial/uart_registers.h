// Register offsets from the card's base address, the bits the driver uses, and the port of each
// register on the card now in use.
#pragma once

#include <cstdint>

#include "program/core/state.h"

namespace korvalin::uart {

inline constexpr uint16_t kData = 0;            // RBR / THR, DLL with DLAB
inline constexpr uint16_t kInterruptEnable = 1;  // IER, DLM with DLAB
inline constexpr uint16_t kInterruptId = 2;      // IIR
inline constexpr uint16_t kLineControl = 3;      // LCR
inline constexpr uint16_t kModemControl = 4;     // MCR
inline constexpr uint16_t kLineStatus = 5;       // LSR
inline constexpr uint16_t kModemStatus = 6;      // MSR

inline constexpr uint8_t kLcrWordLength = 0x03;  // 5 to 8 data bits as 0 to 3
inline constexpr uint8_t kLcrTwoStop = 0x04;     // 1.5 stop bits with 5 data bits
inline constexpr uint8_t kLcrParityBits = 0x38;  // enable, even, stick
inline constexpr uint8_t kLcrParityEnable = 0x08;
inline constexpr uint8_t kLcrBreak = 0x40;
inline constexpr uint8_t kLcrDivisorLatch = 0x80;
inline constexpr uint8_t kLcr7E1 = 0x1A;
inline constexpr uint8_t kLcr8N1 = 0x03;
inline constexpr uint8_t kFormatKeep = 0xFF;

inline constexpr uint8_t kIerReceivedData = 0x01;
inline constexpr uint8_t kIirReceivedData = 0x04;

inline constexpr uint8_t kLsrDataReady = 0x01;
inline constexpr uint8_t kLsrHoldingEmpty = 0x20;
inline constexpr uint8_t kLsrTransmitterEmpty = 0x40;
inline constexpr uint8_t kLsrFloatingBus = 0xFF;  // what an address where nothing answers reads

inline constexpr uint8_t kMcrDtr = 0x01;
inline constexpr uint8_t kMcrRts = 0x02;
inline constexpr uint8_t kMcrOut1 = 0x04;
inline constexpr uint8_t kMcrOut2 = 0x08;

inline constexpr uint8_t kMsrCts = 0x10;

}  // namespace korvalin::uart

namespace korvalin {

// The I/O port of one register of the card now in use: PortBase plus the register's offset.
inline uint16_t UartPort(uint16_t offset) { return static_cast<uint16_t>(Term.PortBase + offset); }

}  // namespace korvalin
