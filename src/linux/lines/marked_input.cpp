#include "linux/lines/marked_input.h"

namespace korvalin::host {

pc::LineConditions ClassifyMark(uint8_t byte, pc::Parity parity, ReceiveErrorCounts* unmatched) {
  pc::LineConditions conditions;
  if (unmatched != nullptr) {
    if (byte == 0x00 && unmatched->breaks > 0) {
      --unmatched->breaks;
      conditions.breakReceived = true;
      return conditions;
    }
    if (unmatched->parity > 0) {
      --unmatched->parity;
      conditions.parityError = true;
      return conditions;
    }
    if (unmatched->framing > 0) {
      --unmatched->framing;
      conditions.framingError = true;
      return conditions;
    }
  }
  if (byte == 0x00) {
    conditions.breakReceived = true;
  } else if (parity != pc::Parity::None) {
    conditions.parityError = true;
  } else {
    conditions.framingError = true;
  }
  return conditions;
}

}  // namespace korvalin::host
