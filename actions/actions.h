// The action run over the marked files and the four actions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tallix {

// Processes one file: its full source name and, for COPY and MOVE, its full
// target name, each spelled as the host is asked with it (shownName gives
// the names as the working screen shows them).
using FileAction = void (*)(const std::string& sourceName, const std::string& targetName);

// One row of the action table: what an entry routine hands to runAction.
struct ActionDefinition {
    char letter;
    void (*entryRoutine)();
    std::int16_t needsTarget;
    const char* title;
    const char* targetQuestion;  // null when needsTarget is 0
    FileAction action;
};

// The four actions in the order copy, move, delete, print.
extern const ActionDefinition actionTable[];
// Their FileActions, in the same order.
extern const FileAction fileActions[];

// Entry routines of the four actions; they end the program.
[[noreturn]] void copyFiles();
[[noreturn]] void moveFiles();
[[noreturn]] void deleteFiles();
[[noreturn]] void printFiles();

// Asks for the paths, lets the user mark files, runs `action` on every marked
// file in list order and ends with the closing screen.
[[noreturn]] void runAction(std::int16_t needsTarget, const char* title, const char* targetQuestion,
                            FileAction action);

// The directory part of a source specifier (up to its last separator or its
// drive colon), or none when it has neither.
std::optional<std::string> directoryPart(const std::string& specifier);

// The index in fileSlots of the file a FileAction is working on.
extern std::uint16_t currentSlot;
// The directory the run's source names start with, as the screen shows it;
// ends with a colon or a separator.
extern std::string sourceDirectory;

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

// Puts every global of the actions back to its start value: the first-file
// state of the actions, the run's and the progress line's (program start).
void resetActions();

}  // namespace tallix
