// The program's entry, for main and the tests: the whole run, the usage
// screen and the reset of the shared state between runs.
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

// Puts every piece of the program's shared state back to its start value.
void resetProgramState();

}  // namespace tallix
