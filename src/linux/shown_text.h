// Text from the command line or the file system shown in a message on the user's terminal: every
// control byte escaped, so that an argument can neither drive the terminal nor break the message
// over lines.
#pragma once

#include <string>
#include <string_view>

namespace korvalin::host {

// C0 controls, DEL and C1 controls (raw, or encoded as UTF-8) become \xHH, as do bytes that are
// not UTF-8; printable ASCII and other UTF-8 characters stay as they are.
std::string ShownText(std::string_view text);

// Writes message and a line end to standard error, through ShownText.
void PrintError(std::string_view message);

}  // namespace korvalin::host
