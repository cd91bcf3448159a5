#pragma once

namespace korvalin {

void ShowHelp();

}  // namespace korvalin
