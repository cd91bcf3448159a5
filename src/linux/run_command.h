// A command the user runs with the line as its standard input and output (a file transfer such
// as sz -X file), through /bin/sh -c, on the user's terminal as its standard error and its
// controlling terminal. Korvalin waits for it: the line is the command's meanwhile, so the card
// hears nothing and the line is not read. Ctrl+C and Ctrl+\ reach the command, not Korvalin.
#pragma once

#include <string>

namespace korvalin::host {

// Runs command with descriptor as its standard input and output (blocking for the command's
// sake while it runs, and a serial device's read waiting for a byte; both put back as Korvalin
// had them after) and returns how it
// ended, in words ("exit status 0", "killed by signal 2"). Empty, with error set, when it could
// not be started.
std::string RunWithLine(const std::string& command, int descriptor, std::string& error);

}  // namespace korvalin::host
