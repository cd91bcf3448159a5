#include "linux/card_ports.h"

#include <dirent.h>
#include <errno.h>

#if defined(__x86_64__) || defined(__i386__)
#include <sys/io.h>
#define KORVALIN_HAS_PORTS 1
#else
#define KORVALIN_HAS_PORTS 0
#endif

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <vector>

#include "emulated/uart.h"

namespace korvalin::host {

namespace {

using pc::Uart;

constexpr unsigned kCardPorts = 8;

std::string Hex(unsigned value, int digits) {
  char text[16];
  std::snprintf(text, sizeof text, "%0*X", digits, value);
  return text;
}

std::string PortRange(uint16_t base) { return Hex(base, 4) + "-" + Hex(base + kCardPorts - 1, 4); }

std::string FirstLine(const std::string& path) {
  std::ifstream file(path);
  std::string line;
  std::getline(file, line);
  return line;
}

// A /proc/ioports range named "serial" (the 8250 driver's) that takes in any of the card's ports.
bool IoportsHasSerial(uint16_t base, const std::string& root) {
  std::ifstream file(root + "/proc/ioports");
  std::string line;
  while (std::getline(file, line)) {
    unsigned first = 0, last = 0;
    int nameAt = 0;
    if (std::sscanf(line.c_str(), " %x-%x : %n", &first, &last, &nameAt) != 2 || nameAt == 0) continue;
    if (first < base + kCardPorts && base <= last && line.compare(static_cast<size_t>(nameAt), 6, "serial") == 0) {
      return true;
    }
  }
  return false;
}

// The ttyS whose port is base with a known type, or empty.
std::string TtyAtPort(uint16_t base, const std::string& root) {
  const std::string folder = root + "/sys/class/tty";
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return {};
  std::vector<std::string> names;
  while (const dirent* entry = readdir(dir)) {
    if (std::strncmp(entry->d_name, "ttyS", 4) == 0) names.emplace_back(entry->d_name);
  }
  closedir(dir);
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    const std::string port = FirstLine(folder + "/" + name + "/port");
    const std::string type = FirstLine(folder + "/" + name + "/type");
    char* end = nullptr;
    const unsigned long value = std::strtoul(port.c_str(), &end, 16);
    if (port.empty() || end == port.c_str() || value != base) continue;
    if (!type.empty() && type != "0") return name;
  }
  return {};
}

// The chip and the MCR to put back, for the restore at exit or on a fatal signal.
std::atomic<ChipPorts*> gRestoreChip{nullptr};
uint8_t gRestoreMcr = 0;
std::atomic<bool> gAtExitInstalled{false};
// The ports ioperm gave, taken back at exit.
std::atomic<bool> gPortsOpen{false};
uint16_t gPortsBase = 0;

void AtExit() {
  RestoreCardForExit();
#if KORVALIN_HAS_PORTS
  if (gPortsOpen.exchange(false)) ioperm(gPortsBase, kCardPorts, 0);
#endif
}

void InstallAtExit() {
  bool expected = false;
  if (gAtExitInstalled.compare_exchange_strong(expected, true)) std::atexit(AtExit);
}

}  // namespace

std::string KernelHoldsPort(uint16_t base, const std::string& root) {
  const std::string tty = TtyAtPort(base, root);
  const std::string at = "port " + Hex(base, 3);
  if (!tty.empty()) {
    return "korvalin: the kernel's serial driver has " + at + " as /dev/" + tty + ": give it up with 'setserial /dev/" +
           tty + " uart none' (or unbind its 8250 port), then start again";
  }
  if (IoportsHasSerial(base, root)) {
    return "korvalin: the kernel's serial driver has " + at + " (" + PortRange(base) +
           " in /proc/ioports): give it up with 'setserial /dev/ttySN uart none' for its ttyS (or unbind its 8250 "
           "port), then start again";
  }
  return {};
}

bool ChipAnswers(ChipPorts& chip) {
  // With DLAB set, offset 1 is the divisor's high byte, which may hold anything.
  const bool dlab = (chip.In(Uart::kLcr) & Uart::kLcrDlab) != 0;
  if (!dlab && (chip.In(Uart::kIer) & 0xF0) != 0) return false;
  const uint8_t saved = chip.In(Uart::kScr);
  chip.Out(Uart::kScr, 0x55);
  const uint8_t first = chip.In(Uart::kScr);
  chip.Out(Uart::kScr, 0xAA);
  const uint8_t second = chip.In(Uart::kScr);
  chip.Out(Uart::kScr, saved);
  return first == 0x55 && second == 0xAA;
}

bool BusPorts::Open(std::string& error) {
#if KORVALIN_HAS_PORTS
  if (ioperm(base_, kCardPorts, 1) != 0) {
    const int code = errno;
    error = code == EPERM ? "korvalin: --real-card needs the right to use I/O ports " + PortRange(base_) +
                                ": CAP_SYS_RAWIO, or root"
                          : "korvalin: cannot use I/O ports " + PortRange(base_) + ": " + std::strerror(code);
    return false;
  }
  gPortsBase = base_;
  gPortsOpen.store(true);
  InstallAtExit();
  return true;
#else
  error = "korvalin: --real-card needs a PC's I/O ports, which this computer does not have";
  return false;
#endif
}

uint8_t BusPorts::In(uint8_t offset) {
#if KORVALIN_HAS_PORTS
  return inb(static_cast<uint16_t>(base_ + offset));
#else
  (void)offset;
  return 0xFF;
#endif
}

void BusPorts::Out(uint8_t offset, uint8_t value) {
#if KORVALIN_HAS_PORTS
  outb(value, static_cast<uint16_t>(base_ + offset));
#else
  (void)offset;
  (void)value;
#endif
}

std::string OpenCardPorts(BusPorts& ports, uint16_t base, const std::string& root) {
  std::string reason = KernelHoldsPort(base, root);
  if (!reason.empty()) return reason;
  if (!ports.Open(reason)) return reason;
  if (!ChipAnswers(ports)) {
    return "korvalin: no UART answers at port " + Hex(base, 3) +
           ": its scratch register does not keep what is written to it (is the card there, at that address?)";
  }
  return {};
}

void ArmCardRestore(ChipPorts& chip, uint8_t mcr) {
  gRestoreMcr = mcr;
  gRestoreChip.store(&chip);
  InstallAtExit();
}

void DisarmCardRestore() { gRestoreChip.store(nullptr); }

void RestoreCardForExit() {
  ChipPorts* chip = gRestoreChip.exchange(nullptr);
  if (chip == nullptr) return;
  const uint8_t lcr = chip->In(Uart::kLcr);
  if ((lcr & Uart::kLcrDlab) != 0) chip->Out(Uart::kLcr, static_cast<uint8_t>(lcr & ~Uart::kLcrDlab));
  chip->Out(Uart::kIer, 0x00);
  chip->Out(Uart::kMcr, gRestoreMcr);
}

}  // namespace korvalin::host
