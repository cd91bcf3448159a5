/*
 * Keeps one copy of the text screen: SaveScreen reads video memory byte by byte, 160 bytes a row,
 * into a fixed buffer along with the cursor, and RestoreScreen writes the bytes back and moves the
 * cursor. A second save replaces the first.
 */
#include "program/ui/screen_snapshot.h"

#include <array>
#include <cstdint>

#include "program/core/state.h"
#include "platform/machine_access.h"
#include "platform/text_console.h"

namespace korvalin {

namespace {

constexpr int kRowBytes = 160;
constexpr int kSavedRows = 50;

std::array<uint8_t, kSavedRows * kRowBytes> g_savedScreen{};
uint8_t g_savedCursorX = 0;
uint8_t g_savedCursorY = 0;

// A taller screen keeps only its first 50 rows in the snapshot.
int SnapshotBytes() {
  // 25 rows give 4000 bytes; 60 rows give the 8000 the buffer holds.
  const int rows = Term.ScreenRows < kSavedRows ? Term.ScreenRows : kSavedRows;
  return rows * kRowBytes;
}

}  // namespace

void SaveScreen() {
  MachineAccess& machine = Machine();
  const int bytes = SnapshotBytes();
  for (int offset = 0; offset < bytes; ++offset) {
    g_savedScreen[static_cast<size_t>(offset)] = machine.VideoPeek(static_cast<uint16_t>(offset));
  }
  g_savedCursorX = static_cast<uint8_t>(Console().CursorColumn());
  g_savedCursorY = static_cast<uint8_t>(Console().CursorRow());
}

void RestoreScreen() {
  MachineAccess& machine = Machine();
  const int bytes = SnapshotBytes();
  for (int offset = 0; offset < bytes; ++offset) {
    machine.VideoPoke(static_cast<uint16_t>(offset), g_savedScreen[static_cast<size_t>(offset)]);
  }
  Console().MoveCursor(g_savedCursorX, g_savedCursorY);
}

void ResetScreenSnapshot() {
  // After this a RestoreScreen writes zeros over the saved area.
  g_savedScreen.fill(0);
  g_savedCursorX = 0;
  g_savedCursorY = 0;
}

}  // namespace korvalin
