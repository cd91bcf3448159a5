// The host's own options: long options ("--...") anywhere before a lone "--". Every other argument
// belongs to the program and is handed to it in order.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace korvalin::host {

struct HostOptions {
  uint8_t rows = 25;
  uint16_t cardBase = 0x300;
  uint8_t cardIrq = 5;
  bool mouse = true;
  std::string line = "loopback";
  std::string traceFile;  // empty: no trace
  std::string logFile;    // empty: no log of the line
  std::string logFormat = "raw";
  std::string mapReceived;  // CR/LF mapping, e.g. "lfcrlf" (empty: none)
  std::string mapSent;
  std::vector<std::string> programArgs;
};

enum class OptionsOutcome { Run, Help, Version, Error };

// args excludes the program name. On Error, error holds a one-line message (no line end).
OptionsOutcome ParseHostOptions(const std::vector<std::string>& args, HostOptions& options,
                                std::string& error);

const char* UsageText();
const char* VersionText();  // without a line end

}  // namespace korvalin::host
