#include "linux/host_options.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <string_view>

#include "linux/lines/line_factory.h"
#include "linux/lines/line_log.h"
#include "linux/lines/mapped_line.h"
#include "linux/profiles.h"
#include "linux/version.h"
#include "program/core/command_line.h"
#include "terminal/command_key.h"

namespace korvalin::host {

namespace {

bool ParseHex(std::string_view text, uint16_t& value) {
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text.remove_prefix(2);
  if (text.empty() || text.size() > 4) return false;
  unsigned result = 0;
  for (char c : text) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    result = result * 16 + static_cast<unsigned>(std::isdigit(static_cast<unsigned char>(c))
                                                     ? c - '0'
                                                     : std::tolower(static_cast<unsigned char>(c)) - 'a' + 10);
  }
  value = static_cast<uint16_t>(result);
  return true;
}

bool ParseDecimal(std::string_view text, int low, int high, int& value) {
  if (text.empty() || text.size() > 3) return false;
  int result = 0;
  for (char c : text) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    result = result * 10 + (c - '0');
  }
  if (result < low || result > high) return false;
  value = result;
  return true;
}

// What the parser carries from one word to the next besides the options themselves.
struct ParseState {
  HostOptions& options;
  bool lineGiven = false;
  bool realCardGiven = false;
  bool inProfile = false;  // the words are a profile's
};

bool RealCardWithLine(const std::string& spec, std::string& message) {
  message = "--real-card and the line '" + spec + "': a real card's connector is its own; give one";
  return false;
}

// Sets the line, refusing a second, different one (two devices named by mistake).
bool SetLine(ParseState& state, const std::string& spec, std::string& message) {
  std::string reason;
  if (!ValidLineSpec(spec, reason)) {
    message = "bad --line '" + spec + "'" + (reason.empty() ? "" : ": " + reason);
    return false;
  }
  if (state.lineGiven && state.options.line != spec) {
    message = "two lines given, '" + state.options.line + "' and '" + spec + "': give one";
    return false;
  }
  if (state.realCardGiven) return RealCardWithLine(spec, message);
  state.options.line = spec;
  state.options.realCard = false;  // a profile's real card gives way to the command line's line
  state.lineGiven = true;
  return true;
}

// One host option. apply gets the value (empty for an option without one) and, on a bad value,
// sets message (without the "korvalin: " prefix) and returns false.
struct OptionSpec {
  const char* name;        // "--rows"
  char shortName;          // 'h' for -h, or 0
  const char* valueName;   // "25|43|50"; null: the option takes no value
  const char* help;        // further lines start with '\n' and are indented under the first
  OptionsOutcome outcome;  // Run, or Help/Version: stop and show that
  bool (*apply)(ParseState& state, const std::string& value, std::string& message);
};

bool ApplyRows(ParseState& state, const std::string& value, std::string& message) {
  if (value != "25" && value != "43" && value != "50") {
    message = "--rows must be 25, 43 or 50, not '" + value + "'";
    return false;
  }
  state.options.rows = static_cast<uint8_t>(value == "25" ? 25 : value == "43" ? 43 : 50);
  return true;
}

bool ApplyCardBase(ParseState& state, const std::string& value, std::string& message) {
  if (!ParseHex(value, state.options.cardBase)) {
    message = "--card-base must be 1 to 4 hex digits, not '" + value + "'";
    return false;
  }
  return true;
}

bool ApplyCardIrq(ParseState& state, const std::string& value, std::string& message) {
  int irq = 0;
  if (!ParseDecimal(value, 2, 15, irq)) {
    message = "--card-irq must be a number from 2 to 15, not '" + value + "'";
    return false;
  }
  state.options.cardIrq = static_cast<uint8_t>(irq);
  return true;
}

bool ApplyLine(ParseState& state, const std::string& value, std::string& message) {
  return SetLine(state, value, message);
}

bool ApplyRealCard(ParseState& state, const std::string&, std::string& message) {
  if (state.lineGiven) return RealCardWithLine(state.options.line, message);
  state.options.realCard = true;
  state.options.line = HostOptions{}.line;  // a profile's line gives way to the command line's card
  state.realCardGiven = true;
  return true;
}

