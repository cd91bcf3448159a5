#pragma once

#include <cstdint>
#include <string>

namespace korvalin {

// One word of the program's command line as the program reads it: the option it names and the
// value that option takes, or why the program passes the word over. It depends on the word alone,
// so the host can ask about each word before the program starts and warn of those passed over.
struct ProgramWord {
  char letter = 0;          // the option letter in upper case (0: the word is too short for one)
  uint16_t value = 0;       // what the option takes, when the word is not passed over
  std::string passedOver;   // why the word changes nothing; empty when its option takes it
};

ProgramWord ReadProgramWord(std::string word);

// Whether the program has an option of this letter, in either case.
bool IsProgramOptionLetter(char letter);

// Stores what the words of the command line set, in order; a later word of an option overrides an
// earlier one, and a word passed over leaves everything as it was.
void ParseCommandLine();

}  // namespace korvalin
