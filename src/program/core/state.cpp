/*
 * Holds the one shared TermState record, adds received bytes to its buffer, and resets every
 * module for a new run.
 */
#include "program/core/state.h"

#include "program/serial/receive.h"
#include "program/timing/delay.h"
#include "program/ui/hex_panel.h"
#include "program/ui/screen_snapshot.h"

namespace korvalin {

TermState Term;

void AppendReceived(uint8_t byte) {
  if (Term.RxCount >= kRxBufferSize) return;  // full: the newcomer is dropped
  Term.RxBuffer[Term.RxCount] = byte;
  ++Term.RxCount;
}

void ResetProgramState() {
  // A fresh record also empties RxBuffer and RxCount.
  Term = TermState{};
  ResetReceive();
  ResetDelay();
  ResetHexPanel();
  ResetScreenSnapshot();
}

}  // namespace korvalin
