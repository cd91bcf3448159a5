#include "setup/card_check.h"

namespace korvalin {

void CheckCard() {}

}  // namespace korvalin
