/*
 * Parses the host's long options into HostOptions and supplies the help and version texts.
 * ParseHostOptions walks the arguments once, in order: anything not starting with "--", and
 * everything after a lone "--", goes to programArgs unchanged, while each host option is split at
 * its first '=' into a name and a value and checked. Numeric values go through the two local
 * helpers; line specs, log formats and byte maps are checked by their own parsers, and options
 * keeps only their text, not the parsed result. The first bad option stops parsing with Error and
 * leaves options partly filled.
 */
#include "host/host_options.h"

#include <cctype>
#include <string_view>

#include "host/line_factory.h"
#include "host/line_log.h"
#include "host/mapped_line.h"

namespace korvalin::host {

namespace {

// Accepts an optional 0x or 0X prefix, then one to four hex digits: "0x3F8" and "3F8" both give
// 0x3F8. A bare "0x" is not stripped, because the size must exceed 2, so it fails on the 'x'. On
// failure value is left as it was.
bool ParseHex(std::string_view text, uint16_t& value) {
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text.remove_prefix(2);
  if (text.empty() || text.size() > 4) return false;
  unsigned result = 0;
  for (char c : text) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    // Digits map to 0..9, and letters are lowercased and map to 10..15: 'B' becomes 'b' - 'a' + 10
    // = 11.
    result = result * 16 + static_cast<unsigned>(std::isdigit(static_cast<unsigned char>(c))
                                                     ? c - '0'
                                                     : std::tolower(static_cast<unsigned char>(c)) - 'a' + 10);
  }
  // At most four digits means at most 0xFFFF, so the cast never truncates.
  value = static_cast<uint16_t>(result);
  return true;
}

// One to three unsigned digits, so the result is at most 999 and cannot overflow before the
// inclusive range check. For example, "05" gives 5, and "16" fails for 2..15. On failure value is
// left unchanged.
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

}  // namespace

// Returns at the first Help, Version or Error, so with "--help --bogus" the help is shown and the
// bad option is never reported. Run comes only after every argument has been handled. A repeated
// option overwrites the earlier value.
OptionsOutcome ParseHostOptions(const std::vector<std::string>& args, HostOptions& options,
                                std::string& error) {
  // After a lone "--", every later argument counts as a program argument, even one that starts
  // with "--".
  bool hostOptionsEnded = false;
  for (const std::string& arg : args) {
    // Single-dash arguments such as "-b9600", a lone "-" and empty strings all pass to the program
    // in their original order.
    if (hostOptionsEnded || arg.size() < 2 || arg[0] != '-' || arg[1] != '-') {
      options.programArgs.push_back(arg);
      continue;
    }
    if (arg == "--") {
      hostOptionsEnded = true;
      continue;
    }
    std::string_view text(arg);
    // Splitting at the first '=' makes "--log=a=b" log to the file "a=b". With no '=', the name is
    // the whole argument and the value is empty.
    size_t equals = text.find('=');
    std::string_view name = text.substr(0, equals);
    bool hasValue = equals != std::string_view::npos;
    std::string_view value = hasValue ? text.substr(equals + 1) : std::string_view();
    const std::string shown(name);

    // Builds the message into error and yields Error, so each check can return its result
    // directly.
    auto fail = [&](const std::string& message) {
      error = "korvalin: " + message + " (korvalin --help lists the options)";
      return OptionsOutcome::Error;
    };

    // These flags reject any '=', even an empty one such as "--help=".
    if (name == "--help" || name == "--version" || name == "--no-mouse") {
      if (hasValue) return fail("option " + shown + " takes no value");
      if (name == "--help") return OptionsOutcome::Help;
      if (name == "--version") return OptionsOutcome::Version;
      options.mouse = false;
      continue;
    }
    // Any other name, a misspelt one included, is rejected before its value is examined.
    if (name != "--rows" && name != "--card-base" && name != "--card-irq" && name != "--line" &&
        name != "--trace" && name != "--log" && name != "--log-format" && name != "--map" &&
        name != "--map-out") {
      return fail("unknown option " + shown);
    }
    // Both "--rows" and "--rows=" fail here.
    if (!hasValue || value.empty()) return fail("option " + shown + " needs a value (" + shown + "=...)");
    const std::string valueText(value);

    if (name == "--rows") {
      // Exact string comparison, so "025" or "50 " is rejected.
      if (value != "25" && value != "43" && value != "50") {
        return fail("--rows must be 25, 43 or 50, not '" + valueText + "'");
      }
      options.rows = static_cast<uint8_t>(value == "25" ? 25 : value == "43" ? 43 : 50);
    } else if (name == "--card-base") {
      // ParseHex writes into cardBase only when it succeeds.
      if (!ParseHex(value, options.cardBase)) {
        return fail("--card-base must be 1 to 4 hex digits, not '" + valueText + "'");
      }
    } else if (name == "--card-irq") {
      int irq = 0;
      if (!ParseDecimal(value, 2, 15, irq)) {
        return fail("--card-irq must be a number from 2 to 15, not '" + valueText + "'");
      }
      options.cardIrq = static_cast<uint8_t>(irq);
    } else if (name == "--line") {
      std::string reason;
      if (!ValidLineSpec(valueText, reason)) {
        // The parser's reason is appended only when it supplied one.
        return fail("bad --line '" + valueText + "'" + (reason.empty() ? "" : ": " + reason));
      }
      options.line = valueText;
    } else if (name == "--log") {
      options.logFile = valueText;
    } else if (name == "--log-format") {
      LogFormat format;
      std::string reason;
      // The parsed format is discarded once valid, and the parser's reason alone becomes the
      // message.
      if (!ParseLogFormat(value, format, reason)) return fail(reason);
      options.logFormat = valueText;
    } else if (name == "--map" || name == "--map-out") {
      ByteMap map;
      std::string reason;
      // One parser serves both options, so the option name is prefixed to its reason.
      if (!ParseByteMap(value, map, reason)) return fail(shown + ": " + reason);
      (name == "--map" ? options.mapReceived : options.mapSent) = valueText;
    } else {  // --trace
      // After the name check above, the only name left here is --trace.
      options.traceFile = valueText;
    }
  }
  return OptionsOutcome::Run;
}

