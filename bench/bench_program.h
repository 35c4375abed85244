// Forced into the end-to-end pty harness when the benchmark builds it: the
// harness starts `benchProgram` instead of a fixed TALLIX binary, so that the
// peers (tput, /usr/bin/time around TALLIX) run through the same terminal.
#pragma once

#include <string>

// The program the next PtySession starts.
extern std::string benchProgram;
