/*
 * Every routine here ignores its arguments and does nothing, and both queries return 0.
 */
#include "serial/line_settings.h"

namespace korvalin {

void SetLine(uint16_t rate, uint8_t format) { (void)rate; (void)format; }
uint8_t IdleMcr() { return 0; }
uint8_t TxMcr() { return 0; }
void ApplyOutBits() {}

}  // namespace korvalin
