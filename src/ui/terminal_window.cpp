/*
 * Prints serial text on the console. DrainReceived empties the receive buffer shared with the
 * receive handler and prints it in yellow, also showing each byte in the hex panel in debug mode.
 * EchoTyped prints typed keys in green. Both take 13 as a new line and 8 as erase-back, and only
 * received 7 rings the bell.
 */
#include "ui/terminal_window.h"

#include <array>

#include "core/state.h"
#include "platform/machine_access.h"
#include "platform/text_console.h"
#include "ui/hex_panel.h"

namespace korvalin {

namespace {

constexpr uint8_t kReceivedColour = 14;  // yellow
constexpr uint8_t kEchoColour = 2;       // green
constexpr uint16_t kBellHz = 500;

void PutCode(uint8_t code) {
  // The one byte goes out as a length-1 view, so code 0 is printed instead of ending a string.
  const char ch = static_cast<char>(code);
  Console().PutText(std::string_view(&ch, 1));
}

}  // namespace

void DrainReceived() {
  Term.RxPending = false;

  // Take the whole buffer in one step the receive handler cannot split.
  std::array<uint8_t, kRxBufferSize> copy{};
  size_t count = 0;
  MachineAccess& machine = Machine();
  machine.SaveInterruptState();
  machine.DisableInterrupts();
  // The count is clamped to the buffer size, so a larger RxCount never reads past copy.
  count = Term.RxCount < kRxBufferSize ? Term.RxCount : kRxBufferSize;
  for (size_t i = 0; i < count; ++i) copy[i] = Term.RxBuffer[i];
  Term.RxCount = 0;
  machine.RestoreInterruptState();

  TextConsole& con = Console();
  for (size_t i = 0; i < count; ++i) {
    const uint8_t byte = copy[i];
    if (Term.DebugMode) ShowHexByte(byte);
    switch (byte) {
      case 13:
        con.PutLine("");
        break;
      case 8:
        // Step back, overwrite with a space, then step back again, so the last character
        // disappears.
        con.PutText("\b \b");
        break;
      case 7:
        Term.BeepActive = true;
        con.ToneOn(kBellHz);
        Term.BeepCounter = 0;
        break;
      default:
        con.SetForeground(kReceivedColour);
        PutCode(byte);
        break;
    }
  }
}

void EchoTyped(uint8_t code) {
  TextConsole& con = Console();
  switch (code) {
    case 13:
      con.PutLine("");
      break;
    case 8:
      con.PutText("\b \b");
      break;
    default:
      con.SetForeground(kEchoColour);
      PutCode(code);
      break;
  }
}

}  // namespace korvalin
