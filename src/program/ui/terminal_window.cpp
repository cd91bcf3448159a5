#include "program/ui/terminal_window.h"

#include <array>

#include "program/core/state.h"
#include "platform/machine_access.h"
#include "platform/text_console.h"
#include "program/serial/receive.h"
#include "program/ui/hex_panel.h"

namespace korvalin {

namespace {

constexpr uint8_t kReceivedColour = 14;  // yellow
constexpr uint8_t kEchoColour = 2;       // green
constexpr uint16_t kBellHz = 500;

// Received and echoed traffic alike: CR starts a new line, BS blanks the character to the left,
// and every other code is written alone in the traffic's colour (LF moves down, the rest show as
// glyphs). Neither CR nor BS changes the colours.
void PutTraffic(uint8_t code, uint8_t colour) {
  TextConsole& con = Console();
  switch (code) {
    case 13:
      con.PutLine("");
      break;
    case 8:
      con.PutText("\b \b");
      break;
    default: {
      con.SetForeground(colour);
      const char ch = static_cast<char>(code);
      con.PutText(std::string_view(&ch, 1));
      break;
    }
  }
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
  count = Term.RxCount < kRxBufferSize ? Term.RxCount : kRxBufferSize;
  for (size_t i = 0; i < count; ++i) copy[i] = Term.RxBuffer[i];
  Term.RxCount = 0;
  NoteReceiveBufferEmptied();
  machine.RestoreInterruptState();

  for (size_t i = 0; i < count; ++i) {
    const uint8_t byte = copy[i];
    if (Term.DebugMode) ShowHexByte(byte);
    if (byte == 7) {
      // A received BEL writes nothing: the main loop stops its tone after 2500 passes.
      Term.BeepActive = true;
      Console().ToneOn(kBellHz);
      Term.BeepCounter = 0;
    } else {
      PutTraffic(byte, kReceivedColour);
    }
  }
}

// Code 7 reaches the console like any other code, which sounds its own short beep.
void EchoTyped(uint8_t code) { PutTraffic(code, kEchoColour); }

}  // namespace korvalin
