#include "core/command_line.h"

namespace korvalin {

void ParseCommandLine() {}

}  // namespace korvalin
