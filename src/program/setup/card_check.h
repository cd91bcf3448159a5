#pragma once

#include <cstdint>

namespace korvalin {

// Asks for the card's base address until a card answers there, the user overrides the check or
// ends the program. An address on the system board is refused with a message and asked again;
// one refused on the command line is reported before the first prompt.
void CheckCard();

// Whether a card at base would have one of its eight ports among the system board's ports
// 0x0000..0x00FF (DMA, interrupt controllers, timer, keyboard controller and the like), the
// ports past 0xFFFF wrapping round to 0x0000 included. No such address is ever taken as the
// card's: writing the UART's registers there would reprogram the machine itself.
bool OnSystemBoard(uint16_t base);

}  // namespace korvalin
