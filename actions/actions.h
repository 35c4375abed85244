// The action run over the marked files and the four actions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tallix {

// Processes one file: its full source name and, for COPY and MOVE, its full
// target name.
using FileAction = void (*)(const std::string& sourceName, const std::string& targetName);

// Entry routines of the four actions; they end the program.
void copyFiles();
void moveFiles();
void deleteFiles();
void printFiles();

// Forgets the first-file state of the actions (program start).
void resetActions();

}  // namespace tallix
