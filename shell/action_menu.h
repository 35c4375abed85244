// The action menu: COPY, MOVE, PRINT, DELETE or EXIT.
#pragma once

namespace tallix {

// Shows the action menu; returns when the user presses Esc there.
void runActionMenu();

}  // namespace tallix
