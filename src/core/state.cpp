#include "core/state.h"

namespace korvalin {

TermState Term;

void AppendReceived(uint8_t byte) { (void)byte; }
void ResetProgramState() {}

}  // namespace korvalin
