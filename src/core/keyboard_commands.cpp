#include "core/keyboard_commands.h"

namespace korvalin {

void HandleKey() {}

}  // namespace korvalin
