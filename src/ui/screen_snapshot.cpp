/*
 * Save, restore and reset each return at once, changing nothing.
 */
#include "ui/screen_snapshot.h"

namespace korvalin {

void SaveScreen() {}
void RestoreScreen() {}
void ResetScreenSnapshot() {}

}  // namespace korvalin
