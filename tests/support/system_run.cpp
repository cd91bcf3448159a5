#include "support/system_run.h"

#include "program/core/startup.h"
#include "platform/machine_access.h"
#include "platform/text_console.h"

namespace korvalin::test {

SystemRun::SystemRun(RunOptions runOptions) : options(std::move(runOptions)) {
  pc::MachineConfig config;
  config.cardBase = options.cardBase;
  config.cardIrq = options.cardIrq;
  config.rows = options.rows;
  config.mouseInstalled = options.mouse;
  config.args = options.args;
  if (options.externalCard) config.externalCard = options.externalCard(clock);
  pc::SerialLine& wired = options.loopback ? static_cast<pc::SerialLine&>(loopback) : line;
  machine = std::make_unique<pc::PcMachine>(config, clock, wired, host);
  host.Attach(*machine);
  console = std::make_unique<VideoConsole>(*machine);
  SetMachine(machine.get());
  SetConsole(console.get());
}

SystemRun::~SystemRun() {
  SetMachine(nullptr);
  SetConsole(nullptr);
}

int SystemRun::Run() {
  try {
    ProgramMain();
  } catch (const ProgramEnded& ended) {
    return ended.exitCode;
  }
}

uint8_t SystemRun::Char(int column, int row) const {
  return machine->Video().Character(row - 1, column - 1);
}

uint8_t SystemRun::Attr(int column, int row) const {
  return machine->Video().Attribute(row - 1, column - 1);
}

std::string SystemRun::Row(int row) const {
  std::string text;
  for (int column = 1; column <= 80; ++column) text += static_cast<char>(Char(column, row));
  return text;
}

std::string SystemRun::Screen() const {
  std::string text;
  for (int row = 1; row <= options.rows; ++row) text += Row(row) + "\n";
  return text;
}

bool SystemRun::ScreenHas(const std::string& text) const { return Screen().find(text) != std::string::npos; }

}  // namespace korvalin::test
