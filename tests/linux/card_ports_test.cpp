// --real-card refuses a port the kernel's serial driver has, read from a /proc and /sys of the test's
// own making.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "linux/card_ports.h"
#include "lines_support.h"

namespace korvalin::test {
namespace {

struct KernelCase {
  const char* name;
  uint16_t base;
  std::map<std::string, std::string> files;  // path under the root: contents
  const char* said;                          // what the refusal names; null: no refusal
};

// A PC's /proc/ioports: the PCI bus takes in every legacy port, the devices are nested in it.
const std::string kIoports =
    "0000-0cf7 : PCI Bus 0000:00\n"
    "  0000-001f : dma1\n"
    "  0020-0021 : pic1\n"
    "  02f8-02ff : serial\n"
    "  0378-037a : parport0\n"
    "  03f8-03ff : serial\n"
    "0cf8-0cff : PCI conf1\n";

class KernelHoldsTest : public ::testing::TestWithParam<KernelCase> {};

TEST_P(KernelHoldsTest, SaysWhoHasThePort) {
  ScratchDir root;
  for (const auto& [path, text] : GetParam().files) {
    std::filesystem::create_directories(std::filesystem::path(root.File(path)).parent_path());
    std::ofstream(root.File(path)) << text;
  }
  std::filesystem::create_directories(root.File("sys/class/tty"));
  const std::string said = host::KernelHoldsPort(GetParam().base, root.File(""));
  if (GetParam().said == nullptr) {
    EXPECT_EQ(said, "");
  } else {
    EXPECT_NE(said.find(GetParam().said), std::string::npos) << said;
    EXPECT_EQ(said.find('\n'), std::string::npos) << "one line";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Trees, KernelHoldsTest,
    ::testing::Values(
        KernelCase{"NothingThere", 0x300, {}, nullptr},
        KernelCase{"BusRangesAndOtherPortsOnly", 0x300, {{"proc/ioports", kIoports}}, nullptr},
        KernelCase{"SerialRangeAtTheBase", 0x2F8, {{"proc/ioports", kIoports}}, "02F8-02FF in /proc/ioports"},
        KernelCase{"SerialRangeOverlapsTheWindow", 0x2F4, {{"proc/ioports", kIoports}}, "/proc/ioports"},
        KernelCase{"TtyAtTheBase",
                   0x300,
                   {{"sys/class/tty/ttyS0/port", "0x3F8\n"},
                    {"sys/class/tty/ttyS0/type", "4\n"},
                    {"sys/class/tty/ttyS4/port", "0x300\n"},
                    {"sys/class/tty/ttyS4/type", "4\n"}},
                   "setserial /dev/ttyS4 uart none"},
        KernelCase{"TtyNamedBeforeTheRange",
                   0x3F8,
                   {{"proc/ioports", kIoports},
                    {"sys/class/tty/ttyS0/port", "0x3F8\n"},
                    {"sys/class/tty/ttyS0/type", "4\n"}},
                   "as /dev/ttyS0"},
        KernelCase{"TtyOfUnknownTypeHoldsNothing",
                   0x300,
                   {{"sys/class/tty/ttyS1/port", "0x300\n"}, {"sys/class/tty/ttyS1/type", "0\n"}},
                   nullptr}),
    [](const auto& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace korvalin::test
