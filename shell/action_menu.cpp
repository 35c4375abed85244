#include "shell/action_menu.h"

namespace tallix {

// The menu is not built yet: start-up goes straight on to its end.
void runActionMenu() {}

}  // namespace tallix
