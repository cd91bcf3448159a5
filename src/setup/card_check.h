#pragma once

namespace korvalin {

void CheckCard();

}  // namespace korvalin