bool ApplyNoMouse(ParseState& state, const std::string&, std::string&) {
  state.options.mouse = false;
  return true;
}

bool ApplyTrace(ParseState& state, const std::string& value, std::string&) {
  state.options.traceFile = value;
  return true;
}

bool ApplyLog(ParseState& state, const std::string& value, std::string&) {
  state.options.logFile = value;
  return true;
}

bool ApplyLogFormat(ParseState& state, const std::string& value, std::string& message) {
  LogFormat format;
  if (!ParseLogFormat(value, format, message)) return false;
  state.options.logFormat = value;
  return true;
}

bool ParseMapOption(const char* option, const std::string& value, std::string& message) {
  ByteMap map;
  std::string reason;
  if (ParseByteMap(value, map, reason)) return true;
  message = std::string(option) + ": " + reason;
  return false;
}

bool ApplyMap(ParseState& state, const std::string& value, std::string& message) {
  if (!ParseMapOption("--map", value, message)) return false;
  state.options.mapReceived = value;
  return true;
}

bool ApplyMapOut(ParseState& state, const std::string& value, std::string& message) {
  if (!ParseMapOption("--map-out", value, message)) return false;
  state.options.mapSent = value;
  return true;
}

bool ApplyProfile(ParseState& state, const std::string& value, std::string& message) {
  if (state.inProfile) {
    message = "--profile is for the command line, not for a profile";
    return false;
  }
  state.options.profile = value;
  return true;
}

bool ApplyNoConfig(ParseState& state, const std::string&, std::string& message) {
  if (state.inProfile) {
    message = "--no-config is for the command line, not for a profile";
    return false;
  }
  state.options.noConfig = true;
  return true;
}

bool ApplyEscape(ParseState& state, const std::string& value, std::string& message) {
  std::string reason;
  if (ParseCommandKey(value, state.options.commandKey, reason)) return true;
  message = "bad --escape '" + value + "': " + reason;
  return false;
}

bool ApplyScrollback(ParseState& state, const std::string& value, std::string& message) {
  constexpr size_t kMostRows = 1'000'000;
  size_t rows = 0;
  bool valid = !value.empty() && value.size() <= 7;
  for (char c : value) {
    valid = valid && std::isdigit(static_cast<unsigned char>(c));
    if (valid) rows = rows * 10 + static_cast<size_t>(c - '0');
  }
  if (!valid || rows > kMostRows) {
    message = "--scrollback must be a number of rows from 0 to 1000000, not '" + value + "'";
    return false;
  }
  state.options.scrollbackRows = rows;
  return true;
}

bool ApplyNoHistory(ParseState& state, const std::string&, std::string&) {
  state.options.history = false;
  return true;
}

bool ApplyNothing(ParseState&, const std::string&, std::string&) { return true; }

