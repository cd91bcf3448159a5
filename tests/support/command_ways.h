// Tables of cases run both ways a user can give a command that a key and a status-line zone
// share: from the key, and from a click on the zone.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <tuple>

#include "program/core/commands.h"

namespace korvalin::test {

// Such a command: its key's scan code and a 0-based column of its zone.
struct KeyAndZone {
  uint8_t scan;
  int column;
};

inline constexpr KeyAndZone kBaseAddressCommand{0x30, 4};     // Alt+B, zone 1
inline constexpr KeyAndZone kInterruptLineCommand{0x17, 12};  // Alt+I, zone 2
inline constexpr KeyAndZone kOut1Command{0x78, 37};           // Alt+1, zone 5
inline constexpr KeyAndZone kOut2Command{0x79, 38};           // Alt+2, zone 6
inline constexpr KeyAndZone kHelpCommand{0x3B, 44};           // F1, zone 7
inline constexpr KeyAndZone kClearCommand{0x2E, 55};          // Alt+C, zone 8
inline constexpr KeyAndZone kExitCommand{0x2D, 70};           // Alt+X, zone 9

inline std::string WayName(CommandSource way) { return way == CommandSource::kKey ? "Key" : "Click"; }

inline const auto kBothWays = ::testing::Values(CommandSource::kKey, CommandSource::kClick);

inline std::string WayCaseName(const ::testing::TestParamInfo<CommandSource>& info) { return WayName(info.param); }

// A case of a table and the way its command is given.
template <class Case>
using CaseAndWay = std::tuple<Case, CommandSource>;

template <class Case>
std::string CaseAndWayName(const ::testing::TestParamInfo<CaseAndWay<Case>>& info) {
  return std::string(std::get<0>(info.param).name) + WayName(std::get<1>(info.param));
}

}  // namespace korvalin::test
