#include "ui/help_screen.h"

namespace korvalin {

void ShowHelp() {}

}  // namespace korvalin
