// What a Multiboot loader hands the kernel: the magic in EAX and the information block in EBX.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace korvalin::baremetal {

constexpr uint32_t kMultibootLoaderMagic = 0x2BADB002;
constexpr uint32_t kMultibootHasCommandLine = 1u << 2;

struct MultibootInfo {
  uint32_t flags;
  uint32_t memLower;
  uint32_t memUpper;
  uint32_t bootDevice;
  uint32_t commandLine;  // physical address of a NUL-terminated string
};

// The command line, or empty when the loader gave none.
std::string_view MultibootCommandLine(uint32_t magic, const MultibootInfo* info);

// The program's arguments: the blank-delimited words of the command line after the first, which
// names the kernel itself.
std::vector<std::string> ProgramArguments(std::string_view commandLine);

}  // namespace korvalin::baremetal