// The host's options, in the order --help lists them. A new option is one more row.
constexpr OptionSpec kOptions[] = {
    {"--line", 0, "SPEC",
     "what the card's connector is wired to:"
     "\n  loopback (default)  the card's output comes back to it"
     "\n  null                nothing attached"
     "\n  /dev/...            a serial device of this computer"
     "\n  pty[:LINK]          a new pseudo-terminal (LINK: symlink to it)"
     "\n  tcp:HOST:PORT       a TCP connection"
     "\n  rfc2217:HOST:PORT   a serial server's port over Telnet, set from the card"
     "\n  telnet:HOST:PORT    a Telnet connection",
     OptionsOutcome::Run, ApplyLine},
    {"--real-card", 0, nullptr, "(added) the card is a real 16550 on this PC's bus at the"
     "\ncard's base and IRQ (-a/-i, else --card-base/--card-irq);"
     "\nneeds CAP_SYS_RAWIO or root, and no kernel driver on it",
     OptionsOutcome::Run, ApplyRealCard},
    {"--rows", 0, "25|43|50", "rows of the emulated text screen (default 25)", OptionsOutcome::Run,
     ApplyRows},
    {"--card-base", 0, "HEX", "I/O base address of the emulated card (default 300)",
     OptionsOutcome::Run, ApplyCardBase},
    {"--card-irq", 0, "N", "interrupt line of the emulated card, 2..15 (default 5)",
     OptionsOutcome::Run, ApplyCardIrq},
    {"--no-mouse", 0, nullptr, "no mouse driver in the emulated PC", OptionsOutcome::Run,
     ApplyNoMouse},
    {"--log", 0, "FILE", "append what the line carries to FILE (default: the received"
     "\nbytes, raw)", OptionsOutcome::Run, ApplyLog},
    {"--log-format", 0, "FORM", "raw, or text or hex: both directions, one time-stamped record"
     "\nper chunk; add ,elapsed for seconds since start (text,elapsed)", OptionsOutcome::Run,
     ApplyLogFormat},
    {"--map", 0, "LIST", "change received bytes before the card takes them in (the hex"
     "\npanel shows them changed): crlf crcrlf igncr lfcr lfcrlf ignlf"
     "\nbsdel delbs, comma-separated (lfcr for a bare-LF peer)", OptionsOutcome::Run, ApplyMap},
    {"--map-out", 0, "LIST", "the same for the bytes the card sends", OptionsOutcome::Run,
     ApplyMapOut},
    {"--trace", 0, "FILE", "append a log of the card's traffic to FILE", OptionsOutcome::Run,
     ApplyTrace},
    {"--profile", 0, "NAME", "profile NAME's words come first, from ~/.config/korvalin/config"
     "\n(without it: the profile [default], when there is one)", OptionsOutcome::Run, ApplyProfile},
    {"--no-config", 0, nullptr, "read no config file: no profile", OptionsOutcome::Run, ApplyNoConfig},
    {"--escape", 0, "KEY", "the command key: ^] (default), another ^X, or none;"
     "\nthen a key: Korvalin's own commands (? lists them)", OptionsOutcome::Run,
     ApplyEscape},
    {"--scrollback", 0, "N", "rows kept as they scroll off (default 10000)",
     OptionsOutcome::Run, ApplyScrollback},
    {"--no-history", 0, nullptr, "leave the rows kept off the shell's screen at the end",
     OptionsOutcome::Run, ApplyNoHistory},
    {"--help", 'h', nullptr, "show this text", OptionsOutcome::Help, ApplyNothing},
    {"--version", 'V', nullptr, "show the version", OptionsOutcome::Version, ApplyNothing},
};

const OptionSpec* FindLong(std::string_view name) {
  for (const OptionSpec& spec : kOptions) {
    if (name == spec.name) return &spec;
  }
  return nullptr;
}

const OptionSpec* FindShort(std::string_view word) {
  if (word.size() != 2 || word[0] != '-') return nullptr;
  for (const OptionSpec& spec : kOptions) {
    if (spec.shortName != 0 && word[1] == spec.shortName) return &spec;
  }
  return nullptr;
}

bool IsProgramOption(std::string_view word) {
  // The program's own option table says which letters are its.
  return word.size() >= 2 && IsProgramOptionLetter(word[1]);
}

std::string BuildUsage() {
  std::string text =
      "Usage: korvalin [/dev/ttyUSB0 | --line=SPEC] [-bRATE] [-iN] ...\n"
      "       korvalin [HOST OPTIONS] [DEVICE] [--] [-aBASE] [-bRATE] [-iN] [-pFORMAT]\n"
      "\n"
      "Korvalin, a full-screen serial terminal for a UART card, running on an emulated PC\n"
      "in this terminal.\n"
      "\n"
      "DEVICE: a path under /dev/, or any character device, is the line (as --line=DEVICE).\n"
      "\n"
      "Host options (anywhere before a lone --; a value also as the next word):\n";
  constexpr size_t kColumn = 22;
  for (const OptionSpec& spec : kOptions) {
    std::string left = "  ";
    if (spec.shortName != 0) left += std::string("-") + spec.shortName + ", ";
    left += spec.name;
    if (spec.valueName != nullptr) left += std::string("=") + spec.valueName;
    left += left.size() + 1 < kColumn ? std::string(kColumn - left.size(), ' ') : "  ";
    text += left;
    for (const char* p = spec.help; *p != '\0'; ++p) {
      text += *p;
      if (*p == '\n') text += std::string(kColumn + 2, ' ');
    }
    text += '\n';
  }
  text +=
      "\n"
      "Program options:\n"
      "  -aHEX    base address of the card: no card check, but an address on the system\n"
      "           board (below 100, above FFF8) is refused and another asked for\n"
      "  -bRATE   bit rate: 1200 2400 4800 9600 14400 19200 28800 38400 57600,\n"
      "           and (added) 115200\n"
      "  -iN      interrupt line: 0 for polling, or 2..F\n"
      "  -pFMT    frame format: 7E1 or 8N1, and (added) any frame: data bits 5-8,\n"
      "           parity N E O M S, stop bits 1 or 2, e.g. 8E1, 8N2, 7O1\n"
      "  -c0/-c1  DTR off/on at start (default on)\n"
      "  -fMODE   RTS at start: B per byte (default), 1 on, 0 off, H RTS/CTS flow\n"
      "\n"
      "Alt+X ends Korvalin; F1 shows the keys; Ctrl+] ? lists Korvalin's own commands.\n"
      "More in man korvalin.\n";
  return text;
}

}  // namespace

