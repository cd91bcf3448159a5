/*
 * All three routines ignore their arguments and do nothing, and the echo routine passed in is
 * never called.
 */
#include "serial/transmit.h"

namespace korvalin {

void SendByte(uint8_t value, EchoRoutine echo) { (void)value; (void)echo; }
void SendTestPattern() {}
void WaitLineStatus(uint8_t mask, uint8_t number) { (void)mask; (void)number; }

}  // namespace korvalin
