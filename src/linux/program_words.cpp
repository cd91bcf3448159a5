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

void CardOfProgramWords(const std::vector<std::string>& words, uint16_t& base, uint8_t& irq) {
  for (const std::string& word : words) {
    const ProgramWord reading = ReadProgramWord(word);
    if (!reading.passedOver.empty()) continue;
    if (reading.letter == 'A') base = reading.value;
    if (reading.letter == 'I' && reading.value != 0) irq = static_cast<uint8_t>(reading.value);
  }
}

}  // namespace korvalin::host
