// Builds the line behind the card's connector from the --line option.
#pragma once

#include <memory>
#include <string>

#include "lines/serial_line.h"
#include "linux/trace.h"

namespace korvalin::host {

// spec: "loopback" (default), "null", "pty", "pty:LINK", "tcp:HOST:PORT", "telnet:HOST:PORT",
// "rfc2217:HOST:PORT", or a device path.
// On failure returns null and sets error to a one-line message for stderr.
std::unique_ptr<pc::SerialLine> OpenLine(const std::string& spec, pc::TraceLog* trace,
                                         std::string& error);

// How the window title and the log name the line: the device's path, the pty's path (and its
// link), HOST:PORT for TCP, the whole --line= text for Telnet (telnet:HOST:PORT, rfc2217:HOST:PORT),
// loopback or null.
std::string LineName(const std::string& spec, pc::SerialLine& line);

// Whether spec is well formed (checked with the other options, before anything is opened).
bool ValidLineSpec(const std::string& spec, std::string& error);

}  // namespace korvalin::host
