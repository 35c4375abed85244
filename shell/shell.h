// The program's shared state, its entry and its orderly end.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace tallix {

// Source path and file specifier, such as B:*.* or C:\FILES\*.TXT; none until
// the command line or the prompt gives one.
extern std::optional<std::string> sourceSpec;
// Target directory or drive of COPY and MOVE; none until given.
extern std::optional<std::string> targetPath;
// 0, or the upper-case action letter of the command line: C, M, P, D or E.
extern char actionLetter;
// sourceSpec and targetPath as the user typed them, before upper-casing:
// the screens show the upper-case words, the host is asked with these, so
// that of two names differing only in case the one typed is used. None
// where the word was none or its typed form is not known.
extern std::optional<std::string> typedSourceSpec;
extern std::optional<std::string> typedTargetPath;
// The words the host is asked with: the typed form, else the held one.
std::string hostSourceSpec();
std::string hostTargetPath();

// The current directory of the current drive at start-up: C:\ or C:\WORK\OLD.
extern std::string startDirectory;

// The date read at start-up, year in two digits (80-99 for 1980-1999, 0-79
// from 2000 on).
struct SavedDate {
    std::int16_t year;
    std::int16_t month;
    std::int16_t day;
};
extern SavedDate savedDate;

// Drawn beside marked files: code page 437 character AEh.
extern std::string markGlyph;

// The banner line at row 0 of the working screens: TALLIX and the maker's notice.
extern const char* const bannerLine;
// The maker's notice of the help screens' headings (column 18, before 53).
extern const char* const headingNotice;
// The version number of the title screen and of --version.
extern const char* const versionNumber;

// The closing screen, then the end of the program: status 1 when a failure
// was recorded on the way, else 0.
[[noreturn]] void quitProgram();
// A failure the user met: `line` (a name and the host's reason) goes to
// standard error at the end, and the program's end has status 1 even where
// the run went on after it.
void recordFailure(const std::string& line);
// Turns the letters a to z of `text` into A to Z; every other byte stays.
void upperCase(std::string& text);

// The usage screen; returns after a key.
void showUsageScreen();

// The whole program from power-on: start-up with the command-line words (the
// program's own name not among them) to its end; returns the exit status.
int runTallix(Console& console, std::vector<std::string> words);

// Puts every piece of the program's shared state back to its start value.
void resetProgramState();

}  // namespace tallix
