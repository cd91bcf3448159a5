/*
 * Reads the Multiboot loader's command line and splits it into the program's arguments. The first
 * word, the kernel's name, is dropped.
 */
#include "baremetal/multiboot.h"

namespace korvalin::baremetal {

std::string_view MultibootCommandLine(uint32_t magic, const MultibootInfo* info) {
  // A wrong magic, no flag or a zero address all give an empty line.
  if (magic != kMultibootLoaderMagic || info == nullptr) return {};
  if ((info->flags & kMultibootHasCommandLine) == 0 || info->commandLine == 0) return {};
  return std::string_view(reinterpret_cast<const char*>(static_cast<uintptr_t>(info->commandLine)));
}

std::vector<std::string> ProgramArguments(std::string_view commandLine) {
  std::vector<std::string> words;
  std::string current;
  bool kernelName = true;
  auto endWord = [&] {
    if (current.empty()) return;
    if (!kernelName) words.push_back(current);
    kernelName = false;
    current.clear();
  };
  // Words split on spaces and tabs, runs of them make no empty word: "kernel  -a300 -i5" gives
  // {"-a300", "-i5"}.
  for (char c : commandLine) {
    if (c == ' ' || c == '\t') {
      endWord();
    } else {
      current += c;
    }
  }
  endWord();
  return words;
}

}  // namespace korvalin::baremetal
