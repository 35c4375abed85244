// The program's entry, for main and the tests: the whole run, the usage
// screen and the reset of every module's globals between runs.
#pragma once

#include <string>
#include <vector>

#include "platform/platform.h"

namespace tallix {

// The whole program from power-on: start-up with the command-line words (the
// program's own name not among them) to its end; returns the exit status.
int runTallix(Console& console, std::vector<std::string> words);

// The usage screen; returns after a key.
void showUsageScreen();

// Puts every module's globals back to their start values, one reset per
// module: a module's new global is added to its own reset and nowhere else.
void resetProgram();

}  // namespace tallix
