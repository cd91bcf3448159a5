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
  std::vector<std::string> programArgs;
};

enum class OptionsOutcome { Run, Help, Version, Error };

// args excludes the program name. On Error, error holds a one-line message (no line end).
OptionsOutcome ParseHostOptions(const std::vector<std::string>& args, HostOptions& options,
                                std::string& error);

// The program's arguments as its own environment hands them over: the words joined by blanks
// into one command tail, which is then split into words at blanks. '-a300 -i5' as one shell word
// gives two arguments; empty words and runs of blanks give none.
std::vector<std::string> CommandTailWords(const std::vector<std::string>& words);

const char* UsageText();
const char* VersionText();  // without a line end

}  // namespace korvalin::host
