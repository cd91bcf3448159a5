// Warnings for the words the program will pass over, from the program's own reading of each word,
// for standard error before the screen starts. The program still passes them over.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace korvalin::host {

// words: the program's arguments as it gets them (see CommandTailWords). One line (no line end)
// for each word the program passes over, in order, saying which word and why.
std::vector<std::string> PassedOverWarnings(const std::vector<std::string>& words);

// Where the program will look for its card: the base and interrupt line its -a and -i words give
// (the last of each that it takes). Left as they are where no such word is; -i0 (polling) leaves
// irq as it is.
void CardOfProgramWords(const std::vector<std::string>& words, uint16_t& base, uint8_t& irq);

}  // namespace korvalin::host