const char* UsageText() {
  return "Usage: korvalin [HOST OPTIONS] [--] [-aBASE] [-bRATE] [-iIRQ] [-pFORMAT]\n"
         "\n"
         "Korvalin, a full-screen serial terminal for a UART card, running on an emulated PC\n"
         "in this terminal.\n"
         "\n"
         "Host options (anywhere before a lone --):\n"
         "  --rows=25|43|50     rows of the emulated text screen (default 25)\n"
         "  --card-base=HEX     I/O base address of the emulated card (default 300)\n"
         "  --card-irq=N        interrupt line of the emulated card, 2..15 (default 5)\n"
         "  --line=SPEC         what the card's connector is wired to:\n"
         "                        loopback (default)  the card's output comes back to it\n"
         "                        null                nothing attached\n"
         "                        pty[:LINK]          a new pseudo-terminal (LINK: symlink to it)\n"
         "                        tcp:HOST:PORT       a TCP connection\n"
         "                        /dev/...            a serial device of this computer\n"
         "  --no-mouse          no mouse driver in the emulated PC\n"
         "  --log=FILE          append what the line carries to FILE (default: the received\n"
         "                      bytes, raw)\n"
         "  --log-format=FORM   raw, or text or hex: both directions, one time-stamped record\n"
         "                      per chunk; add ,elapsed for seconds since start (text,elapsed)\n"
         "  --map=LIST          change received bytes before the card takes them in (the hex\n"
         "                      panel shows them changed): crlf crcrlf igncr lfcr lfcrlf ignlf\n"
         "                      bsdel delbs, comma-separated (lfcrlf for a bare-LF peer)\n"
         "  --map-out=LIST      the same for the bytes the card sends\n"
         "  --trace=FILE        append a log of the card's traffic to FILE\n"
         "  --help              show this text\n"
         "  --version           show the version\n"
         "\n"
         "Program options:\n"
         "  -aHEX    base address of the card (skips the card check)\n"
         "  -bRATE   bit rate: 1200 2400 4800 9600 14400 19200 28800 38400 57600\n"
         "  -iN      interrupt line: 0 for polling, or 2..F\n"
         "  -pFMT    frame format: 7E1 or 8N1\n"
         "\n"
         "Alt+X ends Korvalin; F1 shows the keys.\n";
}

// Carries no line end; the caller adds it.
const char* VersionText() { return "korvalin 5.00"; }

}  // namespace korvalin::host
