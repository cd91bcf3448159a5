#include "linux/program_words.h"

#include "program/core/command_line.h"

namespace korvalin::host {

std::vector<std::string> PassedOverWarnings(const std::vector<std::string>& words) {
  std::vector<std::string> warnings;
  for (const std::string& word : words) {
    const ProgramWord reading = ReadProgramWord(word);
    if (!reading.passedOver.empty()) {
      warnings.push_back("korvalin: the program passes over '" + word + "': " + reading.passedOver);
    }
  }
  return warnings;
}

}  // namespace korvalin::host
