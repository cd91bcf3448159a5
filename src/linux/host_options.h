// The host's own options, and how the command line's words are split between the host and the
// program. Before a lone "--":
//   - a word starting with "--" is a host option; one that takes a value has it after '=' or as
//     the next word (a next word starting with '-' is never taken as a value);
//   - "-h" and "-V" are the host's help and version;
//   - a word that starts with "/dev/", or names an existing character device and is not one of
//     the program's options (its second character is not a, b, c, f, i or p), is the line, as with
//     --line=WORD;
//   - every other word belongs to the program and is handed to it in order.
// After a lone "--", every word is the program's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "terminal/command_key.h"
#include "terminal/screen_history.h"

namespace korvalin::host {

struct HostOptions {
  uint8_t rows = 25;
  uint16_t cardBase = 0x300;
  uint8_t cardIrq = 5;
  bool mouse = true;
  std::string line = "loopback";
  bool realCard = false;  // --real-card: the card is a real 16550 on this computer's bus
  std::string traceFile;  // empty: no trace
  std::string logFile;    // empty: no log of the line
  std::string logFormat = "raw";
  std::string mapReceived;  // CR/LF mapping, e.g. "lfcrlf" (empty: none)
  std::string mapSent;
  std::string profile;    // --profile: the config file's profile whose words come first
  bool noConfig = false;  // --no-config: no profile at all
  uint16_t commandKey = kDefaultCommandKey;  // the host's command key as a key word (0: none)
  size_t scrollbackRows = ScreenHistory::kDefaultRows;  // rows kept as they scroll off
  bool history = true;            // those rows left on the shell's screen at the end
  std::vector<std::string> programArgs;
};

enum class OptionsOutcome { Run, Help, Version, Error };

// args excludes the program name. On Error, error holds a one-line message (no line end).
OptionsOutcome ParseHostOptions(const std::vector<std::string>& args, HostOptions& options,
                                std::string& error);

// The command line with a profile's words before it (see profiles.h): the words of the profile
// --profile names, else of the [default] profile when configPath has one, then the command line's,
// which win (a later value replaces an earlier one, a line given on the command line replaces the
// profile's, and the program gets the profile's words first). --no-config, or an empty configPath,
// leaves the file out; a file that is not there is no error unless --profile names a profile. On
// Error, error is one line naming the file and the line where that is where the fault is.
OptionsOutcome ParseOptionsWithProfile(const std::vector<std::string>& args, const std::string& configPath,
                                       HostOptions& options, std::string& error);

// The program's arguments as its own environment hands them over: the words joined by blanks
// into one command tail, which is then split into words at blanks. '-a300 -i5' as one shell word
// gives two arguments; empty words and runs of blanks give none.
std::vector<std::string> CommandTailWords(const std::vector<std::string>& words);

// Whether a plain word (not a host option) is taken as the line: see the top of this file.
bool WordNamesLine(const std::string& word);

const char* UsageText();
const char* VersionText();  // without a line end

}  // namespace korvalin::host
