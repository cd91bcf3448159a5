#include "ui/terminal_window.h"

namespace korvalin {

void DrainReceived() {}
void EchoTyped(uint8_t) {}

}  // namespace korvalin
