#pragma once

namespace korvalin {

void HandleKey();

}  // namespace korvalin
