// Machine times in tests, written as nanoseconds from the clock's start.
#pragma once

#include <cstdint>

#include "time/machine_time.h"

namespace korvalin {

constexpr pc::MachineTime AtNs(uint64_t ns) { return pc::MachineTime{ns}; }

}  // namespace korvalin
