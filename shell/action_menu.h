// The action menu: COPY, MOVE, PRINT, DELETE or EXIT.
#pragma once

#include "screen/bar_menu.h"
#include "screen/keyboard.h"
#include "screen/screen.h"

namespace tallix {

extern const ScreenTable actionMenuScreen;  // 43 items
// A field for each row of the action table, in its order: Copy, Move,
// Print, Delete, Exit; each row's letter is the field's hot key.
extern const BarTable actionMenuItems;

// Shows the action menu; returns when the user presses Esc there.
void runActionMenu();

}  // namespace tallix
