// The real card's ports on this computer's bus: the checks made before the screen starts, inb and
// outb on the ports once ioperm has given them, and what every way out but the program's own puts
// back on the chip.
//
// Korvalin takes the ports only when nothing else has them and a UART answers there:
// - the kernel's serial driver must not have the port: no /proc/ioports range named "serial"
//   covers the base, and no /sys/class/tty/ttyS*/port equals it with a type other than 0
//   (unknown: the driver holds the name but not the port);
// - ioperm must give the eight ports (CAP_SYS_RAWIO, or root);
// - the chip must keep what is written to its scratch register (0x55, then 0xAA, put back after),
//   and IER's upper four bits must read 0, as on every 8250-family chip.
#pragma once

#include <cstdint>
#include <string>

#include "linux/real_card.h"

namespace korvalin::host {

// Why the kernel's serial driver has the port at base, as one line for standard error (with what
// to do about it), or empty when it does not. root is the folder /proc and /sys are under ("/"
// normally; tests give a tree of their own).
std::string KernelHoldsPort(uint16_t base, const std::string& root);

// Whether a UART answers on these ports (see the top of this file). Leaves the chip as it found it.
bool ChipAnswers(ChipPorts& chip);

// The eight ports from base on this computer's bus.
class BusPorts final : public ChipPorts {
 public:
  explicit BusPorts(uint16_t base) : base_(base) {}
  // Asks for the ports with ioperm; false with a one-line reason when they are not given.
  bool Open(std::string& error);
  uint8_t In(uint8_t offset) override;
  void Out(uint8_t offset, uint8_t value) override;

 private:
  uint16_t base_;
};

// Every check in order, then the ports opened: empty when the card can be used, else the one-line
// reason. root as for KernelHoldsPort.
std::string OpenCardPorts(BusPorts& ports, uint16_t base, const std::string& root);

// The restore every way out but the program's own runs (a quit, a hang-up, a fatal signal, an exit
// from anywhere else): the card's IER cleared, DLAB cleared first so that the write reaches IER,
// and MCR put back to mcr, as Korvalin found it. The exit path gets it with atexit; the fatal
// signals' handler calls RestoreCardForExit itself. Only port accesses: async-signal-safe, and it
// runs once. The program's own way out disarms it: the card is left as the program leaves it.
void ArmCardRestore(ChipPorts& chip, uint8_t mcr);
void DisarmCardRestore();
void RestoreCardForExit();

}  // namespace korvalin::host