bool WordNamesLine(const std::string& word) {
  if (word.empty() || word[0] == '-') return false;
  if (word.rfind("/dev/", 0) == 0) return true;
  if (IsProgramOption(word)) return false;
  struct stat status {};
  return stat(word.c_str(), &status) == 0 && S_ISCHR(status.st_mode);
}

namespace {

// The words into state's options. On Error, message says why (without the "korvalin: " prefix) and
// at is the index of the word at fault.
OptionsOutcome ParseWords(const std::vector<std::string>& args, ParseState& state, std::string& message,
                          size_t& at) {
  HostOptions& options = state.options;
  bool hostOptionsEnded = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    at = i;
    if (hostOptionsEnded) {
      options.programArgs.push_back(arg);
      continue;
    }
    if (arg == "--") {
      hostOptionsEnded = true;
      continue;
    }

    const OptionSpec* spec = nullptr;
    std::string value;
    if (arg.rfind("--", 0) == 0) {
      const size_t equals = arg.find('=');
      const std::string name = arg.substr(0, equals);
      spec = FindLong(name);
      if (spec == nullptr) {
        message = "unknown option " + name;
        return OptionsOutcome::Error;
      }
      const bool hasValue = equals != std::string::npos;
      if (spec->valueName == nullptr) {
        if (hasValue) {
          message = "option " + name + " takes no value";
          return OptionsOutcome::Error;
        }
      } else if (hasValue) {
        value = arg.substr(equals + 1);
      } else if (i + 1 < args.size() && !args[i + 1].empty() && args[i + 1][0] != '-') {
        value = args[++i];
      }
      if (spec->valueName != nullptr && value.empty()) {
        message = "option " + name + " needs a value (" + name + "=" + spec->valueName + " or " + name + " " +
                  spec->valueName + ")";
        return OptionsOutcome::Error;
      }
    } else if ((spec = FindShort(arg)) == nullptr) {
      if (!WordNamesLine(arg)) {
        options.programArgs.push_back(arg);
      } else if (!SetLine(state, arg, message)) {
        return OptionsOutcome::Error;
      }
      continue;
    }

    if (spec->outcome != OptionsOutcome::Run) return spec->outcome;
    if (!spec->apply(state, value, message)) return OptionsOutcome::Error;
  }
  return OptionsOutcome::Run;
}

constexpr size_t kLongestConfig = 1 << 20;

enum class ConfigRead { Read, Missing, Failed };

ConfigRead ReadConfig(const std::string& path, std::string& text, std::string& error) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return ConfigRead::Missing;
    error = std::strerror(errno);
    return ConfigRead::Failed;
  }
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      error = std::strerror(errno);
      close(fd);
      return ConfigRead::Failed;
    }
    text.append(buffer, static_cast<size_t>(n));
    if (text.size() > kLongestConfig) {
      error = "longer than 1 MiB: not a config file";
      close(fd);
      return ConfigRead::Failed;
    }
  }
  close(fd);
  return ConfigRead::Read;
}

std::string CommandLineError(const std::string& message) {
  return "korvalin: " + message + " (korvalin --help lists the options)";
}

}  // namespace

