// The host options on any arguments (NUL-separated in the input): no crash, and every outcome is
// sound: values in range, program arguments kept in order, and an error message that is one line
// and, as shown to the user, free of control bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "linux/host_options.h"
#include "linux/shown_text.h"

using namespace korvalin::host;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> args(1);
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      args.emplace_back();
    } else {
      args.back().push_back(static_cast<char>(data[i]));
    }
  }
  HostOptions options;
  std::string error;
  const OptionsOutcome outcome = ParseHostOptions(args, options, error);
  if (outcome == OptionsOutcome::Error) {
    if (error.rfind("korvalin: ", 0) != 0) std::abort();
    for (char c : ShownText(error)) {
      const auto byte = static_cast<unsigned char>(c);
      if (byte < 0x20 || byte == 0x7F) std::abort();
    }
    return 0;
  }
  if (outcome != OptionsOutcome::Run) return 0;
  if (options.rows != 25 && options.rows != 43 && options.rows != 50) std::abort();
  if (options.cardIrq < 2 || options.cardIrq > 15) std::abort();
  // Every argument that is not a host option, an option's value or the line's device reaches the
  // program, in order.
  const std::vector<std::string> withValue = {"--line", "--rows", "--card-base", "--card-irq", "--trace",  "--log",
                                              "--log-format", "--map", "--map-out", "--profile", "--escape", "--scrollback"};
  std::vector<std::string> expected;
  bool ended = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (!ended && arg == "--") {
      ended = true;
      continue;
    }
    if (ended) {
      expected.push_back(arg);
    } else if (arg.rfind("--", 0) == 0) {
      const bool takesNext = arg.find('=') == std::string::npos &&
                             std::find(withValue.begin(), withValue.end(), arg) != withValue.end();
      if (takesNext && i + 1 < args.size() && !args[i + 1].empty() && args[i + 1][0] != '-') ++i;
    } else if (!WordNamesLine(arg)) {
      expected.push_back(arg);
    }
  }
  if (expected != options.programArgs) std::abort();
  return 0;
}
