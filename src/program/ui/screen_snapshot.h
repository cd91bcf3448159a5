/*
 * Declares saving and restoring one copy of the screen and cursor.
 */
#pragma once

namespace korvalin {

void SaveScreen();
void RestoreScreen();
void ResetScreenSnapshot();

}  // namespace korvalin
