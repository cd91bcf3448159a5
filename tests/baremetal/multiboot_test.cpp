#include "baremetal/multiboot.h"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace korvalin::baremetal {
namespace {

using Words = std::vector<std::string>;

TEST(ProgramArguments, TheKernelsNameIsNotAnArgument) {
  struct Case {
    const char* line;
    Words words;
  };
  const Case cases[] = {
      {"", {}},
      {"korvalin-pc.elf", {}},
      {"/boot/korvalin-pc.elf -a300 -i5", {"-a300", "-i5"}},
      {"korvalin-pc.elf   -b9600\t-p8N1  ", {"-b9600", "-p8N1"}},  // runs of blanks and tabs
      {"  korvalin-pc.elf -a300", {"-a300"}},                    // blanks before the name
      {"k -a 300", {"-a", "300"}},                               // a value apart is its own word
  };
  for (const Case& c : cases) EXPECT_EQ(ProgramArguments(c.line), c.words) << '"' << c.line << '"';
}

TEST(MultibootCommandLine, ComesOnlyFromALoaderThatGaveOne) {
  // The loader gives a 32-bit physical address: the string must lie below 4 GiB here too.
  void* low = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
  ASSERT_NE(low, MAP_FAILED);
  char* line = static_cast<char*>(low);
  std::strcpy(line, "korvalin-pc.elf -a300");
  MultibootInfo info{};
  info.flags = kMultibootHasCommandLine;
  info.commandLine = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(line));
  EXPECT_EQ(MultibootCommandLine(kMultibootLoaderMagic, &info), "korvalin-pc.elf -a300");
  EXPECT_EQ(MultibootCommandLine(0x12345678, &info), "");  // not a Multiboot loader
  EXPECT_EQ(MultibootCommandLine(kMultibootLoaderMagic, nullptr), "");
  info.flags = 0;
  EXPECT_EQ(MultibootCommandLine(kMultibootLoaderMagic, &info), "");
  munmap(low, 4096);
}

}  // namespace
}  // namespace korvalin::baremetal
