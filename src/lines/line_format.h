// What passes between the card's UART and whatever its connector is wired to, already decoded: the
// line format the UART is set to, its modem outputs, the modem inputs that come back, and the
// conditions a received character can carry. The UART builds these from its registers, so that no
// line kind needs to know a register bit.
#pragma once

#include <cstdint>

namespace korvalin::pc {

enum class Parity : uint8_t {
  None,
  Odd,
  Even,
  Mark,   // the parity bit is always 1
  Space,  // the parity bit is always 0
};

// 1.5 stop bits come only with 5 data bits.
enum class StopBits : uint8_t { One, OneAndHalf, Two };

struct LineFormat {
  uint32_t rate = 0;  // bit/s, whole (a rate below 1 bit/s counts as 1)
  uint8_t dataBits = 5;
  Parity parity = Parity::None;
  StopBits stopBits = StopBits::One;
  bool breakOn = false;      // the transmitter holds the line at space
  uint64_t bitNs = 0;        // one bit at the exact rate, to the nearest nanosecond
  uint64_t characterNs = 0;  // one whole character: start, data, parity and stop bits

  bool operator==(const LineFormat&) const = default;
};

struct ModemOutputs {
  bool dtr = false;
  bool rts = false;
  bool out1 = false;
  bool out2 = false;
  // The UART's own loop: its transmitter and outputs are wired back inside the chip, and DTR and
  // RTS are inactive on the connector meanwhile.
  bool loop = false;

  bool operator==(const ModemOutputs&) const = default;
};

struct ModemInputs {
  bool cts = false;
  bool dsr = false;
  bool ri = false;
  bool dcd = false;

  bool operator==(const ModemInputs&) const = default;
};

// What came with a received character besides its bits.
struct LineConditions {
  bool breakReceived = false;  // the line was held at space for longer than a whole character
  bool framingError = false;   // no stop bit where one belonged
  bool parityError = false;

  bool operator==(const LineConditions&) const = default;
};

}  // namespace korvalin::pc
