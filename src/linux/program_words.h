// Warnings for the words the program will pass over, from the program's own reading of each word,
// for standard error before the screen starts. The program still passes them over.
#pragma once

#include <string>
#include <vector>

namespace korvalin::host {

// words: the program's arguments as it gets them (see CommandTailWords). One line (no line end)
// for each word the program passes over, in order, saying which word and why.
std::vector<std::string> PassedOverWarnings(const std::vector<std::string>& words);

}  // namespace korvalin::host
