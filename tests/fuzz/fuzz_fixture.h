// The sandbox that the fuzzers run TALLIX in: a small directory tree made
// afresh for every input, with drive C: confined to it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/sim_console.h"

namespace tallix::fuzz {

// Makes the sandbox (once per process) and puts its fixture back in its
// starting state; the current directory is its WORK directory.
void resetSandbox();

// Command-line words chosen by one selector byte: an action, a source and a
// target, each possibly left out.
std::vector<std::string> wordsFor(std::uint8_t selector);

// Runs TALLIX with `words` on `console`; fails loudly on an exit status the
// program does not have.
void runAndCheck(SimConsole& console, const std::vector<std::string>& words);

}  // namespace tallix::fuzz