OptionsOutcome ParseHostOptions(const std::vector<std::string>& args, HostOptions& options,
                                std::string& error) {
  ParseState state{options};
  std::string message;
  size_t at = 0;
  const OptionsOutcome outcome = ParseWords(args, state, message, at);
  if (outcome == OptionsOutcome::Error) error = CommandLineError(message);
  return outcome;
}

OptionsOutcome ParseOptionsWithProfile(const std::vector<std::string>& args, const std::string& configPath,
                                       HostOptions& options, std::string& error) {
  HostOptions given;
  const OptionsOutcome outcome = ParseHostOptions(args, given, error);
  if (outcome != OptionsOutcome::Run) return outcome;
  if (given.noConfig && !given.profile.empty()) {
    error = CommandLineError("--profile and --no-config: give one of them");
    return OptionsOutcome::Error;
  }
  const std::string name = given.profile.empty() ? "default" : given.profile;
  std::string text;
  std::string reason;
  const ConfigRead read = given.noConfig || configPath.empty() ? ConfigRead::Missing
                                                                : ReadConfig(configPath, text, reason);
  if (read == ConfigRead::Failed) {
    error = "korvalin: " + configPath + ": " + reason;
    return OptionsOutcome::Error;
  }
  if (read == ConfigRead::Missing) {
    if (!given.profile.empty()) {
      error = "korvalin: --profile=" + name + ": there is no config file" +
              (configPath.empty() ? std::string(" (neither XDG_CONFIG_HOME nor HOME is set)") : " " + configPath);
      return OptionsOutcome::Error;
    }
    options = given;
    return OptionsOutcome::Run;
  }

  std::vector<Profile> profiles;
  int line = 0;
  if (!ParseProfiles(text, profiles, line, reason)) {
    error = "korvalin: " + configPath + ":" + std::to_string(line) + ": " + reason;
    return OptionsOutcome::Error;
  }
  const Profile* profile = FindProfile(profiles, name);
  if (profile == nullptr) {
    if (given.profile.empty()) {
      options = given;
      return OptionsOutcome::Run;
    }
    error = "korvalin: " + configPath + ": no profile [" + name + "]";
    for (size_t i = 0; i < profiles.size(); ++i) error += (i == 0 ? " (it has [" : ", [") + profiles[i].name + "]";
    error += profiles.empty() ? " (it has none)" : ")";
    return OptionsOutcome::Error;
  }

  // The profile's words first, on their own (two lines in one profile are refused), then the
  // command line's, whose line replaces the profile's.
  HostOptions combined;
  std::vector<std::string> words;
  for (const ProfileWord& word : profile->words) words.push_back(word.text);
  ParseState fromProfile{combined};
  fromProfile.inProfile = true;
  size_t at = 0;
  const OptionsOutcome profileOutcome = ParseWords(words, fromProfile, reason, at);
  if (profileOutcome == OptionsOutcome::Error) {
    error = "korvalin: " + configPath + ":" + std::to_string(profile->words[at].line) + ": " + reason +
            " (in profile [" + name + "])";
    return profileOutcome;
  }
  if (profileOutcome != OptionsOutcome::Run) return profileOutcome;
  ParseState fromCommandLine{combined};
  const OptionsOutcome commandOutcome = ParseWords(args, fromCommandLine, reason, at);
  if (commandOutcome == OptionsOutcome::Error) error = CommandLineError(reason);
  options = std::move(combined);
  return commandOutcome;
}

std::vector<std::string> CommandTailWords(const std::vector<std::string>& words) {
  std::vector<std::string> split;
  std::string current;
  auto endWord = [&] {
    if (!current.empty()) split.push_back(std::move(current));
    current.clear();
  };
  for (const std::string& word : words) {
    for (char c : word) {
      if (c == ' ') {
        endWord();
      } else {
        current += c;
      }
    }
    endWord();  // the blank that joins it to the next word
  }
  return split;
}

const char* UsageText() {
  static const std::string text = BuildUsage();
  return text.c_str();
}

const char* VersionText() { return "korvalin " KORVALIN_VERSION; }

}  // namespace korvalin::host
