// The commands a user gives while the terminal runs, named once for both ways of giving them:
// the function and Alt keys (HandleKey) and the status-line zones (HandleMouse).
#pragma once

#include <cstdint>

namespace korvalin {

// How a command was given, for the commands whose click does a little more or less than the key:
// - a click on a zone that reprograms the line (1 to 4) writes the idle modem-control value once
//   more after the change; after the prompts of zones 1 and 2 that comes before the receiver read;
// - Alt+C reads the receiver buffer register once after the clear, the clear-screen zone does not;
// - Alt+X lets the main loop finish its pass, the exit zone ends the program at once.
enum class CommandSource : uint8_t { kKey, kClick };

// Alt+B, zone 1: the card check asks for an address until a card answers there (or the user
// overrides or ends the program), then the line is programmed and the interrupt line re-armed at
// that address, all under one screen snapshot.
void ChangeBaseAddress(CommandSource source);

// Alt+I, zone 2: the interrupt-line prompt, then the card moves to the line answered (also to the
// line it is on), under one screen snapshot.
void ChangeInterruptLine(CommandSource source);

// F2..F10: one rate (0 programs divisor 1), the format kept.
void SelectRate(uint16_t rate);

// Zone 3: the next rate of the table up (+1) or down (-1), 57600 and 1200 wrapping round to each
// other; a rate outside the table (0 after F2) counts as lying just below 1200. Then the idle
// modem-control value, as after every click that reprograms the line.
void StepRate(int step);

// Alt+7, Alt+8: one format (0x1A or 0x03) at the current rate; the UART is programmed again also
// when the format is already set.
void SelectFormat(uint8_t format);

// Zone 4: the other format at the current rate, then the idle modem-control value.
void SwitchFormat();

// Alt+F (an addition): the frame prompt, then the frame answered (any of frames.h) at the current
// rate, programmed as Alt+7 and Alt+8 do, under one screen snapshot. ENTER alone programs the
// current frame again; ESC leaves the line alone.
void ChangeFrame();

// Alt+K (an addition): a break of 250 ms, then the frame as before.
void SendBreak();

// Alt+H (an addition): the hex-bytes prompt under one screen snapshot, then the bytes sent one by
// one as typed keys are (RTS per byte, echoed in green). An entry that is no list of bytes sends
// nothing: a beep and one line in the terminal window say why.
void SendHexBytes();

// Alt+1 and zone 5, Alt+2 and zone 6: one OUT bit flipped in the register and on the status line.
void ToggleOut1();
void ToggleOut2();

// Alt+T: DTR flipped in the register (the other bits as read), and a note in the terminal window.
void ToggleDtr();

// Alt+R: the next RTS mode (per byte, on, off, flow control, per byte again), RTS in the register
// as the new mode holds it while idle (the other bits as read), and a note in the terminal window.
void StepRtsMode();

// Alt+C, zone 8: the terminal window blank; in debug mode the hex panel blank too, its next entry
// at its top-left.
void ClearScreen(CommandSource source);

// Alt+D: the debug layout on or off; the terminal window is blank after either.
void ToggleDebugMode();

// Alt+U: test-pattern bytes until a key is waiting, at least one; the key stays queued.
void SendTestPatternUntilKey();

// Alt+X, zone 9.
void EndProgram(CommandSource source);

}  // namespace korvalin
