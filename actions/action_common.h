// Pieces the four actions share: texts, what a run does once, the ends on a
// file error. Not for use outside actions/.
#pragma once

#include <cstdint>
#include <string>

#include "platform/platform.h"

namespace tallix {

// Clears a question or prompt on row 13.
inline constexpr const char* eraser = "                                                              ";
// The refusal of a COPY or MOVE onto its own source, at row 11.
inline constexpr const char* samePathMessage = "Source and target paths must be different";

// What a run does once, not for every file: its first file's check,
// question or prompt, and the note that a reflinked copy was not compared.
enum class OnceARun { copyCheck, moveQuestion, deleteQuestion, printPrompt, sharedCopyNote };
// Whether `step` is still to be done in this run (done marks it done).
bool stillToDo(OnceARun step);
void done(OnceARun step);
// Keeps `target` as written by a file of this COPY or MOVE run.
void noteWrittenTarget(const std::string& target);
// Whether an earlier file of this run was written to `target` under this or
// another case: names match without regard to case, so two sources that
// differ only in case (possible on this host) reach one target.
bool writtenEarlier(const std::string& target);
// Forgets what this run did once and the targets it wrote (a run's start).
void resetRunNotes();

// Copies one file byte for byte with its date and its source's permission
// bits. `moving`: the copy is on disk and in place before the source, still
// the file copied and unchanged, is deleted. Ends the program on failure.
void copyFile(const std::string& sourceName, const std::string& targetName, bool moving);

// A source that could not be deleted (`reason` why): the message on row 17
// with a beep, and a line for standard error; the run goes on.
void reportUndeleted(const std::string& name, const std::string& reason);

// Refuses to work on file `sourceName` onto itself: the message at row 11,
// then a key, then the closing screen; standard error says where the run
// stopped.
[[noreturn]] void samePathFailure(const std::string& sourceName);

// Ends a run that a key stopped: unless every marked file was handled,
// standard error says after how many, then `partialTarget` when it is not
// empty; the closing screen, and status 1 where files were left.
[[noreturn]] void stopRunByKey(const std::string& partialTarget = {});
// Where the keyboard stopped a run without a typed key (the terminal went
// away, a signal asked the program to end), standard error will say so and
// after how many files.
void recordStopCause();
// The run stops short at file `sourceName` for `reason`: standard error
// will say where, and the end's status is 1.
void recordRefusal(const std::string& sourceName, const std::string& reason);
// What a partial target left at `targetName` holds: the first `held` of the
// source's `size` bytes (-1: not known).
std::string partialTargetLine(const std::string& targetName, std::int64_t held, std::int64_t size);

// `name` in at most `cells` display cells (a wide character takes two): as
// it is where it fits, else shortened in the middle with `~`, keeping its
// drive and its file name (as much of the file name's end as fits, where
// even that is too wide). It chooses where croppedName cuts.
std::string fittedName(const std::string& name, std::size_t cells);

// The line standard error gives a failure with file `name` (spelled as the
// host is asked with it): its host path and `reason`.
std::string fileFailureLine(const std::string& name, const std::string& reason);

// How a file error's message, the beep, the refresh and the cursor follow each
// other before the program ends with status 1.
enum class FailureOrder { beepFirst, beepLast };
// The one end of a run on a file error: `line` (what failed and the host's
// reason) is kept for standard error, then `nextLine` where it is not empty,
// `message` goes on row 18 in `order`, and the program ends with status 1
// without the closing screen.
[[noreturn]] void fileFailure(const std::string& message, FailureOrder order, const std::string& line,
                              const std::string& nextLine = {});
// A file error naming `name` (spelled as the host is asked with it): `text`,
// the name as the screens show it and `end` on the screen; standard error
// gets the host's path and `reason`, then `nextLine` where it is not empty.
[[noreturn]] void namedFailure(const char* text, const std::string& name, FailureOrder order,
                               const std::string& reason, const char* end = "", const std::string& nextLine = {});

// Before the run ends: waits until what it wrote is on its devices, the
// progress line saying so. A file that cannot be written out is a failure
// of the run; a key stops the wait, and each file still on its way is named
// as possibly not on its device. With `endOnFailure`, the first file that
// could not be written out ends the run as a write error does.
void waitForTheDevices(bool endOnFailure = true);
// The run ends before its files are known to be on their devices: each is
// named so, and the wait for them is given up.
void reportNotOnDevice();

// Sets the program's date back to the one read at start-up.
void restoreSavedDate();

// Asks a "[N]" question at row 13; returns only when the answer is Y or y.
void confirmOrQuit(const char* question);

}  // namespace tallix
