#pragma once

namespace korvalin {

void ParseCommandLine();

}  // namespace korvalin
