// The action menu: COPY, MOVE, PRINT, DELETE or EXIT.
#pragma once

#include "screen/bar_menu.h"
#include "screen/keyboard.h"
#include "screen/screen.h"

namespace tallix {

extern const ScreenTable actionMenuScreen;       // 43 items
extern const BarTable actionMenuItems;           // 5 fields: Copy, Move, Print, Delete, Exit
extern const MenuRoutine actionHandlers[];       // 5: the entry routine of each field
extern const KeyCode actionKeys[];               // 5: the hot key of each field: C, M, P, D, E

// Shows the action menu; returns when the user presses Esc there.
void runActionMenu();

}  // namespace tallix
