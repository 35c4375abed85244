#include "actions/actions.h"

#include "shell/shell.h"

namespace tallix {

// The action run is not built yet: every action ends at the closing screen.
void copyFiles() { quitProgram(); }
void moveFiles() { quitProgram(); }
void deleteFiles() { quitProgram(); }
void printFiles() { quitProgram(); }

void resetActions() {}

}  // namespace tallix
