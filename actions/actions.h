// The action table, the run over the marked files and the four actions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "screen/screen.h"

namespace tallix {

// Processes one file: its full source name and, for COPY and MOVE, its full
// target name, each spelled as the host is asked with it (shownName gives
// the names as the working screen shows them).
using FileAction = void (*)(const std::string& sourceName, const std::string& targetName);

// Entry routines of the four actions; they end the program.
[[noreturn]] void copyFiles();
[[noreturn]] void moveFiles();
[[noreturn]] void deleteFiles();
[[noreturn]] void printFiles();

// Asks for the paths, lets the user mark files, runs `action` on every marked
// file in list order and ends with the closing screen.
[[noreturn]] void runAction(bool needsTarget, const char* title, const char* targetQuestion,
                            FileAction action);

// The index in fileSlots of the file a FileAction is working on.
extern std::uint16_t currentSlot;

// A name a FileAction was handed, as the screens show it: the run's source
// and target directories in the upper case of the words they came from, the
// file's name as the host spells it. Other names stay as they are.
std::string shownName(const std::string& name);

// Copies one file byte for byte with its date; ends the program on failure.
void copyAction(const std::string& sourceName, const std::string& targetName);
// Whether two names denote the same file once made absolute (text only).
bool samePath(const std::string& nameA, const std::string& nameB);
// Copies one file, then deletes its source; asks once before the first file.
void moveAction(const std::string& sourceName, const std::string& targetName);
// Deletes one file; asks once before the first file.
void deleteAction(const std::string& sourceName, const std::string& targetName);
// Deletes `name`; a refusal is written on row 17 with a beep, and the caller
// goes on.
void removeFile(const std::string& name);
// Prints one file as text in pages of 66 lines; asks once to align the printer.
void printAction(const std::string& sourceName, const std::string& targetName);

// One row of the action table: a choice the command line and the action
// menu offer, and what its entry routine hands to runAction.
struct ActionDefinition {
    char letter;             // the option's letter and the menu's hot key
    void (*entryRoutine)();  // runs the choice to the program's end
    bool needsTarget;        // asks for a target path too
    const char* title;           // null for EXIT, which is no action
    const char* targetQuestion;  // null when needsTarget is false
    FileAction action;           // null for EXIT
    const char* summary;         // what --help says of the option
};

// Every choice in the menu's order, which is also the order of the letters
// the command line accepts: start-up, the action menu and --help read it.
// EXIT ends the program at once with the closing screen.
inline constexpr ActionDefinition actionTable[] = {
    {'C', copyFiles, true, "FILE COPYING FUNCTION", "To which directory or drive do you want to copy these files?",
     copyAction, "COPY the marked files to the target"},
    {'M', moveFiles, true, "FILE MOVEMENT FUNCTION", "To which directory or drive do you want to move these files?",
     moveAction, "MOVE the marked files to the target (asks once)"},
    {'P', printFiles, false, "FILE PRINTING FUNCTION", nullptr, printAction, "PRINT the marked files"},
    {'D', deleteFiles, false, "FILE DELETION FUNCTION", nullptr, deleteAction, "DELETE the marked files (asks once)"},
    {'E', quitProgram, false, nullptr, nullptr, nullptr, "exit after the title screen"},
};

// The row of the upper-case `letter`; null for a letter no choice has.
constexpr const ActionDefinition* actionFor(char letter) {
    for (const auto& row : actionTable)
        if (row.letter == letter) return &row;
    return nullptr;
}

// Puts every global of the actions back to its start value: the first-file
// state of the actions, the run's and the progress line's (program start).
void resetActions();

}  // namespace tallix
