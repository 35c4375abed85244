// The program's shared state, at the bottom of the program above the
// platform: the source and target, the failures met and the status the
// program ends with. The screens, prompts, file list, actions and shell all
// sit above it; the closing screen (quitProgram) is drawn in screen/.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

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

// Drawn beside marked files: code page 437 character AEh. It never changes,
// so it is a constant rather than a piece of state to set and reset.
inline constexpr const char* markGlyph = "«";

// A failure the user met: `line` (a name and the host's reason) goes to
// standard error at the end, and the program's end has status 1 even where
// the run went on after it.
void recordFailure(const std::string& line);
// The status of an orderly end: 1 when a failure was recorded, else 0.
int closingStatus();

// Puts every piece of the shared state back to its start value.
void resetState();

}  // namespace tallix
